#!/usr/bin/env python3
"""Makes testdata/oskeline/<lang>.tsv: 220 written sentences per language for
the test that holds the grammar path to the rules' sentence form. Each line
is the class, the text before the written form, the written form and the text
after it, separated by tabs. The written forms are the accepted rows of the
written-to-spoken rule tests (and a few common forms), set in everyday
sentence frames. Run from the repository's root."""
import os
import re

base='libs/oskeline/src/tn/'
files=[base+'number_rows_test_support.h', base+'unit_date_rows_test_support.h', base+'en/written_rows_test_support.h']
langs={'German':'de','Spanish':'es','French':'fr','Hindi':'hi','Japanese':'ja','Chinese':'zh'}
rows={}  # (lang, class) -> [inputs]
def unesc(s):
    """A C++ string literal's text: universal character names and simple escapes."""
    def one(m):
        e = m.group(1)
        if e[0] in 'uU':
            return chr(int(e[1:], 16))
        return {'n': '\n', 't': '\t'}.get(e, e)
    return re.sub(r'\\(u[0-9A-Fa-f]{4}|U[0-9A-Fa-f]{8}|.)', one, s)
for f in files:
    src=open(f,encoding='utf8').read()
    for m in re.finditer(r'inline constexpr Row k(\w+?)Rows\[\] = \{(.*?)\n\};', src, re.S):
        name, body = m.group(1), m.group(2)
        lang='en'; cls=name
        for L,c in langs.items():
            if name.startswith(L): lang=c; cls=name[len(L):]
        if lang=='en' and name.startswith('English'): cls=name[len('English'):]
        cls=cls.lower()
        for r in re.finditer(r'\{\s*"((?:[^"\\]|\\.)*)"\s*,\s*("(?:[^"\\]|\\.)*"|\{\})', body):
            inp, out = r.group(1), r.group(2)
            if out=='{}': continue
            inp=unesc(inp)
            inp=inp.strip()
            if inp: rows.setdefault((lang,cls),[]).append(inp)
extra={
 'de':{'money':['12,50 €','5 €','3,99 EUR','100 $','1.234,56 €'],'cardinal':['23','7','1999','250','12'],'fraction':['1/2','3/4'],
       'date':['3. Mai','14. Juli 2023'],'time':['14:30 Uhr','9 Uhr']},
 'es':{'money':['5 €','12,50 €','$5','100 $'],'cardinal':['23','7','250','1999'],'date':['5 de enero','12 de octubre de 1492'],
       'whitelist':['Sr.','Dra.'],'ordinal':['3.º','2.ª']},
 'fr':{'money':['5 €','12,50 €','100 $'],'cardinal':['23','7','250','1999'],'date':['14 juillet','3 mai 2024'],'whitelist':['M.','Mme']},
 'hi':{'cardinal':['23','7','250','1999'],'money':['Rs 500','₹ 20'],'whitelist':['Dr.']},
 'ja':{'money':['¥500','¥12.34'],'cardinal':['23','7','250','1999'],'date':['2024年8月15日','8月15日'],'time':['14時30分','9時']},
 'zh':{'money':['¥12.34','¥5'],'cardinal':['23','7','250','1999'],'date':['2024年8月15日','8月15日'],'time':['14点30分']},
 'en':{'cardinal':['23','7','250','1999'],'money':['$1.50','$20'],'time':['10:15 pm']},
}
frames={
 'en':['I saw {} yesterday.','The note says {} and nothing more.','{} is what she wrote.','We talked about {} at lunch.','Please check {} before noon.','Then {} came up again.','Nobody expected {} at all.','She typed {} twice.'],
 'de':['Er hat {} gesagt.','Auf dem Zettel steht {} und sonst nichts.','{} ist richtig.','Wir sprachen über {} beim Essen.','Bitte prüfe {} vor Mittag.','Dann kam {} wieder.','Niemand erwartete {} so bald.','Sie tippte {} zweimal.'],
 'es':['Dijo {} ayer.','En la nota pone {} y nada más.','{} es correcto.','Hablamos de {} en la comida.','Revisa {} antes del mediodía.','Luego salió {} otra vez.','Nadie esperaba {} tan pronto.','Ella escribió {} dos veces.'],
 'fr':['Il a dit {} hier.','Sur la note il y a {} et rien de plus.','{} est correct.','Nous avons parlé de {} au déjeuner.','Vérifie {} avant midi.','Puis {} est revenu.','Personne n\'attendait {} si tôt.','Elle a tapé {} deux fois.'],
 'hi':['Usne {} kaha.','Note par {} likha hai aur kuch nahin.','{} sahi hai.','Hamne {} ke baare mein baat ki.','Kripya {} dopahar se pehle dekho.','Phir {} dobara aaya.','Kisi ne {} ki ummeed nahin ki.','Usne {} do baar likha.'],
 'ja':['彼は{}と言った。','メモには{}と書いてある。','{}です。','昨日{}について話した。','昼までに{}を確認してください。','それから{}がまた出た。','誰も{}を予想しなかった。','彼女は{}を二回打った。'],
 'zh':['他说了{}。','纸条上写着{}，没有别的。','{}是对的。','我们午饭时谈到了{}。','请在中午前检查{}。','然后{}又出现了。','没有人想到{}。','她把{}打了两遍。'],
}

for lang in frames:
    items = []
    for (l, c), v in rows.items():
        if l == lang:
            items += [(c, x) for x in dict.fromkeys(v)]
    for c, v in extra[lang].items():
        items += [(c, x) for x in v]
    seen = set()
    lines = []
    for f in frames[lang]:
        before, after = f.split('{}')
        for c, x in items:
            s = before + x + after
            if len(lines) >= 220 or s in seen or '\t' in x or '\n' in x:
                continue
            seen.add(s)
            lines.append(f'{c}\t{before}\t{x}\t{after}\n')
    os.makedirs('testdata/oskeline', exist_ok=True)
    with open(f'testdata/oskeline/{lang}.tsv', 'w', encoding='utf-8') as out:
        out.writelines(lines)
