// The common shapes of written text as a synthesizer meets them, read alike
// on both paths: the rules' sentence form and the language's grammars. One
// table per shape, a row per language where the shape occurs.
#include "libs/oskeline/src/fst/grammar_reading_test_support.h"
#include "libs/oskeline/src/normalize.h"
#include "libs/oskeline/src/number_reader_test_support.h"

#include <gtest/gtest.h>

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace oskeline {
namespace {

// One sentence and the reading that both paths must give. The language code chooses the rules, the
// grammar and the reader of numbers. Where numbers is left out, only the wording is compared; an
// empty list is a stronger claim, that a listener hears no number at all.
struct ShapeRow {
  const char* lang;
  std::string input;
  std::string spoken;
  // Where given, the numbers a listener hears in both readings, in order.
  std::optional<std::vector<std::string>> numbers = std::nullopt;
};

// A reading in which a listener hears no number.
const std::vector<std::string> kNoNumbers;

// Runs each row through the rules' sentence form and the language's grammar and holds both to the
// same text, so the two cannot drift apart unnoticed. The checks are EXPECT, so one failing row
// hides none after it, and each message names the path, the language and the input or the reading.
void expectBothPaths(std::span<const ShapeRow> rows) {
  for (const ShapeRow& row : rows) {
    const std::string rules = tn_normalize_sentence_lang(row.input, row.lang);
    // The grammar may give nothing; comparing the optional with the expected text makes that a
    // failure rather than a skipped row.
    const std::optional<std::string> grammars = fst::grammarReading(row.lang, row.input);
    EXPECT_EQ(rules, row.spoken) << "rules, " << row.lang << ": " << row.input;
    EXPECT_EQ(grammars, row.spoken) << "grammars, " << row.lang << ": " << row.input;
    // Most rows stop here, as the numbers are given only where they add something to the wording.
    if (!row.numbers) continue;
    // The reading is turned back into numbers and compared in order, which catches a wrong
    // expectation in the row itself: a spoken text that says 15 where the input holds 25 fails
    // here even if both paths agree on it.
    EXPECT_EQ(number_reader::numbersOf(row.lang, rules), *row.numbers) << "rules, " << row.lang << ": " << rules;
    // value_or keeps a missing grammar reading from being dereferenced; the check above has
    // already reported it.
    EXPECT_EQ(number_reader::numbersOf(row.lang, grammars.value_or("")), *row.numbers)
        << "grammars, " << row.lang << ": " << grammars.value_or("");
  }
}

// A slash between two numbers is a fraction, with each language's own order and agreement.
// Japanese and Chinese say the denominator first, so 1/3 is "san bun no ichi" and "san fen zhi
// yi". Spanish one half agrees with its noun, "medio litro" but "media hora". A whole number
// before the fraction is joined to it: 2 1/2 is "zweieinhalb" in German, "dos y medio" in Spanish
// and the single word "dhaai" in Hindi.
TEST(WrittenShapes, FractionsAreReadInEveryLanguage) {
  // 24/7 has the shape of a fraction and must be caught before it is read as one: English says its
  // two numbers, German leaves it as written. 3/7 right after it shows that a seven below the line
  // is no obstacle by itself.
  const ShapeRow rows[] = {
      {"de", "Man braucht 1/2 Liter Milch.", "Man braucht einhalb Liter Milch."},
      {"de", "Das sind 3/4 der Stimmen.", "Das sind drei viertel der Stimmen."},
      {"de", "Es dauert 2 1/2 Stunden.", "Es dauert zweieinhalb Stunden."},
      {"de", "Er kommt 24/7.", "Er kommt 24/7."},
      // Round the clock is no fraction.
      {"en", "We are open 24/7, every day.", "We are open twenty four seven, every day.", {{"24", "7"}}},
      {"en", "Open 24/7.", "Open twenty four seven.", {{"24", "7"}}},
      {"en", "Add 3/7 of it.", "Add three sevenths of it."},
      {"es", "A\u00F1ade 1/2 litro de leche.", "A\u00F1ade medio litro de leche."},
      {"es", "Espera 1/2 hora.", "Espera media hora."},
      {"es", "Bebi\u00F3 3/4 de la botella.", "Bebi\u00F3 tres cuartos de la botella."},
      {"es", "Son 2 1/2 vasos.", "Son dos y medio vasos."},
      {"fr", "Ajoutez 1/2 litre de lait.", "Ajoutez un demi litre de lait."},
      {"fr", "Il a mang\u00E9 2/3 du g\u00E2teau.", "Il a mang\u00E9 deux tiers du g\u00E2teau."},
      {"hi", "1/2 \u0932\u0940\u091F\u0930 \u0926\u0942\u0927 \u091A\u093E\u0939\u093F\u090F\u0964",
       "aadha \u0932\u0940\u091F\u0930 \u0926\u0942\u0927 \u091A\u093E\u0939\u093F\u090F\u0964"},
      {"hi", "2 1/2 \u0915\u093F\u0932\u094B", "dhaai \u0915\u093F\u0932\u094B"},
      {"hi", "3/5 \u0939\u093F\u0938\u094D\u0938\u093E", "teen bata paanch \u0939\u093F\u0938\u094D\u0938\u093E"},
      {"ja", "1/3\u306E\u4EBA\u304C\u6765\u305F\u3002", "san bun no ichi\u306E\u4EBA\u304C\u6765\u305F\u3002"},
      {"ja", "2 1/2\u6642\u9593", "ni to ni bun no ichi\u6642\u9593"},
      {"zh", "1/3\u7684\u4EBA\u6765\u4E86\u3002", "san fen zhi yi\u7684\u4EBA\u6765\u4E86\u3002"},
  };
  expectBothPaths(rows);
}

// The same hyphen or dash can join a range, a score, two years, two amounts or the parts of a
// telephone number, and the words around it decide. German says "bis" for pages 45-67 but "zu" for
// the score 3-2. In 2000-2010 each side is read as a year, "two thousand to twenty ten". A group
// of three digits and one of four after "Call" is spelled digit by digit, with a comma where the
// hyphen stood.
TEST(WrittenShapes, RangesAreReadWithTheLanguagesWordForTo) {
  // The Hindi rows need two conditions at once. 3-1 falls and has the right word after it, so it
  // is a score without a joining word; 9-5 falls but lacks the word, and 5-10 has the word but
  // rises, so both keep "se". For amounts, English names the currency on each side, "five dollars
  // to ten dollars", while the other languages say it once at the end, even where the euro sign
  // came first. The month word in Chinese is said as often as it is written.
  const ShapeRow rows[] = {
      {"en", "Children aged 6-12 can join.", "Children aged six to twelve can join."},
      {"en", "Read pages 45\u201367 tonight.", "Read pages forty five to sixty seven tonight."},
      {"en", "The score was 3-2.", "The score was three to two."},
      // A Hindi score says its numbers one after the other; a range rises.
      {"hi", "\u092D\u093E\u0930\u0924 \u0928\u0947 \u092E\u0948\u091A 3-1 \u0938\u0947 \u091C\u0940\u0924\u093E\u0964",
       "\u092D\u093E\u0930\u0924 \u0928\u0947 \u092E\u0948\u091A teen ek \u0938\u0947 \u091C\u0940\u0924\u093E\u0964"},
      {"hi", "\u092E\u0924\u0926\u093E\u0928 52-48 \u0938\u0947 \u0916\u0924\u094D\u092E \u0939\u0941\u0906\u0964",
       "\u092E\u0924\u0926\u093E\u0928 baavan adtaalees \u0938\u0947 \u0916\u0924\u094D\u092E \u0939\u0941\u0906\u0964"},
      // Without the word after it, or rising, it is a range.
      {"hi", "\u0915\u093E\u0930\u094D\u092F\u0915\u094D\u0930\u092E 9-5 \u092C\u091C\u0947 \u0924\u0915 \u0939\u0948\u0964",
       "\u0915\u093E\u0930\u094D\u092F\u0915\u094D\u0930\u092E nau se paanch \u092C\u091C\u0947 \u0924\u0915 \u0939\u0948\u0964", {{"9", "5"}}},
      {"hi", "5-10 \u0938\u0947 \u091C\u093C\u094D\u092F\u093E\u0926\u093E \u0932\u094B\u0917", "paanch se das \u0938\u0947 \u091C\u093C\u094D\u092F\u093E\u0926\u093E \u0932\u094B\u0917", {{"5", "10"}}},
      {"hi", "\u0915\u0915\u094D\u0937\u093E 1-5 \u0915\u0947 \u092C\u091A\u094D\u091A\u0947",
       "\u0915\u0915\u094D\u0937\u093E ek se paanch \u0915\u0947 \u092C\u091A\u094D\u091A\u0947", {{"1", "5"}}},
      {"en", "From 2000-2010 we grew", "From two thousand to twenty ten we grew"},
      {"en", "Call 555-1234 today", "Call five five five, one two three four today"},
      {"de", "F\u00FCr Kinder von 6\u201312 Jahren.", "F\u00FCr Kinder von sechs bis zwoelf Jahren."},
      {"de", "Lies die Seiten 45-67.", "Lies die Seiten fuenfundvierzig bis siebenundsechzig."},
      {"de", "Das Spiel endete 3-2.", "Das Spiel endete drei zu zwei."},
      {"de", "Es sind 5-10 km.", "Es sind fuenf bis zehn kilometer."},
      {"de", "Von 1990-1995 lebte er hier.",
       "Von neunzehnhundertneunzig bis neunzehnhundertfuenfundneunzig lebte er hier."},
      {"es", "Lee las p\u00E1ginas 45-67.", "Lee las p\u00E1ginas cuarenta y cinco a sesenta y siete."},
      {"fr", "Lisez les pages 45-67.", "Lisez les pages quarante-cinq a soixante-sept."},
      {"hi", "\u092A\u0943\u0937\u094D\u0920 45-67 \u092A\u0922\u093C\u0947\u0902\u0964",
       "\u092A\u0943\u0937\u094D\u0920 paintaalees se sarsath \u092A\u0922\u093C\u0947\u0902\u0964"},
      {"ja", "45\u301C67\u30DA\u30FC\u30B8\u3092\u8AAD\u3093\u3067\u304F\u3060\u3055\u3044\u3002",
       "yon juu go kara roku juu nana\u30DA\u30FC\u30B8\u3092\u8AAD\u3093\u3067\u304F\u3060\u3055\u3044\u3002"},
      {"ja", "\u55B6\u696D\u6642\u9593\u306F10:00\u301C20:00\u3067\u3059\u3002",
       "\u55B6\u696D\u6642\u9593\u306Fjuu ji kara ni juu ji\u3067\u3059\u3002"},
      {"zh", "\u8BF7\u8BFB\u7B2C45-67\u9875\u3002", "\u8BF7\u8BFBdi si shi wu dao liu shi qi\u9875\u3002"},
      {"zh", "\u6BCF\u59295-10\u516C\u91CC", "\u6BCF\u5929wu dao shi\u516C\u91CC"},
      {"zh", "2024\u5E743-5\u6708", "er ling er si nian san dao wu yue"},
      {"zh", "2024\u5E743\u6708-5\u6708", "er ling er si nian san yue dao wu yue"},
      {"en", "Finish 2nd-3rd place.", "Finish second to third place."},
      // An amount after the second number: its currency is read too.
      {"en", "Tickets cost $5-10 each.", "Tickets cost five dollars to ten dollars each."},
      {"en", "Tickets cost $5\u201310 each.", "Tickets cost five dollars to ten dollars each."},
      {"en", "Tickets cost $5-$10 each.", "Tickets cost five dollars to ten dollars each."},
      {"de", "Es kostet 5-10 \u20AC.", "Es kostet fuenf bis zehn euro."},
      {"de", "Es kostet 5\u201310\u20AC pro Tag", "Es kostet fuenf bis zehn euro pro Tag"},
      {"de", "Es kostet \u20AC5-10 pro Tag", "Es kostet fuenf bis zehn euro pro Tag"},
      {"es", "Cuesta 5-10 \u20AC al d\u00EDa.", "Cuesta cinco a diez euros al d\u00EDa."},
      {"fr", "Comptez 5-10 \u20AC par jour.", "Comptez cinq a dix euros par jour."},
      {"ja", "500\u301C1000\u5186\u3067\u3059\u3002", "go hyaku kara sen en\u3067\u3059\u3002"},
  };
  expectBothPaths(rows);
}

// Capital letters are a number only beside a word that makes them one. After a ruler's name XIV is
// an ordinal in English, "the fourteenth", but a plain count in French, "quatorze"; after
// "Chapter" IV is "four". German takes the full stop as part of the ordinal, so it vanishes in the
// middle of a sentence: "Karl V. war" becomes "Karl der fuenfte war".
TEST(WrittenShapes, RomanNumeralsAfterANameOrAWordThatNumbers) {
  // Spanish names show both forms, "tercero" for III and "trece" for XIII; the rows do not fix
  // where one gives way to the other. The German ordinal follows its article: "im" asks for
  // "zweiten", "Das" for "neunzehnte". Hindi uses the feminine "pandrahveen" before a century,
  // "chaudahvaan" after a name and the count "baarah" after the word for a school class. The rows
  // with no numbers guard ordinary words: "CD", the English "I", and XV before a noun that is no
  // century.
  const ShapeRow rows[] = {
      {"en", "Louis XIV was king.", "Louis the fourteenth was king."},
      {"en", "Queen Elizabeth II died in 2022.", "Queen Elizabeth the second died in twenty twenty two."},
      {"en", "Read Chapter IV first.", "Read Chapter four first."},
      {"de", "Karl V. war Kaiser.", "Karl der fuenfte war Kaiser."},
      {"de", "Papst Benedikt XVI. trat zur\u00FCck.", "Papst Benedikt der sechzehnte trat zur\u00FCck."},
      {"de", "Lies Teil II.", "Lies Teil zwei."},
      {"de", "Die CD ist neu.", "Die CD ist neu."},
      // Between an article and a noun, an ordinal that agrees with the article.
      {"de", "Das war im II. Weltkrieg.", "Das war im zweiten Weltkrieg."},
      {"de", "Das XIX. Jahrhundert war lang.", "Das neunzehnte Jahrhundert war lang."},
      {"es", "Carlos III rein\u00F3 en Espa\u00F1a.", "Carlos tercero rein\u00F3 en Espa\u00F1a."},
      {"es", "Era el siglo XVIII.", "Era el siglo dieciocho."},
      {"es", "Alfonso XIII fue rey.", "Alfonso trece fue rey."},
      {"fr", "Louis XIV \u00E9tait roi.", "Louis quatorze \u00E9tait roi."},
      {"fr", "Au XXe si\u00E8cle tout a chang\u00E9.", "Au vingtieme si\u00E8cle tout a chang\u00E9."},
      {"fr", "Fran\u00E7ois Ier arrive.", "Fran\u00E7ois premier arrive."},
      {"fr", "Lisez le tome IV.", "Lisez le tome quatre."},
      // Before the Hindi word for a century, and after the Chinese ordinal mark.
      {"hi", "\u092F\u0939 XV \u0938\u0926\u0940 \u0939\u0948\u0964",
       "\u092F\u0939 pandrahveen \u0938\u0926\u0940 \u0939\u0948\u0964", {{"15"}}},
      {"hi", "\u092F\u0939 II \u0936\u0924\u093E\u092C\u094D\u0926\u0940 \u0939\u0948\u0964",
       "\u092F\u0939 doosri \u0936\u0924\u093E\u092C\u094D\u0926\u0940 \u0939\u0948\u0964", {{"2"}}},
      {"zh", "\u7B2CXV\u5C4A\u5927\u4F1A", "di shi wu\u5C4A\u5927\u4F1A", {{"15"}}},
      {"zh", "\u7B2CIII\u5C4A", "di san\u5C4A", {{"3"}}},
      // Letters beyond I, V and X, or no century after them, are words.
      {"hi", "CD \u0938\u0926\u0940", "CD \u0938\u0926\u0940", kNoNumbers},
      // After a Hindi name a regnal ordinal, after a word that counts a count.
      {"hi", "\u0932\u0941\u0908 XIV \u0928\u0947 \u092E\u0939\u0932 \u092C\u0928\u0935\u093E\u092F\u093E\u0964",
       "\u0932\u0941\u0908 chaudahvaan \u0928\u0947 \u092E\u0939\u0932 \u092C\u0928\u0935\u093E\u092F\u093E\u0964", {{"14"}}},
      {"hi", "Louis XIV raja the.", "Louis chaudahvaan raja the.", {{"14"}}},
      {"hi", "\u091C\u0949\u0930\u094D\u091C V \u0906\u090F\u0964", "\u091C\u0949\u0930\u094D\u091C paanchvaan \u0906\u090F\u0964", {{"5"}}},
      {"hi", "\u0915\u0915\u094D\u0937\u093E XII \u0915\u0940 \u092A\u0930\u0940\u0915\u094D\u0937\u093E",
       "\u0915\u0915\u094D\u0937\u093E baarah \u0915\u0940 \u092A\u0930\u0940\u0915\u094D\u0937\u093E", {{"12"}}},
      {"hi", "\u0907\u0938 XV \u0938\u0926\u0940 \u092E\u0947\u0902", "\u0907\u0938 pandrahveen \u0938\u0926\u0940 \u092E\u0947\u0902", {{"15"}}},
      {"hi", "Kal I came.", "Kal I came.", kNoNumbers},
      {"hi", "XV \u0932\u094B\u0917", "XV \u0932\u094B\u0917", kNoNumbers},
      {"zh", "\u7B2CCD\u5C4A", "\u7B2CCD\u5C4A", kNoNumbers},
  };
  expectBothPaths(rows);
}

// A unit may be a mark, a raised digit, a single character or a short form, and its word must
// agree with the count. 5'11" is feet and inches, and 5'1" ends in the singular "inch". A height
// of six feet still says its "zero inches". Typewriter quotes and true prime marks are read alike.
TEST(WrittenShapes, UnitsWrittenAsOneSymbol) {
  // U+2103 and U+33A1 are single characters that stand for a degree sign with its letter and for a
  // square metre; they follow the number without a space and are read as units all the same. The
  // Japanese degree is just "do", the Chinese one "sheshidu". "2 Std." at the end of a sentence
  // gives up its own full stop but the sentence keeps one.
  const ShapeRow rows[] = {
      // A height in feet and inches, with typewriter or prime marks.
      {"en", "He is 5'11\" tall.", "He is five feet eleven inches tall.", {{"5", "11"}}},
      {"en", "He is 5'1\" tall.", "He is five feet one inch tall.", {{"5", "1"}}},
      {"en", "She is 6\u20320\u2033.", "She is six feet zero inches.", {{"6", "0"}}},
      {"en", "The flat has 80 m\u00B2 of space.", "The flat has eighty square meters of space."},
      {"de", "Die Wohnung hat 80 m\u00B2.", "Die Wohnung hat achtzig quadratmeter."},
      {"de", "Es dauert 2 Std.", "Es dauert zwei stunden."},
      {"es", "El piso tiene 80 m\u00B2.", "El piso tiene ochenta metros cuadrados."},
      {"fr", "L'appartement fait 80 m\u00B2.", "L'appartement fait quatre-vingts metres carres."},
      {"hi", "\u0917\u0924\u093F 60 \u0915\u093F\u092E\u0940/\u0918\u0902\u091F\u093E \u0939\u0948\u0964",
       "\u0917\u0924\u093F saath kilometre prati ghanta \u0939\u0948\u0964"},
      {"ja", "\u6C17\u6E29\u306F25\u2103\u3067\u3059\u3002", "\u6C17\u6E29\u306Fni juu go do\u3067\u3059\u3002"},
      {"ja", "\u5E83\u3055\u306F80\u33A1\u3067\u3059\u3002", "\u5E83\u3055\u306Fhachi juu heihou meetoru\u3067\u3059\u3002"},
      {"zh", "\u6C14\u6E29\u662F25\u2103\u3002", "\u6C14\u6E29\u662Fer shi wu sheshidu\u3002"},
  };
  expectBothPaths(rows);
}

// An abbreviation is read by its place as much as by its letters. After a name, "St." is "Street"
// and "Dr." is "Drive", whereas the whitelists read "Dr." as a title. French "av." is "avenue"
// between a house number and a name, but "avant" when the letters for Christ follow. Both are
// inputs with a number before "av.", so the number alone cannot decide.
TEST(WrittenShapes, AbbreviationsAreReadWhereTheyStand) {
  // German writes "z. B." with or without a capital, and both come out in lower case, even at the
  // start of a sentence. Two short weekdays joined by a dash form a range with "bis". Where an
  // abbreviation ends the sentence, as "usw." does, its full stop does double duty and one must
  // remain in the reading.
  const ShapeRow rows[] = {
      {"de", "Wir brauchen z. B. Mehl.", "Wir brauchen zum beispiel Mehl."},
      {"de", "Z. B. Mehl. D. h. mehr.", "zum beispiel Mehl. das heisst mehr."},
      {"de", "Ge\u00F6ffnet Mo.\u2013Fr. von 9 bis 17 Uhr.", "Ge\u00F6ffnet montag bis freitag von neun bis siebzehn uhr."},
      {"de", "Wir kaufen Brot usw.", "Wir kaufen Brot und so weiter."},
      {"en", "We climbed Mt. Everest.", "We climbed mount Everest."},
      {"hi", "\u0921\u0949. \u0936\u0930\u094D\u092E\u093E \u0906\u090F\u0964", "daaktor \u0936\u0930\u094D\u092E\u093E \u0906\u090F\u0964"},
      // After a name "St" is the street and "Dr" the drive (more in the sentence readings).
      {"en", "He lives on Elm St.", "He lives on Elm Street."},
      {"en", "He lives on Sunset Dr.", "He lives on Sunset Drive."},
      {"fr", "Il habite 5 av. Foch.", "Il habite cinq avenue Foch."},
      {"fr", "Il est mort en 44 av. J.-C.", "Il est mort en quarante-quatre avant Jesus-Christ."},
      {"fr", "Il habite au n\u00B0 5.", "Il habite au numero cinq.", {{"5"}}},
      {"fr", "Le N\u00B0 12 gagne.", "Le numero douze gagne.", {{"12"}}},
  };
  expectBothPaths(rows);
}

// Two things are kept apart here: the ending that makes a number an ordinal, and the full stop
// that ends a sentence. Spanish shortens before a noun, "tercer piso", but not before "de",
// "primero de la lista"; 50 falls back to the plain count "cincuenta". The Hindi ending chooses
// between forms such as "teesre" and "ikkeesveen". In "3. im Rennen" the German full stop belongs
// to the ordinal and is not spoken or kept.
TEST(WrittenShapes, OrdinalEndingsAndTheSentencesFullStop) {
  // In "$5. Then" the point is followed by no digit, so it ends the sentence and stays, while the
  // point in 2.5 is part of the number. The German decades keep their ending, so 1980er is
  // "neunzehnhundertachtziger" and 80er is "achtziger".
  const ShapeRow rows[] = {
      {"es", "Es el 3.\u00BA piso.", "Es el tercer piso."},
      {"es", "Es el 50.\u00BA aniversario.", "Es el cincuenta aniversario."},
      {"es", "Lleg\u00F3 2.\u00AA en la carrera.", "Lleg\u00F3 segunda en la carrera."},
      {"es", "El 1.\u00BA de la lista.", "El primero de la lista."},
      {"hi", "\u0935\u0939 3\u0930\u0947 \u0938\u094D\u0925\u093E\u0928 \u092A\u0930 \u0906\u092F\u093E\u0964",
       "\u0935\u0939 teesre \u0938\u094D\u0925\u093E\u0928 \u092A\u0930 \u0906\u092F\u093E\u0964"},
      {"hi", "\u092F\u0939 21\u0935\u0940\u0902 \u0938\u0926\u0940 \u0939\u0948\u0964",
       "\u092F\u0939 ikkeesveen \u0938\u0926\u0940 \u0939\u0948\u0964"},
      {"hi", "\u0909\u0938\u0915\u0940 25\u0935\u0940\u0902 \u0935\u0930\u094D\u0937\u0917\u093E\u0902\u0920 \u0939\u0948\u0964",
       "\u0909\u0938\u0915\u0940 pachcheesveen \u0935\u0930\u094D\u0937\u0917\u093E\u0902\u0920 \u0939\u0948\u0964"},
      {"de", "Die 1980er waren bunt.", "Die neunzehnhundertachtziger waren bunt."},
      {"de", "In den 80er Jahren", "In den achtziger Jahren"},
      {"de", "Lies Seite 45 bis 67.", "Lies Seite fuenfundvierzig bis siebenundsechzig."},
      {"de", "Er wurde 3. im Rennen.", "Er wurde dritte im Rennen."},
      // A measure word after the ordinal takes no digit of it.
      {"zh", "\u4ED6\u5F97\u4E86\u7B2C12\u540D\u3002", "\u4ED6\u5F97\u4E86di shi er\u540D\u3002"},
      // An English amount keeps the full stop that ends its sentence.
      {"en", "It costs $5. Then we left.", "It costs five dollars. Then we left.", {{"5"}}},
      {"en", "It weighs 2.5 lbs.", "It weighs two point five pounds.", {{"2.5"}}},
      {"en", "It costs $50.", "It costs fifty dollars.", {{"50"}}},
  };
  expectBothPaths(rows);
}

// Points between groups of digits are a version, a thousands mark or a date, depending on language
// and context. 2.4.1 is read group by group with the word for the point, yet 1.250.000 in German,
// with three digits in each later group, is one count of a million and a quarter. Two groups alone
// are a version only after the word or the letter: "Version 1.2" is read, "Am 1.2" is left as it
// stands.
TEST(WrittenShapes, VersionsAndTheDanda) {
  // The letter "v" is spoken as the word for version, unless that word is already written before
  // it; then it is dropped, so the Chinese and Japanese rows say the word once. A letter with a
  // plain number, V8, is no version: English, Japanese and Chinese read the number after the
  // letter, and the other four languages leave the text alone. The last rows put a danda straight
  // after an amount, where it must survive as the end of the sentence.
  const ShapeRow rows[] = {
      {"en", "Install Version 2.4.1 now.", "Install Version two point four point one now."},
      {"de", "Installiere Version 2.4.1 jetzt.", "Installiere Version zwei punkt vier punkt eins jetzt."},
      {"de", "Es kamen 1.250.000 Besucher.", "Es kamen eine million zweihundertfuenfzigtausend Besucher."},
      {"es", "Instala la versi\u00F3n 10.0.3 ahora.", "Instala la versi\u00F3n diez punto cero punto tres ahora."},
      {"fr", "La version 2.4.1 est sortie.", "La version deux point quatre point un est sortie."},
      {"ja", "\u30D0\u30FC\u30B8\u30E7\u30F32.4.1", "\u30D0\u30FC\u30B8\u30E7\u30F3ni ten yon ten ichi"},
      {"zh", "\u7248\u672C2.4.1", "\u7248\u672Cer dian si dian yi"},
      // The word written before a lettered version is said once.
      {"zh", "\u7248\u672Cv2.4.1\u53D1\u5E03\u4E86", "\u7248\u672Cer dian si dian yi\u53D1\u5E03\u4E86"},
      {"zh", "\u65B0\u7248\u672CV3.0\u4E0A\u7EBF", "\u65B0\u7248\u672Csan dian ling\u4E0A\u7EBF"},
      {"ja", "\u7248\u672Cv2.4.1\u3067\u3059", "\u7248\u672Cni ten yon ten ichi\u3067\u3059"},
      {"ja", "\u30D0\u30FC\u30B8\u30E7\u30F3v2.4.1", "\u30D0\u30FC\u30B8\u30E7\u30F3ni ten yon ten ichi"},
      // A version may begin with its letter, or take two groups after its word.
      {"en", "Install v2.4.1 now.", "Install version two point four point one now."},
      {"en", "Update to V10.0.3.", "Update to version ten point zero point three."},
      {"en", "Try v1.2 first", "Try version one point two first"},
      {"de", "Installiere Version 1.2 jetzt.", "Installiere Version eins punkt zwei jetzt."},
      {"de", "Installiere v2.4.1 jetzt.", "Installiere Version zwei punkt vier punkt eins jetzt."},
      {"es", "Instala la v10.0.3 ahora.", "Instala la versi\u00F3n diez punto cero punto tres ahora."},
      {"fr", "La v2.4.1 est sortie.", "La version deux point quatre point un est sortie."},
      {"hi", "v2.4.1 \u0906\u092F\u093E\u0964", "Version do point chaar point ek \u0906\u092F\u093E\u0964"},
      {"ja", "\u6700\u65B0\u306Ev2.4.1\u3067\u3059\u3002",
       "\u6700\u65B0\u306E\u30D0\u30FC\u30B8\u30E7\u30F3ni ten yon ten ichi\u3067\u3059\u3002"},
      {"zh", "\u6700\u65B0V2.4.1\u3002", "\u6700\u65B0\u7248\u672Cer dian si dian yi\u3002"},
      // A letter before a plain number, and two groups without the word, stay as they were.
      {"en", "The V8 engine", "The V eight engine"},
      {"de", "Die V2 flog.", "Die V2 flog."},
      {"es", "El motor V8 ruge.", "El motor V8 ruge."},
      {"fr", "Le moteur V8 tourne.", "Le moteur V8 tourne."},
      {"hi", "V8 \u0907\u0902\u091C\u0928", "V8 \u0907\u0902\u091C\u0928"},
      {"ja", "V8\u30A8\u30F3\u30B8\u30F3", "V hachi\u30A8\u30F3\u30B8\u30F3"},
      {"zh", "V8\u5F15\u64CE", "V ba\u5F15\u64CE"},
      {"de", "Am 1.2 kommt er.", "Am 1.2 kommt er."},
      {"hi", "\u0915\u0940\u092E\u0924 \u20B975\u0964", "\u0915\u0940\u092E\u0924 pachahattar rupaye\u0964"},
      {"hi", "\u0915\u0940\u092E\u0924 \u20B975\u0964 \u0927\u0928\u094D\u092F\u0935\u093E\u0926",
       "\u0915\u0940\u092E\u0924 pachahattar rupaye\u0964 \u0927\u0928\u094D\u092F\u0935\u093E\u0926"},
  };
  expectBothPaths(rows);
}

// Groups of three digits separated by spaces are ambiguous, since Spanish and others also group
// thousands this way. A word that asks one to call, or names a telephone, before the number makes
// it a telephone number: each digit is said alone and each space becomes a comma, which gives the
// voice its pause. Without such a word the groups join, so 650 000 000 is "seiscientos cincuenta
// millones".
TEST(WrittenShapes, ANumberGroupedBySpacesToCallIsATelephoneNumber) {
  const ShapeRow rows[] = {
      {"es", "Llama al 912 345 678 esta tarde.", "Llama al nueve uno dos, tres cuatro cinco, seis siete ocho esta tarde."},
      {"es", "M\u00F3vil 612 345 678", "M\u00F3vil seis uno dos, tres cuatro cinco, seis siete ocho"},
      {"de", "Ruf 123 456 789 an.", "Ruf eins zwei drei, vier fuenf sechs, sieben acht neun an."},
      {"en", "Call 555 123 456 today.", "Call five five five, one two three, four five six today."},
      // Grouped in thousands elsewhere, a number is a cardinal.
      {"es", "Se vendieron 650 000 000 entradas.",
       "Se vendieron seiscientos cincuenta millones entradas."},
      {"es", "Madrid tiene 3 223 334 habitantes.",
       "Madrid tiene tres millones doscientos veintitres mil trescientos treinta y cuatro habitantes."},
  };
  expectBothPaths(rows);
}

// The digits "3." do not tell the ending; the word before them does. After "am" or "den" it is
// "dritten", after "Der" it is "dritte", and with no article, as after a town and a comma,
// "dritter". A month after the ordinal comes out in lower case, other nouns stay as written. When
// the ordinal ends the sentence, the one full stop is both mark and sentence end, and the reading
// keeps it.
TEST(WrittenShapes, GermanOrdinalsTakeTheEndingOfTheWordBefore) {
  // "Ein", "sein" and "ihr" show no gender of their own, so the ordinal has to, and the noun after
  // it decides: "zweiter Versuch" but "drittes Kind". "Das war sein 3." has no noun to ask and
  // takes the masculine form. In a pair joined by "und" the second day cannot see the article, so
  // it borrows the ending of the first: "am dritten und vierten".
  const ShapeRow rows[] = {
      {"de", "Wir treffen uns am 3. Juni.", "Wir treffen uns am dritten juni."},
      {"de", "Er belegte den 3. Platz.", "Er belegte den dritten Platz."},
      {"de", "Vom 1. Januar bis 31. M\u00E4rz.", "Vom ersten januar bis einunddreissigsten maerz."},
      {"de", "Der 3. Oktober ist ein Feiertag.", "Der dritte oktober ist ein Feiertag."},
      {"de", "Wir sehen uns am 3.", "Wir sehen uns am dritten."},
      {"de", "Berlin, 3. Juni 2024", "Berlin, dritter juni zweitausendvierundzwanzig"},
      // Two days joined by "und" both agree with the word before the first.
      {"de", "Wir kommen am 3. und 4. Mai.", "Wir kommen am dritten und vierten mai."},
      {"de", "Der 24. und 25. Dezember sind frei.", "Der vierundzwanzigste und fuenfundzwanzigste dezember sind frei."},
      {"de", "Wir kommen am 3. und am 4. Mai.", "Wir kommen am dritten und am vierten mai."},
      {"de", "Wir kommen am 3. und 4.", "Wir kommen am dritten und vierten."},
      // After "ein" and a possessive without an ending, before a masculine noun.
      {"de", "Ihr 21. Geburtstag ist heute.", "Ihr einundzwanzigster Geburtstag ist heute."},
      {"de", "Ein 2. Versuch folgt.", "Ein zweiter Versuch folgt."},
      {"de", "Das war sein 3.", "Das war sein dritter."},
      // Before a neuter noun the strong ending is "-es".
      {"de", "Sein 3. Kind kam heute.", "Sein drittes Kind kam heute.", {{"3"}}},
      {"de", "Ihr 2. Buch ist da.", "Ihr zweites Buch ist da.", {{"2"}}},
      {"de", "Das ist unser 21. Jahr hier.", "Das ist unser einundzwanzigstes Jahr hier.", {{"21"}}},
      {"de", "Ein 3. Mal geht nicht.", "Ein drittes Mal geht nicht."},
      {"de", "Mein 2. Versuch war besser.", "Mein zweiter Versuch war besser.", {{"2"}}},
  };
  expectBothPaths(rows);
}

// The "k" before the euro sign multiplies the amount by a thousand before it is worded, so a
// decimal becomes a whole number: 1,5 gives 1500, "mille cinq cents", and 2,75 gives 2750. One
// thousand is "mille" without "un".
TEST(WrittenShapes, FrenchThousandsOfEurosReadTheirAmount) {
  // The plural "s" of "cent" is the fine point: 500 ends the number in 18 500 and takes it, "cinq
  // cents", while in 2750 the fifty follows and it is "sept cent cinquante". The ordinals 1200e
  // and 80e lose the "s" as well, "deux centieme" and "quatre-vingtieme".
  const ShapeRow rows[] = {
      {"fr", "Le budget est de 300 k\u20AC.", "Le budget est de trois cent mille euros.", {{"300000"}}},
      {"fr", "Il gagne 45k\u20AC par an.", "Il gagne quarante-cinq mille euros par an."},
      {"fr", "Il reste 1 k\u20AC.", "Il reste mille euros."},
      // A multiplied hundred that ends the number takes its "s", even after "mille".
      {"fr", "La voiture co\u00FBte 18 500 euros.", "La voiture co\u00FBte dix-huit mille cinq cents euros."},
      {"fr", "C'est le 1200e jour, le 80e.", "C'est le mille deux centieme jour, le quatre-vingtieme."},
      {"fr", "Le budget est de 1,5 k\u20AC.", "Le budget est de mille cinq cents euros.", {{"1500"}}},
      {"fr", "Il gagne 2,75 k\u20AC par mois.", "Il gagne deux mille sept cent cinquante euros par mois.", {{"2750"}}},
  };
  expectBothPaths(rows);
}

// The last point of "p.m." may also end the sentence, and only the text after it can tell. Before
// a capital letter or at the end of the text the reading keeps a full stop, "five PM. Then";
// before a small letter it drops it, "five PM then". Losing the stop would run two sentences
// together in the voice, and keeping it would break one in half.
TEST(WrittenShapes, TheFullStopOfADayPeriodEndsTheSentenceToo) {
  const ShapeRow rows[] = {
      {"en", "We meet at 5 p.m. Then we eat.", "We meet at five PM. Then we eat.", {{"5"}}},
      {"en", "We meet at 5:30 p.m. Then we eat.", "We meet at five thirty PM. Then we eat.", {{"5", "30"}}},
      {"en", "The bus left at 7 a.m.", "The bus left at seven AM.", {{"7"}}},
      // Mid-sentence the stop is the abbreviation's.
      {"en", "We meet at 5 p.m. then we eat.", "We meet at five PM then we eat.", {{"5"}}},
  };
  expectBothPaths(rows);
}

// A letter written against a number is said after it, in lower case: 17b is "siebzehn b" and 4K is
// "vier k". If the letter is the symbol of a unit, the unit wins, so 5m is "fuenf meter" and 2h is
// "zwei stunden". With a capital letter the number stays a full count, as 1204 does in "eintausend
// zweihundertvier b".
TEST(WrittenShapes, ANumberWithALetterReadsTheNumberThenTheLetter) {
  // Capitals before the number are kept as written and the count follows. Three digits are one
  // number, 400 as "vierhundert", and four are two pairs. A pair that starts with zero says the
  // zero, so 1205 is "zwoelf null fuenf" and is heard as 12 and 05. A single capital, as in V8, or
  // a digit in the middle of letters, as in H2O, does not open this reading.
  const ShapeRow rows[] = {
      {"de", "Er wohnt in der Hauptstrasse 17b.", "Er wohnt in der Hauptstrasse siebzehn b.", {{"17"}}},
      {"de", "Der Fernseher zeigt 4K.", "Der Fernseher zeigt vier k.", {{"4"}}},
      {"de", "Zimmer 1204B ist frei.", "Zimmer eintausend zweihundertvier b ist frei.", {{"1204"}}},
      {"es", "Vivo en la calle Mayor 17b.", "Vivo en la calle Mayor diecisiete b.", {{"17"}}},
      {"es", "La tele es 4K.", "La tele es cuatro k.", {{"4"}}},
      {"fr", "Il habite au 17b rue de la Paix.", "Il habite au dix-sept b rue de la Paix."},
      {"fr", "L'\u00E9cran est 4K.", "L'\u00E9cran est quatre k.", {{"4"}}},
      // Two or three capitals before a count: the capitals, then the count.
      {"de", "Der Flug LH400 startet gleich.", "Der Flug LH vierhundert startet gleich.", {{"400"}}},
      // Four digits there are two pairs, as a flight's are said.
      {"es", "El vuelo IB3456 sale ya.", "El vuelo IB treinta y cuatro cincuenta y seis sale ya.", {{"34", "56"}}},
      {"fr", "Le vol AF1234 part.", "Le vol AF douze trente-quatre part.", {{"12", "34"}}},
      {"de", "Der Flug LH1205 startet.", "Der Flug LH zwoelf null fuenf startet.", {{"12", "05"}}},
      {"hi", "\u0909\u0921\u093C\u093E\u0928 AI101 \u0939\u0948\u0964", "\u0909\u0921\u093C\u093E\u0928 AI ek sau ek \u0939\u0948\u0964", {{"101"}}},
      {"de", "Die PS5 ist neu, H2O nicht.", "Die PS fuenf ist neu, H2O nicht.", {{"5"}}},
      {"hi", "V8 \u0907\u0902\u091C\u0928", "V8 \u0907\u0902\u091C\u0928", kNoNumbers},
      // A letter that is a unit's symbol is the unit, as it is after a space.
      {"de", "Das Seil ist 5m lang.", "Das Seil ist fuenf meter lang.", {{"5"}}},
      {"de", "Es wiegt 250g und dauert 2h.", "Es wiegt zweihundertfuenfzig gramm und dauert zwei stunden.", {{"250", "2"}}},
      {"es", "La cuerda mide 5m.", "La cuerda mide cinco metros.", {{"5"}}},
      {"fr", "La corde fait 5m de long.", "La corde fait cinq metres de long.", {{"5"}}},
      {"hi", "\u0930\u0938\u094D\u0938\u0940 5m \u0939\u0948\u0964", "\u0930\u0938\u094D\u0938\u0940 paanch metre \u0939\u0948\u0964", {{"5"}}},
  };
  expectBothPaths(rows);
}

// 24/12 could be a fraction or a day and a month. The Spanish or French article before it, or the
// Hindi postposition after it, makes it a date, and only the day is then heard as a number because
// the month becomes a word. The second half must also be a possible month: "Le 13/14 du groupe"
// has the article, but there is no month 14, so it stays a fraction.
TEST(WrittenShapes, ADayAndAMonthAfterAnArticleOrBeforeAPostpositionAreADate) {
  // A leading zero in the month changes nothing, as 1/06 is "uno de junio". French says the first
  // of a month as an ordinal, "premier mai", and the other days as counts, "quinze mai". The
  // Spanish 24/7 is neither date nor fraction and is left as written.
  const ShapeRow rows[] = {
      {"es", "Cumple a\u00F1os el 24/12.", "Cumple a\u00F1os el veinticuatro de diciembre.", {{"24"}}},
      {"es", "Abre del 1/06 al 15/06.", "Abre del uno de junio al quince de junio.", {{"1", "15"}}},
      {"fr", "Son anniversaire est le 24/12.", "Son anniversaire est le vingt-quatre decembre.", {{"24"}}},
      {"fr", "Du 1/5 au 15/05.", "Du premier mai au quinze mai."},
      {"hi", "\u0909\u0938\u0915\u093E \u091C\u0928\u094D\u092E\u0926\u093F\u0928 24/12 \u0915\u094B \u0939\u0948\u0964",
       "\u0909\u0938\u0915\u093E \u091C\u0928\u094D\u092E\u0926\u093F\u0928 chaubees disambar \u0915\u094B \u0939\u0948\u0964", {{"24"}}},
      // Elsewhere a fraction, and round the clock stays as written.
      {"es", "A\u00F1ade 3/4 de taza.", "A\u00F1ade tres cuartos de taza."},
      {"es", "Abierto 24/7.", "Abierto 24/7."},
      {"fr", "Le 13/14 du groupe.", "Le treize quatorziemes du groupe."},
  };
  expectBothPaths(rows);
}

// Day and month are both ordinals and both take the ending that the word before asks for: "am
// ersten zehnten", "Der dritte zehnte", and "zwoelfter fuenfter" after a town and a comma. In a
// span each half finds its own preposition, "Vom" and "bis". The point after the month is part of
// the date inside a sentence and is dropped there, but at the end of the text it is kept as the
// full stop.
TEST(WrittenShapes, GermanDatesWithoutAYearReadDayAndMonthAsOrdinals) {
  // Both parts are checked against the calendar, so day 32 and month 13 leave the text untouched.
  // "Version 2.4." fits the pattern of a day and a month too, and the word before it must win over
  // the date.
  const ShapeRow rows[] = {
      {"de", "Wir treffen uns am 1.10. im B\u00FCro.", "Wir treffen uns am ersten zehnten im B\u00FCro."},
      {"de", "Das Angebot gilt bis 12.5.", "Das Angebot gilt bis zwoelften fuenften."},
      {"de", "Der 03.10. ist ein Feiertag.", "Der dritte zehnte ist ein Feiertag."},
      {"de", "Berlin, 12.5.", "Berlin, zwoelfter fuenfter."},
      {"de", "Vom 24.12. bis 6.1. ist zu.", "Vom vierundzwanzigsten zwoelften bis sechsten ersten ist zu."},
      // No day or month of the calendar: no date.
      {"de", "Am 32.10. nicht.", "Am 32.10. nicht."},
      {"de", "Am 3.13. nicht.", "Am 3.13. nicht."},
      {"de", "Installiere Version 2.4.", "Installiere Version zwei punkt vier."},
  };
  expectBothPaths(rows);
}

// The same run of digits is a code to be spelled or a count to be said, and the neighbours decide:
// a street and a town, the word for a postcode, or a word that dials. 112 is "eins eins zwei"
// after "wähle" and "einhundertzwoelf" before "Leute". Both are heard as 112, so in these rows it
// is the wording, not the list of numbers, that tells the two apart.
TEST(WrittenShapes, PostcodesAreReadDigitByDigit) {
  // The Chinese rows vary what stands between the word for postcode and its six digits: nothing, a
  // colon of either width, the verb "is", or a space, which is dropped. A run of eight digits must
  // not lose its first six to the postcode; it is read as one whole number. The French 112 and the
  // Hindi number after "PIN" with a word behind it stay counts, and 50000 before a noun is a count
  // although it has the five digits of a German postcode.
  const ShapeRow rows[] = {
      {"de", "Die Adresse ist Hauptstra\u00DFe 5, 10115 Berlin.",
       "Die Adresse ist Hauptstra\u00DFe fuenf, eins null eins eins fuenf Berlin."},
      {"fr", "Adresse : 12 rue de la Paix, 75002 Paris.",
       "Adresse : douze rue de la Paix, sept cinq zero zero deux Paris."},
      {"es", "Vivo en la calle Mayor 3, 28013 Madrid.", "Vivo en la calle Mayor tres, dos ocho cero uno tres Madrid."},
      {"hi", "\u092A\u0924\u093E: \u091C\u092F\u092A\u0941\u0930 302001",
       "\u092A\u0924\u093E: \u091C\u092F\u092A\u0941\u0930 teen shunya do shunya shunya ek"},
      {"zh", "\u90AE\u7F16100000", "\u90AE\u7F16yi ling ling ling ling ling"},
      {"zh", "\u90AE\u653F\u7F16\u7801100080\u3002", "\u90AE\u653F\u7F16\u7801yi ling ling ling ba ling\u3002"},
      {"zh", "\u90AE\u7F16\uFF1A100080", "\u90AE\u7F16\uFF1Ayi ling ling ling ba ling"},
      {"zh", "\u90AE\u7F16:100080\u3002", "\u90AE\u7F16:yi ling ling ling ba ling\u3002"},
      {"zh", "\u90AE\u7F16\u662F100080\u3002", "\u90AE\u7F16\u662Fyi ling ling ling ba ling\u3002"},
      {"zh", "\u6211\u7684\u90AE\u7F16 100000\uFF0C\u5728\u5317\u4EAC\u3002",
       "\u6211\u7684\u90AE\u7F16yi ling ling ling ling ling\uFF0C\u5728\u5317\u4EAC\u3002"},
      // A reading that follows at once keeps its own first character.
      {"zh", "\u90AE\u7F16100000\u7B2C3\u4E2A", "\u90AE\u7F16yi ling ling ling ling ling di san\u4E2A"},
      // After the postcode's word, and a service's number beside a word that
      // dials it; elsewhere those are counts.
      {"de", "Die PLZ ist 10115.", "Die PLZ ist eins null eins eins fuenf.", {{"10115"}}},
      {"es", "El c\u00F3digo postal es 28013.", "El c\u00F3digo postal es dos ocho cero uno tres.", {{"28013"}}},
      {"fr", "Le code postal est 75008.", "Le code postal est sept cinq zero zero huit.", {{"75008"}}},
      {"hi", "\u092A\u093F\u0928 \u0915\u094B\u0921 110001 \u0939\u0948\u0964",
       "\u092A\u093F\u0928 \u0915\u094B\u0921 ek ek shunya shunya shunya ek \u0939\u0948\u0964", {{"110001"}}},
      {"de", "Im Notfall w\u00E4hle 112.", "Im Notfall w\u00E4hle eins eins zwei.", {{"112"}}},
      {"de", "Bitte 110 anrufen.", "Bitte eins eins null anrufen.", {{"110"}}},
      {"es", "En caso de emergencia llama al 112.", "En caso de emergencia llama al uno uno dos.", {{"112"}}},
      {"hi", "\u0906\u092A\u093E\u0924 \u092E\u0947\u0902 112 \u092A\u0930 \u0915\u0949\u0932 \u0915\u0930\u0947\u0902\u0964",
       "\u0906\u092A\u093E\u0924 \u092E\u0947\u0902 ek ek do \u092A\u0930 \u0915\u0949\u0932 \u0915\u0930\u0947\u0902\u0964", {{"112"}}},
      {"en", "Dial 911 in an emergency.", "Dial nine one one in an emergency.", {{"911"}}},
      {"en", "Please call 999.", "Please call nine nine nine.", {{"999"}}},
      {"en", "There are 911 cars.", "There are nine hundred and eleven cars.", {{"911"}}},
      {"de", "Es kamen 112 Leute.", "Es kamen einhundertzwoelf Leute.", {{"112"}}},
      // An Indian mobile number of ten digits in one run.
      {"hi", "\u0939\u092E\u0947\u0902 9876543210 \u092A\u0930 \u092B\u093C\u094B\u0928 \u0915\u0930\u0947\u0902\u0964",
       "\u0939\u092E\u0947\u0902 nau aath saat chhah paanch chaar teen do ek shunya \u092A\u0930 \u092B\u093C\u094B\u0928 \u0915\u0930\u0947\u0902\u0964",
       {{"9876543210"}}},
      {"es", "Hay 112 personas.", "Hay ciento doce personas.", {{"112"}}},
      {"fr", "Composez le 112.", "Composez le cent douze.", {{"112"}}},
      // A round count before a noun stays a count; so does a PIN a word follows.
      {"de", "Das Stadion fasst 50000 Zuschauer.", "Das Stadion fasst fuenfzigtausend Zuschauer."},
      {"hi", "PIN 302001 hai", "PIN teen lakh do hazaar ek hai"},
      // Six digits of a longer run after the word are no postcode.
      {"zh", "\u90AE\u7F1612345678", "\u90AE\u7F16yi qian er bai san shi si wan wu qian liu bai qi shi ba"},
  };
  expectBothPaths(rows);
}

// German and Hindi word a year by its hundreds and a count by its thousands, so the reading shows
// which was meant. 1749 before "in" is "siebzehnhundertneunundvierzig", and before "Menschen" it
// is "eintausend siebenhundertneunundvierzig". Hindi does the same with 1869: "atthaarah sau" for
// the year, "ek hazaar aath sau" for people.
TEST(WrittenShapes, YearsAreReadAsYears) {
  // English decades take the plural word, and the apostrophe of '90s is dropped with the digits it
  // belongs to. A year at the end of the text must not take the full stop for an ordinal's mark,
  // which German would otherwise write the same way.
  const ShapeRow rows[] = {
      {"de", "Goethe wurde 1749 in Frankfurt geboren.", "Goethe wurde siebzehnhundertneunundvierzig in Frankfurt geboren."},
      {"de", "Am 9. November 1989 fiel die Mauer.", "Am neunten november neunzehnhundertneunundachtzig fiel die Mauer."},
      {"de", "Es kamen 1749 Menschen.", "Es kamen eintausend siebenhundertneunundvierzig Menschen."},
      // A year that ends the text keeps its full stop.
      {"de", "Der Krieg endete 1945.", "Der Krieg endete neunzehnhundertfuenfundvierzig.", {{"1945"}}},
      {"en", "She is in her 30s.", "She is in her thirties."},
      {"en", "Music of the '90s was loud.", "Music of the nineties was loud."},
      {"hi", "\u0917\u093E\u0902\u0927\u0940 \u0915\u093E \u091C\u0928\u094D\u092E 1869 \u092E\u0947\u0902 \u0939\u0941\u0906\u0964",
       "\u0917\u093E\u0902\u0927\u0940 \u0915\u093E \u091C\u0928\u094D\u092E atthaarah sau unhattar \u092E\u0947\u0902 "
       "\u0939\u0941\u0906\u0964"},
      {"hi", "15 August 1947 ko", "pandrah agast unees sau saintaalees ko"},
      {"hi", "1869 logon ne kaha", "ek hazaar aath sau unhattar logon ne kaha"},
  };
  expectBothPaths(rows);
}

// Mail and web addresses are split at their marks. Parts that can be said stay words, and each
// language names the marks itself: the at sign is "at", "arobase" or "atto", the dot "punkt",
// "punto", "point", "dotto" or "dian". Outside English a two-letter ending is spelled out, "d e",
// and so is the web prefix, "w w w".
TEST(WrittenShapes, AddressesReadTheirWordsAsWords) {
  // English differs: it writes letter groups such as WWW, HTTPS, HTML and DE in capitals as one
  // group rather than spaced out, and it reads the path after the slash as well. The full stop
  // that follows an address belongs to the sentence and is not read as a dot. A slash between two
  // plain words is said in "input/output", but "and/or" is left alone.
  const ShapeRow rows[] = {
      {"de", "Schreib an info@beispiel.de bitte.", "Schreib an info at beispiel punkt d e bitte."},
      {"de", "Mail an max.mustermann@firma.com", "Mail an max punkt mustermann at firma punkt com"},
      {"es", "Visita www.ejemplo.es hoy.", "Visita w w w punto ejemplo punto e s hoy."},
      {"fr", "\u00C9crivez \u00E0 contact@exemple.fr.", "\u00C9crivez \u00E0 contact arobase exemple point f r."},
      {"hi", "Email karo info@example.in par", "Email karo info at example dot i n par"},
      {"ja", "\u9023\u7D61\u306Finfo@example.jp\u307E\u3067", "\u9023\u7D61\u306Finfo atto example dotto j p\u307E\u3067"},
      {"zh", "\u8BF7\u8BBF\u95EEwww.example.cn\u3002", "\u8BF7\u8BBF\u95EEw w w dian example dian c n\u3002"},
      {"en", "Mail info@example.com today.", "Mail info at example dot com today."},
      {"en", "Visit https://www.example.com today.", "Visit HTTPS colon slash slash WWW dot example dot com today."},
      {"en", "See example.de/index.html now", "See example dot DE slash index dot HTML now"},
      {"en", "The input/output ratio and/or more", "The input slash output ratio and/or more"},
  };
  expectBothPaths(rows);
}

// The Hindi word after the digits is part of the time. With minutes the reading already holds "baj
// kar", so the written word must be taken in, or it would be heard twice. 5:30 with that word and
// the form written out with hours and minutes both give "paanch baj kar tees minat"; a bare hour
// gives "paanch baje".
TEST(WrittenShapes, HindiTimesSayBajeOnce) {
  const ShapeRow rows[] = {
      {"hi", "\u092C\u0948\u0920\u0915 5:30 \u092C\u091C\u0947 \u0939\u0948\u0964",
       "\u092C\u0948\u0920\u0915 paanch baj kar tees minat \u0939\u0948\u0964"},
      {"hi", "\u092C\u0948\u0920\u0915 5 \u092C\u091C\u0947 \u0939\u0948\u0964", "\u092C\u0948\u0920\u0915 paanch baje \u0939\u0948\u0964"},
      {"hi", "5 \u092C\u091C\u0915\u0930 30 \u092E\u093F\u0928\u091F", "paanch baj kar tees minat"},
  };
  expectBothPaths(rows);
}

// Codes of letters and digits are said in parts, with hyphens left in place. 95 after "I-" is a
// count, "ninety five", while 0123 opens with a zero and is spelled, "zero one two three", since a
// count would lose that zero. "The A1 road" stays as it is, although Q3, also one capital and one
// digit, is read.
TEST(WrittenShapes, EnglishSerialCodes) {
  const ShapeRow rows[] = {
      {"en", "Go to Gate 12B now.", "Go to Gate twelve B now."},
      {"en", "Sales rose in Q3.", "Sales rose in Q three."},
      {"en", "Take I-95 north.", "Take I-ninety five north."},
      {"en", "Code AB-0123 works", "Code AB-zero one two three works"},
      {"en", "The A1 road", "The A1 road"},
  };
  expectBothPaths(rows);
}

// The true minus sign U+2212 and the hyphen are both "minus" before a number or an amount, and the
// sign counts in what a listener hears: -$2.50 is checked as -2.5. Between two letters, as in "a −
// b", it is left as written. Chinese puts per mille before the number and the minus before that,
// so -5‰ is "fu qian fen zhi wu".
TEST(WrittenShapes, TheMinusSignPerMilleAndTimesSignAreRead) {
  // Between two numbers the times sign and a small "x" are the same, "by" in English, "mal" in
  // German, "par" in French, "por" in Spanish, "guna" in Hindi. A unit written once is said once,
  // after the second number: 2×3 m is "two by three meters". English reads 1920 and 1080 in pairs,
  // "nineteen twenty by ten eighty", while Hindi and Spanish keep plain counts. The "x" of 0x10
  // and of "3x a day" is no sign and stays a letter.
  const ShapeRow rows[] = {
      {"de", "Drau\u00DFen sind es \u22128 \u00B0C.", "Drau\u00DFen sind es minus acht grad celsius."},
      {"en", "It is \u22125 degrees.", "It is minus five degrees."},
      {"en", "Subtract a \u2212 b.", "Subtract a \u2212 b."},
      {"en", "The balance is \u2212$50 now.", "The balance is minus fifty dollars now.", {{"-50"}}},
      {"en", "It fell -$2.50.", "It fell minus two dollars fifty cents.", {{"-2.5"}}},
      {"en", "It fell -$5.", "It fell minus five dollars.", {{"-5"}}},
      {"en", "-$5", "minus five dollars", {{"-5"}}},
      {"de", "Das Konto hat \u2212200 \u20AC.", "Das Konto hat minus zweihundert euro.", {{"-200"}}},
      {"es", "La cuenta tiene \u2212200 \u20AC.", "La cuenta tiene menos doscientos euros.", {{"-200"}}},
      {"fr", "Le solde est de -1,50 \u20AC.", "Le solde est de moins un euro et cinquante centimes."},
      {"de", "Er hatte 0,8 \u2030 Alkohol.", "Er hatte null komma acht promille Alkohol."},
      {"es", "Una tasa de 3 \u2030.", "Una tasa de tres por mil."},
      {"en", "The room is 4.5 m \u00D7 3.2 m.", "The room is four point five meters by three point two meters."},
      // Written without spaces, a dimension reads as with them.
      {"en", "A 1920\u00D71080 screen.", "A nineteen twenty by ten eighty screen."},
      {"en", "A 2\u00D73 m rug.", "A two by three meters rug.", {{"2", "3"}}},
      {"de", "Ein 2\u00D73 m Teppich.", "Ein zwei mal drei meter Teppich."},
      {"fr", "Un tapis de 2\u00D73 m.", "Un tapis de deux par trois metres."},
      // A small "x" between two numbers is the sign; "0x10" is hexadecimal.
      {"en", "The screen is 1920x1080 pixels.", "The screen is nineteen twenty by ten eighty pixels."},
      {"de", "Der Bildschirm hat 1920x1080 Pixel.", "Der Bildschirm hat neunzehnhundertzwanzig mal eintausendachtzig Pixel.",
       {{"1920", "1080"}}},
      {"es", "La alfombra mide 2x3 m.", "La alfombra mide dos por tres metros.", {{"2", "3"}}},
      {"hi", "\u0938\u094D\u0915\u094D\u0930\u0940\u0928 1920x1080 \u0939\u0948\u0964",
       "\u0938\u094D\u0915\u094D\u0930\u0940\u0928 ek hazaar nau sau bees guna ek hazaar assi \u0939\u0948\u0964", {{"1920", "1080"}}},
      {"en", "Set it to 0x10 now.", "Set it to zero x ten now."},
      {"en", "Take it 3x a day.", "Take it three x a day.", {{"3"}}},
      {"de", "Der Raum ist 4,5 m \u00D7 3,2 m gro\u00DF.",
       "Der Raum ist vier komma fuenf meter mal drei komma zwei meter gro\u00DF."},
      {"hi", "\u0915\u092E\u0930\u093E 4.5 m \u00D7 3.2 m \u0939\u0948\u0964",
       "\u0915\u092E\u0930\u093E chaar dashmlav paanch metre guna teen dashmlav do metre \u0939\u0948\u0964",
       {{"4.5", "3.2"}}},
      {"ja", "\u6FC3\u5EA6\u306F0.8\u2030\u3067\u3059\u3002", "\u6FC3\u5EA6\u306Fzero ten hachi paamiru\u3067\u3059\u3002",
       {{"0.8"}}},
      // Per mille, like percent, is said before the number in Chinese.
      {"zh", "\u6D53\u5EA6\u662F0.8\u2030\u3002", "\u6D53\u5EA6\u662Fqian fen zhi ling dian ba\u3002"},
      {"zh", "\u6D53\u5EA6\u662F-5\u2030\u3002", "\u6D53\u5EA6\u662Ffu qian fen zhi wu\u3002"},
      {"ja", "3 m \u00D7 4 m\u3067\u3059\u3002", "san meetoru kakeru yon meetoru\u3067\u3059\u3002", {{"3", "4"}}},
      {"zh", "\u623F\u95F44.5 m \u00D7 3.2 m\u3002", "\u623F\u95F4si dian wu mi cheng san dian er mi\u3002",
       {{"4.5", "3.2"}}},
  };
  expectBothPaths(rows);
}

// Short forms after or before a number are read in full and their own full stop is taken in: "1,5
// Mio. Besucher" has none left. Unit letters must be matched whole, as mAh begins with the letter
// of the metre and Mbps with a capital M. Upper and lower case differ too, so the French "Mo" is
// megabytes.
TEST(WrittenShapes, AbbreviationsAndUnitLettersAreRead) {
  // The letter "m" is minutes only beside hours or seconds: "1h 25m" and "25m 30s" are times, but
  // "25m pool" keeps its bare letter. A scale in or after a currency sign joins the amount, so 2,5
  // M€ is worded "deux virgule cinq millions d'euros" and heard as 2500000, and 21 before
  // "millones" is shortened to "veintiun". After a slash a letter is the unit of a price, "per
  // hour", and an amount under one dollar is said in cents alone.
  const ShapeRow rows[] = {
      {"de", "Es kamen 1,5 Mio. Besucher.", "Es kamen eins komma fuenf millionen Besucher."},
      {"de", "Am 24. Dez. ist Heiligabend.", "Am vierundzwanzigsten dezember ist Heiligabend."},
      {"en", "Sen. Ortiz spoke.", "senator Ortiz spoke."},
      {"en", "A 100 Mbps link.", "A one hundred megabits per second link."},
      {"en", "It holds 5000 mAh.", "It holds five thousand milliamp hours."},
      {"fr", "Un fichier de 300 Mo.", "Un fichier de trois cents megaoctets."},
      {"ja", "\uFF08\u682A\uFF09\u5C71\u7530", "kabushiki gaisha\u5C71\u7530"},
      {"ja", "\u3231\u5C71\u7530\u3067\u3059\u3002", "kabushiki gaisha\u5C71\u7530\u3067\u3059\u3002"},
      {"fr", "Il y a env. 30 personnes.", "Il y a environ trente personnes.", {{"30"}}},
      {"fr", "Voir p. 12.", "Voir page douze.", {{"12"}}},
      {"es", "Vea la p\u00E1g. 12.", "Vea la pagina doce.", {{"12"}}},
      {"es", "Son aprox. 30 personas.", "Son aproximadamente treinta personas.", {{"30"}}},
      // Unit letters the Hindi, Japanese and Chinese tables read as one unit, not a meter and letters.
      {"ja", "5000 mAh\u306E\u96FB\u6C60", "go sen miriampea awaa\u306E\u96FB\u6C60", {{"5000"}}},
      {"zh", "5000 mAh\u7684\u7535\u6C60", "wu qian hao an shi\u7684\u7535\u6C60"},
      {"hi", "5000 mAh \u0915\u0940 \u092C\u0948\u091F\u0930\u0940\u0964",
       "paanch hazaar milliampere ghanta \u0915\u0940 \u092C\u0948\u091F\u0930\u0940\u0964", {{"5000"}}},
      {"zh", "100 Mbps\u3002", "yi bai zhaobite mei miao\u3002", {{"100"}}},
      {"fr", "Le d\u00E9bit est de 100 Mbit/s.", "Le d\u00E9bit est de cent megabits par seconde.", {{"100"}}},
      // Hours, minutes and seconds by their letters; minutes alone stay meters' letter.
      {"en", "It took 1h 25m.", "It took one hour twenty five minutes.", {{"1", "25"}}},
      {"en", "It took 2h.", "It took two hours.", {{"2"}}},
      {"en", "Rest 1h25m10s then go", "Rest one hour twenty five minutes ten seconds then go", {{"1", "25", "10"}}},
      {"en", "Rest 25m 30s now.", "Rest twenty five minutes thirty seconds now.", {{"25", "30"}}},
      {"en", "A 25m pool.", "A twenty five m pool.", {{"25"}}},
      // A scale in the currency's symbol.
      {"fr", "Le budget est de 2,5 M\u20AC.", "Le budget est de deux virgule cinq millions d'euros.", {{"2500000"}}},
      {"fr", "Le budget est de 3 Md\u20AC.", "Le budget est de trois milliards d'euros."},
      {"fr", "Il a pay\u00E9 \u20AC2 millions.", "Il a pay\u00E9 deux millions d'euros.", {{"2000000"}}},
      {"es", "Cuesta \u20AC1 mill\u00F3n.", "Cuesta un millon de euros.", {{"1000000"}}},
      {"es", "Cuesta \u20AC21 millones.", "Cuesta veintiun millones de euros.", {{"21000000"}}},
      {"de", "Es kostet \u20AC1 Million.", "Es kostet eine million euro.", {{"1000000"}}},
      {"de", "Es kostet \u20AC3,5 Milliarden.", "Es kostet drei komma fuenf milliarden euro.", {{"3500000000"}}},
      {"en", "It cost \u00A33.5bn.", "It cost three point five billion pounds.", {{"3500000000"}}},
      {"en", "It cost $2bn.", "It cost two billion dollars.", {{"2000000000"}}},
      // An amount per a unit of time or weight.
      {"en", "It costs $5/h.", "It costs five dollars per hour.", {{"5"}}},
      {"en", "It costs $50/mo, or $0.50/d.", "It costs fifty dollars per month, or fifty cents per day."},
      {"en", "Apples are $2.50/kg.", "Apples are two dollars fifty cents per kilogram.", {{"2.5"}}},
      {"de", "Es kostet 1,5 Mio. \u20AC.", "Es kostet eins komma fuenf millionen euro.", {{"1500000"}}},
      {"en", "It draws 100 W at 12 V.", "It draws one hundred watts at twelve volts.", {{"100", "12"}}},
      {"en", "It uses 5 kWh.", "It uses five kilowatt hours.", {{"5"}}},
      {"en", "It runs at 60 fps.", "It runs at sixty frames per second.", {{"60"}}},
      {"en", "Download at 50 MB/s.", "Download at fifty megabytes per second.", {{"50"}}},
  };
  expectBothPaths(rows);
}

// One, and in Spanish the hundreds too, change with the noun after the number. 21 is "veintiuna"
// before "personas" and "veintiun" before "años"; 11 ends in the digit one but is "once" and never
// changes. 200 is "doscientas" for people and for pounds, which are feminine, and "doscientos" for
// books. French does it for one alone: "vingt et une filles", "trente et un ans".
TEST(WrittenShapes, ACountAgreesWithTheNounAfterIt) {
  // A scale word comes between the number and the noun and takes the agreement: 21000 personas is
  // "veintiun mil personas", not "veintiuna". German one looks at the noun and at the preposition:
  // "eine stunde" and "ein kilogramm", but "einer Woche" after "Seit" and "einem Jahr" after "in".
  // Before "Uhr" it is "ein", with or without minutes. A unit's gender counts even when only its
  // letter is written, as 1 t is "eine tonne".
  const ShapeRow rows[] = {
      {"es", "Tengo 1 hija.", "Tengo una hija."},
      {"es", "Vinieron 21 personas.", "Vinieron veintiuna personas."},
      {"es", "Son 101 p\u00E1ginas.", "Son ciento una p\u00E1ginas."},
      {"es", "Esper\u00E9 1 hora, luego 2 horas.", "Esper\u00E9 una hora, luego dos horas."},
      {"es", "Tengo 11 hijas.", "Tengo once hijas."},
      // The hundreds agree too, before the noun and in an amount of pounds.
      {"es", "Vinieron 200 personas.", "Vinieron doscientas personas.", {{"200"}}},
      {"es", "Son 531 p\u00E1ginas.", "Son quinientas treinta y una p\u00E1ginas.", {{"531"}}},
      {"es", "Hay 21 mesas.", "Hay veintiuna mesas.", {{"21"}}},
      {"es", "Tengo 200 libros.", "Tengo doscientos libros.", {{"200"}}},
      {"es", "Cuesta \u00A3200.", "Cuesta doscientas libras.", {{"200"}}},
      {"es", "Cuesta \u00A31200.", "Cuesta mil doscientas libras.", {{"1200"}}},
      {"fr", "Il reste 1 heure.", "Il reste une heure."},
      {"fr", "Il y a 21 filles.", "Il y a vingt et une filles."},
      {"fr", "Il a 31 ans.", "Il a trente et un ans."},
      // A German ordinal after a possessive or an indefinite article.
      {"de", "Sie feiert ihren 40. Geburtstag.", "Sie feiert ihren vierzigsten Geburtstag."},
      {"de", "Wir sehen uns in einem 2. Schritt.", "Wir sehen uns in einem zweiten Schritt."},
      {"de", "Zu unserer 2. Runde.", "Zu unserer zweiten Runde.", {{"2"}}},
      // A German one before a feminine unit, a noun or "Uhr" is the article's.
      {"de", "Es dauert 1 Std.", "Es dauert eine stunde.", {{"1"}}},
      {"de", "Es dauert 1 min l\u00E4nger.", "Es dauert eine minute l\u00E4nger.", {{"1"}}},
      {"de", "Es wiegt 1 kg.", "Es wiegt ein kilogramm.", {{"1"}}},
      {"de", "Es wiegt 1 t.", "Es wiegt eine tonne.", {{"1"}}},
      {"de", "Das wiegt 1 t, sagt er.", "Das wiegt eine tonne, sagt er.", {{"1"}}},
      {"de", "Ich habe 1 Frage.", "Ich habe eine Frage.", {{"1"}}},
      {"de", "Es dauert 1 Jahr.", "Es dauert ein Jahr.", {{"1"}}},
      {"de", "Um 1 Uhr geht es los.", "Um ein uhr geht es los.", {{"1"}}},
      {"de", "Um 1:30 Uhr.", "Um ein uhr dreissig.", {{"1", "30"}}},
      {"de", "Es sind 21 Stunden.", "Es sind einundzwanzig Stunden.", {{"21"}}},
      {"de", "Seit 1 Woche regnet es.", "Seit einer Woche regnet es.", {{"1"}}},
      {"de", "Wir kommen in 1 Jahr.", "Wir kommen in einem Jahr.", {{"1"}}},
      {"fr", "Il reste 1 fois.", "Il reste une fois."},
      // A Spanish one before a masculine noun, a scale word or "mil" is shortened.
      {"es", "Tiene 21 a\u00F1os.", "Tiene veintiun a\u00F1os.", {{"21"}}},
      {"es", "Hace 1 a\u00F1o.", "Hace un a\u00F1o.", {{"1"}}},
      {"es", "Pasaron 31 d\u00EDas.", "Pasaron treinta y un d\u00EDas.", {{"31"}}},
      {"es", "Vinieron 21000 personas.", "Vinieron veintiun mil personas.", {{"21000"}}},
      {"es", "Son 31000000 votos.", "Son treinta y un millones votos.", {{"31000000"}}},
      {"es", "Cuesta \u00A321.", "Cuesta veintiuna libras.", {{"21"}}},
      {"es", "Cuesta \u00A3121.", "Cuesta ciento veintiuna libras.", {{"121"}}},
  };
  expectBothPaths(rows);
}

// Chinese says "liang" for a two that leads a counted number and "er" elsewhere. 22000 before a
// measure word shows both in one number, "liang wan er qian". The leading two of 20 is no such
// case, as tens keep "er shi". A thousands comma, as in 2,000, changes nothing.
TEST(WrittenShapes, AChineseTwoBeforeAMeasureWordIsLiang) {
  // The word after the number decides as well: 2000 before a measure word is "liang qian", after
  // the ordinal mark "di er qian", and before the word for year it is spelled by digits, "er ling
  // ling ling nian". In a range each side is judged for itself, so 2 to 3 gives "liang" and "san"
  // though the measure word follows only the second. A clock's two is "liang dian", whether the
  // hour has a mark or a colon, but 12 stays "shi er dian".
  const ShapeRow rows[] = {
      {"zh", "\u67092,000\u540D\u5B66\u751F\u3002", "\u6709liang qian\u540D\u5B66\u751F\u3002", {{"2000"}}},
      {"zh", "\u67092000\u540D\u5B66\u751F", "\u6709liang qian\u540D\u5B66\u751F", {{"2000"}}},
      {"zh", "\u6709200\u4E2A\u4EBA", "\u6709liang bai\u4E2A\u4EBA", {{"200"}}},
      {"zh", "22000\u540D", "liang wan er qian\u540D", {{"22000"}}},
      // Both counts of a range before a measure word.
      {"zh", "\u9700\u89812\u52303\u4E2A\u5C0F\u65F6", "\u9700\u8981liang\u5230san\u4E2A\u5C0F\u65F6", {{"2", "3"}}},
      {"zh", "1\u52302\u5929", "yi\u5230liang\u5929", {{"1", "2"}}},
      {"zh", "12\u523020\u540D\u5B66\u751F", "shi er\u5230er shi\u540D\u5B66\u751F", {{"12", "20"}}},
      // A two that does not lead, an ordinal's, and a count without a measure word stay "er".
      {"zh", "\u670912\u4E2A\u4EBA", "\u6709shi er\u4E2A\u4EBA", {{"12"}}},
      {"zh", "\u7B2C2000\u540D", "di er qian\u540D", {{"2000"}}},
      {"zh", "2000\u5E74", "er ling ling ling nian", {{"2000"}}},
      {"zh", "2\u516C\u65A4\u3002", "liang\u516C\u65A4\u3002", {{"2"}}},
      {"zh", "2\u5398\u7C73", "liang\u5398\u7C73", {{"2"}}},
      // A range's second count keeps its digits whole before the measure word.
      {"zh", "5-12\u540D", "wu dao shi er\u540D", {{"5", "12"}}},
      {"zh", "\u6BCF\u59295-10\u4E2A", "\u6BCF\u5929wu dao shi\u4E2A", {{"5", "10"}}},
      // Two o'clock is counted too.
      {"zh", "2\u70B9\u5F00\u4F1A\u3002", "liang dian\u5F00\u4F1A\u3002", {{"2"}}},
      {"zh", "\u4E0B\u53482:30\u5F00\u4F1A", "\u4E0B\u5348liang dian san shi fen\u5F00\u4F1A", {{"2", "30"}}},
      {"zh", "12\u70B9\u534A", "shi er dian ban", {{"12"}}},
      {"zh", "14\u70B9\u534A", "shi si dian ban", {{"14"}}},
      {"zh", "\u4ED614\u70B9\u534A\u5230\u3002", "\u4ED6shi si dian ban\u5230\u3002", {{"14"}}},
  };
  expectBothPaths(rows);
}

// A tag is cut where its letters end and its digits begin: the sign gets its word, the letters
// stay as written and the digits become a number. 2025 there is a count, "two thousand twenty
// five", not the year's "twenty twenty five". Digits that open with zeros are spelled, since 007
// as a count would be plain seven.
TEST(WrittenShapes, HashtagsReadTheirWordAndTheirNumber) {
  // The sign is "hashtag" in the European languages and Hindi, "hasshutagu" in Japanese and
  // "jinghao" in Chinese. Letters beyond ASCII inside the tag, as in "Müll", do not end it. In
  // Japanese and Chinese no space stands around the tag, so it must end by itself at the first
  // character after its digits.
  const ShapeRow rows[] = {
      {"de", "Heute ist #Sommer2024 angesagt.", "Heute ist hashtag Sommer zweitausendvierundzwanzig angesagt.", {{"2024"}}},
      {"de", "Das ist #Sommer heute.", "Das ist hashtag Sommer heute.", kNoNumbers},
      {"de", "Alles zu #M\u00FCll2024", "Alles zu hashtag M\u00FCll zweitausendvierundzwanzig", {{"2024"}}},
      {"es", "Hoy es #Sommer2024 en todas partes.", "Hoy es hashtag Sommer dos mil veinticuatro en todas partes.",
       {{"2024"}}},
      {"fr", "Voici #Sommer2024 partout.", "Voici hashtag Sommer deux mille vingt-quatre partout.", {{"2024"}}},
      {"hi", "#Sommer2024 \u091F\u094D\u0930\u0947\u0902\u0921 \u0939\u0948\u0964",
       "hashtag Sommer do hazaar chaubees \u091F\u094D\u0930\u0947\u0902\u0921 \u0939\u0948\u0964", {{"2024"}}},
      {"en", "The tag #AI2025 trends.", "The tag hashtag AI two thousand twenty five trends.", {{"2025"}}},
      {"en", "The tag #Sommer trends.", "The tag hashtag Sommer trends.", kNoNumbers},
      // Digits after a zero are read one by one.
      {"en", "Use #tag007 now.", "Use hashtag tag zero zero seven now.", {{"007"}}},
      {"de", "Nimm #tag007 jetzt.", "Nimm hashtag tag null null sieben jetzt.", {{"007"}}},
      {"ja", "\u4ECA\u65E5\u306F#Sommer2024\u3067\u3059\u3002",
       "\u4ECA\u65E5\u306Fhasshutagu Sommer ni sen ni juu yon\u3067\u3059\u3002", {{"2024"}}},
      {"zh", "\u4ECA\u5929#Sommer2024\u5F88\u706B\u3002",
       "\u4ECA\u5929jinghao Sommer er qian ling er shi si\u5F88\u706B\u3002", {{"2024"}}},
      // A tag must open with a Latin letter.
      {"zh", "#\u8BDD\u9898", "#\u8BDD\u9898", kNoNumbers},
  };
  expectBothPaths(rows);
}

// A date written with the year first is turned round: the day is said first, then the month's
// name, then the year. Zeros before a day or month vanish, so 04 is "abril" and 07 is "siete".
// German needs an ordinal whose ending depends on the word before: "siebter" without an article,
// "siebten" after "Am".
TEST(WrittenShapes, DatesWrittenYearFirstAreReadOutsideEnglish) {
  // The month must exist for this reading. With 13 in its place the text falls back to a code:
  // each digit is said alone, zeros included, and each hyphen becomes a comma.
  const ShapeRow rows[] = {
      {"es", "Llega el 2025-04-07.", "Llega el siete de abril de dos mil veinticinco."},
      {"fr", "Il arrive le 2025-04-07.", "Il arrive le sept avril deux mille vingt-cinq."},
      {"de", "Er kam 2025-04-07 an.", "Er kam siebter april zweitausendfuenfundzwanzig an."},
      {"de", "Am 2025-04-07 beginnt es.", "Am siebten april zweitausendfuenfundzwanzig beginnt es."},
      {"hi", "2025-04-07 \u0915\u094B \u0936\u0941\u0930\u0942 \u0939\u0941\u0906\u0964",
       "saat aprail do hazaar pachchees \u0915\u094B \u0936\u0941\u0930\u0942 \u0939\u0941\u0906\u0964", {{"7", "2025"}}},
      // No thirteenth month: the digits stay a code.
      {"es", "el 2025-13-07", "el dos cero dos cinco, uno tres, cero siete"},
  };
  expectBothPaths(rows);
}

// Here the numeral stands before its noun, unlike the numerals after a ruler's name. XV is
// "decimoquinto" after "El", and III is "tercera" after "La", so the article gives the gender. The
// noun must follow with its capital in these rows. A lone V is refused because one letter is too
// often just a letter, and "CD" because D and C are outside the letters accepted here.
TEST(WrittenShapes, ASpanishRomanNumeralBetweenAnArticleAndANounIsAnOrdinal) {
  const ShapeRow rows[] = {
      {"es", "El XV Congreso", "El decimoquinto Congreso"},
      {"es", "Se celebra el XV Congreso en Madrid.", "Se celebra el decimoquinto Congreso en Madrid."},
      {"es", "La III Edici\u00F3n fue mejor.", "La tercera Edici\u00F3n fue mejor."},
      // One letter, or letters beyond I, V and X, are words.
      {"es", "La V Feria", "La V Feria"},
      {"es", "El CD Nuevo", "El CD Nuevo"},
  };
  expectBothPaths(rows);
}

// A decimal before a Chinese measure word keeps its point: "10.5公里" is
// ten and a half, never ten and then five kilometres.
TEST(WrittenShapes, AChineseDecimalBeforeAMeasureWordKeepsItsPoint) {
  // The part before the point is a count and the part after it is said digit by digit: 42.195 is
  // "si shi er dian yi jiu wu". A two before the point stays "er" although a measure word follows,
  // so 2.5 is "er dian wu" while a whole 2 is "liang". The numbers column matters most here,
  // because a number split at its point would be heard as two.
  const ShapeRow rows[] = {
      {"zh", "10.5\u516C\u91CC", "shi dian wu\u516C\u91CC", {{"10.5"}}},
      {"zh", "\u5168\u7A0B42.195\u516C\u91CC\u3002", "\u5168\u7A0Bsi shi er dian yi jiu wu\u516C\u91CC\u3002",
       {{"42.195"}}},
      {"zh", "\u91CD2.5\u516C\u65A4", "\u91CDer dian wu\u516C\u65A4", {{"2.5"}}},
      {"zh", "\u7528\u4E861.5\u5C0F\u65F6", "\u7528\u4E86yi dian wu\u5C0F\u65F6", {{"1.5"}}},
      {"zh", "\u957F3.5\u5398\u7C73", "\u957Fsan dian wu\u5398\u7C73", {{"3.5"}}},
      {"zh", "\u7B492.5\u5206\u949F\u3002", "\u7B49er dian wu\u5206\u949F\u3002", {{"2.5"}}},
      {"zh", "0.8\u516C\u91CC", "ling dian ba\u516C\u91CC", {{"0.8"}}},
      // A whole count keeps its measure word's own reading.
      {"zh", "2\u516C\u91CC", "liang\u516C\u91CC", {{"2"}}},
  };
  expectBothPaths(rows);
}

// Full-width digits (Japanese, Chinese) and Devanagari digits (Hindi) are
// the same numbers as ASCII digits, with their own marks of thousands,
// decimals, times and percent; a full-width comma that groups no thousands
// ends a clause.
TEST(WrittenShapes, FullWidthAndDevanagariDigitsAreNumbers) {
  // The full-width comma has two roles. With three digits after it, as in the Japanese price, it
  // groups thousands and 1200 is heard as one number; with a single digit after it, as in the
  // Chinese row, it stays in the text and 5 and 3 are heard apart. Percent follows its number in
  // Japanese, "go juu paasento", and comes before it in Chinese, "bai fen zhi shi wu". The
  // full-width colon and point work as their ASCII forms do.
  const ShapeRow rows[] = {
      {"ja", "\uFF11\uFF15\u6642\u306B\u4F1A\u3044\u307E\u3057\u3087\u3046\u3002",
       "juu go ji\u306B\u4F1A\u3044\u307E\u3057\u3087\u3046\u3002", {{"15"}}},
      {"ja", "\uFF11\uFF0C\uFF12\uFF10\uFF10\u5186\u3067\u3059\u3002", "sen ni hyaku en\u3067\u3059\u3002", {{"1200"}}},
      {"ja", "\uFF15\uFF10\uFF05", "go juu paasento", {{"50"}}},
      {"ja", "\uFF11\uFF15\uFF1A\uFF13\uFF10\u306B", "juu go ji san juppun\u306B"},
      {"zh", "\uFF11\uFF15\uFF05\u7684\u4EBA", "bai fen zhi shi wu\u7684\u4EBA"},
      {"zh", "\uFF11\uFF0E\uFF15\u516C\u91CC", "yi dian wu\u516C\u91CC", {{"1.5"}}},
      {"zh", "\uFF15\uFF0C\uFF13\u4E2A\u4EBA", "wu\uFF0Csan\u4E2A\u4EBA", {{"5", "3"}}},
      {"hi", "\u092E\u0947\u0930\u0947 \u092A\u093E\u0938 \u0968\u096B \u0930\u0941\u092A\u092F\u0947 \u0939\u0948\u0902\u0964",
       "\u092E\u0947\u0930\u0947 \u092A\u093E\u0938 pachchees \u0930\u0941\u092A\u092F\u0947 \u0939\u0948\u0902\u0964", {{"25"}}},
  };
  expectBothPaths(rows);
}
}  // namespace
}  // namespace oskeline
