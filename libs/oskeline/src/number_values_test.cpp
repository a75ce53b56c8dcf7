// No reading may change what a number says: for every shape of the table,
// the numbers a listener hears in the reading are the numbers written, on
// both paths; the reader of number_reader_test_support parses them back.
#include "libs/oskeline/src/fst/grammar_reading_test_support.h"
#include "libs/oskeline/src/normalize.h"
#include "libs/oskeline/src/number_reader_test_support.h"

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

namespace oskeline {
namespace {

using number_reader::numbersOf;

struct ValueRow {
  const char* lang;
  std::string input;
  std::string spoken;
  std::vector<std::string> written;  // the numbers the text says, in order
};

void expectValuesKept(std::span<const ValueRow> rows) {
  for (const ValueRow& row : rows) {
    const std::string rules = tn_normalize_sentence_lang(row.input, row.lang);
    const std::string grammars = fst::grammarReading(row.lang, row.input).value_or("");
    EXPECT_EQ(rules, row.spoken) << "rules, " << row.lang << ": " << row.input;
    EXPECT_EQ(grammars, row.spoken) << "grammars, " << row.lang << ": " << row.input;
    EXPECT_EQ(numbersOf(row.lang, rules), row.written) << "rules, " << row.lang << ": " << row.input << " -> " << rules;
    EXPECT_EQ(numbersOf(row.lang, grammars), row.written)
        << "grammars, " << row.lang << ": " << row.input << " -> " << grammars;
  }
}

TEST(NumberValues, TheReaderHearsTheNumbersOfAReading) {
  const ValueRow rows[] = {
      {"en", "", "twenty three dollars fifty, five five five, one two three", {"23.5", "555", "123"}},
      {"en", "", "minus eight point two five", {"-8.25"}},
      {"de", "", "drei euro fuenfzig, zweihundertfuenfundzwanzig Stück", {"3.5", "225"}},
      {"de", "", "drei komma fuenf null zwanzig cent", {"3.5", "20"}},
      {"es", "", "veintiuna horas y treinta y cinco, mil doscientos", {"21", "35", "1200"}},
      {"fr", "", "quatre-vingt-dix-sept et vingt et un, deux virgule cinq", {"97", "21", "2.5"}},
      {"hi", "", "do dashmlav paanch lakh rupaye, ek hazaar do sau pachaas", {"250000", "1250"}},
      {"hi", "", "do rupaye aur pachaas paise", {"2.5"}},
      {"ja", "", "KX mainasu sanbyaku go juu, ni sen ni juu yon", {"-350", "2024"}},
      {"zh", "", "qi dian ban, shi si dian san shi fen, yi bai er shi san dian wu", {"7", "14", "30", "123.5"}},
      {"zh", "", "er ling er si nian", {"2024"}},
      // A code's zeros are heard.
      {"de", "", "null acht eins fuenf, null, null null", {"0815", "0", "00"}},
      {"ja", "", "zero zero kyuu ichi", {"0091"}},
  };
  for (const ValueRow& row : rows) EXPECT_EQ(numbersOf(row.lang, row.spoken), row.written) << row.lang << ": " << row.spoken;
}

// A number never takes a neighbour after a comma, nor a code's hyphen for a
// minus; a scale word is its amount's, and a time with "h" is a time.
TEST(NumberValues, NoReadingChangesANumberOnEitherPath) {
  const ValueRow rows[] = {
      // A comma and a space end the number before them.
      {"de", "Das kostet 3,50 \u20AC, 2 St\u00FCck 6 \u20AC.",
       "Das kostet drei euro und fuenfzig cent, zwei St\u00FCck sechs euro.", {"3.5", "2", "6"}},
      {"de", "Er zahlte 12 \u20AC, 5 \u20AC bekam sie.", "Er zahlte zwoelf euro, fuenf euro bekam sie.", {"12", "5"}},
      {"de", "Es kamen 1.250, 3 davon sp\u00E4ter.", "Es kamen eintausend zweihundertfuenfzig, drei davon sp\u00E4ter.",
       {"1250", "3"}},
      {"es", "Cuesta 3,50 \u20AC, 2 piezas.", "Cuesta tres euros con cincuenta centimos, dos piezas.", {"3.5", "2"}},
      {"es", "Pag\u00F3 12 \u20AC, 5 \u20AC ella.", "Pag\u00F3 doce euros, cinco euros ella.", {"12", "5"}},
      {"fr", "Cela co\u00FBte 3,50 \u20AC, 2 pi\u00E8ces.", "Cela co\u00FBte trois euros et cinquante centimes, deux pi\u00E8ces.",
       {"3.5", "2"}},
      {"fr", "Il a pay\u00E9 12 \u20AC, 5 \u20AC pour elle.", "Il a pay\u00E9 douze euros, cinq euros pour elle.", {"12", "5"}},
      {"hi", "\u0915\u0941\u0932 \u20B91,250, 3 \u0932\u094B\u0917 \u0906\u090F\u0964",
       "\u0915\u0941\u0932 ek hazaar do sau pachaas rupaye, teen \u0932\u094B\u0917 \u0906\u090F\u0964", {"1250", "3"}},
      {"hi", "\u20B9500, 2 \u0915\u093F\u0924\u093E\u092C\u0947\u0902\u0964", "paanch sau rupaye, do \u0915\u093F\u0924\u093E\u092C\u0947\u0902\u0964",
       {"500", "2"}},
      {"ja", "5,000\u5186\u30013\u4EBA\u304C\u6765\u305F\u3002", "go sen en\u3001san nin\u304C\u6765\u305F\u3002", {"5000", "3"}},
      {"zh", "\u00A55,000\uFF0C3\u4E2A\u4EBA\u3002", "wu qian yuan\uFF0Csan\u4E2A\u4EBA\u3002", {"5000", "3"}},
      {"en", "It costs $1,250, 3 people paid.", "It costs one thousand two hundred and fifty dollars, three people paid.",
       {"1250", "3"}},
      {"en", "He paid $12, 5 people came.", "He paid twelve dollars, five people came.", {"12", "5"}},
      // A code's hyphen is no minus: a Japanese or Chinese model says its
      // letters and its number; a code of any other shape stays as written.
      {"de", "Das Modell KX-350 ist neu.", "Das Modell KX-350 ist neu.", {"350"}},
      {"ja", "KX-350", "KX sanbyaku go juu", {"350"}},
      {"ja", "\u578B\u756AAB-12\u3067\u3059", "\u578B\u756AAB juu ni\u3067\u3059", {"12"}},
      {"ja", "COVID-19\u306E\u5BFE\u7B56", "COVID juu kyuu\u306E\u5BFE\u7B56", {"19"}},
      {"ja", "KX-350A", "KX-350A", {}},
      {"ja", "KX-0350", "KX-0350", {"350"}},
      {"zh", "KX-350", "KX san bai wu shi", {"350"}},
      {"zh", "\u578B\u53F7KX-350\u5F88\u597D", "\u578B\u53F7KX san bai wu shi\u5F88\u597D", {"350"}},
      {"zh", "KX-350\u516C\u91CC", "KX san bai wu shi\u516C\u91CC", {"350"}},
      {"zh", "KX-350-2", "KX-350-2", {"350", "2"}},
      {"en", "The model KX-350 is new.", "The model KX-three hundred fifty is new.", {"350"}},
      // A score before its mark, an address's numbers, a range that rises.
      {"ja", "\u65E5\u672C\u304C3-1\u3067\u52DD\u3061\u307E\u3057\u305F\u3002",
       "\u65E5\u672C\u304Csan tai ichi\u3067\u52DD\u3061\u307E\u3057\u305F\u3002", {"3", "1"}},
      {"ja", "\u4E38\u306E\u51851-1", "\u4E38\u306E\u5185ichi no ichi", {"1", "1"}},
      {"ja", "\u6885\u75303-1-1", "\u6885\u7530san no ichi no ichi", {"3", "1", "1"}},
      {"ja", "3-5\u4EBA", "san kara go nin", {"3", "5"}},
      // A scale word belongs to its amount.
      {"hi", "\u20B915 \u0915\u0930\u094B\u0921\u093C", "pandrah crore rupaye", {"150000000"}},
      {"hi", "\u20B915 \u0915\u0930\u094B\u095C", "pandrah crore rupaye", {"150000000"}},
      {"hi", "\u20B92.5 \u0932\u093E\u0916", "do dashmlav paanch lakh rupaye", {"250000"}},
      {"hi", "\u20B91.5 \u0915\u0930\u094B\u0921\u093C \u0915\u093E \u092C\u091C\u091F",
       "ek dashmlav paanch crore rupaye \u0915\u093E \u092C\u091C\u091F", {"15000000"}},
      {"hi", "\u20B93 \u0939\u091C\u093C\u093E\u0930", "teen hazaar rupaye", {"3000"}},
      {"de", "Es kostet \u20AC2,5 millionen.", "Es kostet zwei komma fuenf millionen euro.", {"2500000"}},
      // A time with "h" is a time, a decimal of hours stays one.
      {"de", "Um 21.30 h beginnt es.", "Um einundzwanzig uhr dreissig beginnt es.", {"21", "30"}},
      {"de", "Um 21:30 h geht es los.", "Um einundzwanzig uhr dreissig geht es los.", {"21", "30"}},
      {"de", "Es dauert 2,5 h.", "Es dauert zwei komma fuenf stunden.", {"2.5"}},
      {"es", "Son las 21.30 h.", "Son las veintiuna treinta.", {"21", "30"}},
      {"es", "Abrimos a las 9.15 h.", "Abrimos a las nueve quince.", {"9", "15"}},
      {"es", "Dura 1.5 h.", "Dura uno coma cinco horas.", {"1.5"}},
      {"fr", "Il est 21h30.", "Il est vingt et un heures trente.", {"21", "30"}},
      // The half hour keeps its word.
      {"zh", "\u65E9\u4E0A7\u70B9\u534A\u51FA\u53D1", "\u65E9\u4E0Aqi dian ban\u51FA\u53D1", {"7"}},
      {"zh", "\u4E0B\u53483\u70B9\u534A\u5F00\u4F1A\uFF0C8\u70B9\u5230",
       "\u4E0B\u5348san dian ban\u5F00\u4F1A\uFF0Cba dian\u5230", {"3", "8"}},
  };
  expectValuesKept(rows);
}

// A number written with a zero in front is a code, a PIN or a prefix: its
// digits are read one by one and every zero is said, on both paths; a
// German number with its area code is a telephone number wherever it
// stands, the sentence's full stop after it too, heard group by group.
TEST(NumberValues, AZeroPaddedNumberKeepsItsZeros) {
  const ValueRow rows[] = {
      {"de", "Der Code ist 0815.", "Der Code ist null acht eins fuenf.", {"0815"}},
      {"de", "Die PIN lautet 0073, bitte merken.", "Die PIN lautet null null sieben drei, bitte merken.", {"0073"}},
      {"de", "W\u00E4hlen Sie die Vorwahl 0049.", "W\u00E4hlen Sie die Vorwahl null null vier neun.", {"0049"}},
      {"de", "Agent 007 kommt.", "Agent null null sieben kommt.", {"007"}},
      {"de", "Ihr Einmalpasswort: 004711", "Ihr Einmalpasswort: null null vier sieben eins eins", {"004711"}},
      {"de", "erreichbar unter 089 4567890", "erreichbar unter null acht neun, vier fuenf sechs sieben acht neun null",
       {"089", "4567890"}},
      {"de", "Sie erreichen uns unter 089 4567890.",
       "Sie erreichen uns unter null acht neun, vier fuenf sechs sieben acht neun null.", {"089", "4567890"}},
      {"de", "Die Nummer ist 030 1234567.", "Die Nummer ist null drei null, eins zwei drei vier fuenf sechs sieben.",
       {"030", "1234567"}},
      {"de", "Nummer: 0171 2345678", "Nummer: null eins sieben eins, zwei drei vier fuenf sechs sieben acht",
       {"0171", "2345678"}},
      {"es", "Mi PIN es 0073.", "Mi PIN es cero cero siete tres.", {"0073"}},
      {"es", "El prefijo 0049 es de Alemania.", "El prefijo cero cero cuatro nueve es de Alemania.", {"0049"}},
      {"es", "La habitaci\u00F3n 007 est\u00E1 libre.", "La habitaci\u00F3n cero cero siete est\u00E1 libre.", {"007"}},
      {"es", "C\u00F3digo: 004711", "C\u00F3digo: cero cero cuatro siete uno uno", {"004711"}},
      {"fr", "Le code est 0815.", "Le code est zero huit un cinq.", {"0815"}},
      {"fr", "Composez l'indicatif 0033.", "Composez l'indicatif zero zero trois trois.", {"0033"}},
      {"fr", "Chambre 007, au fond.", "Chambre zero zero sept, au fond.", {"007"}},
      {"fr", "Code 004711", "Code zero zero quatre sept un un", {"004711"}},
      {"hi", "\u092E\u0947\u0930\u093E \u092A\u093F\u0928 0073 \u0939\u0948\u0964",
       "\u092E\u0947\u0930\u093E \u092A\u093F\u0928 shunya shunya saat teen \u0939\u0948\u0964", {"0073"}},
      {"hi", "\u0915\u094B\u0921 004711", "\u0915\u094B\u0921 shunya shunya chaar saat ek ek", {"004711"}},
      {"hi", "\u0915\u092E\u0930\u093E 007", "\u0915\u092E\u0930\u093E shunya shunya saat", {"007"}},
      {"ja", "\u30B3\u30FC\u30C9\u306F0091\u3067\u3059\u3002",
       "\u30B3\u30FC\u30C9\u306Fzero zero kyuu ichi\u3067\u3059\u3002", {"0091"}},
      {"ja", "\u6697\u8A3C\u756A\u53F70073", "\u6697\u8A3C\u756A\u53F7zero zero nana san", {"0073"}},
      {"ja", "\u90E8\u5C4B\u756A\u53F7\u306F007\u3067\u3059\u3002",
       "\u90E8\u5C4B\u756A\u53F7\u306Fzero zero nana\u3067\u3059\u3002", {"007"}},
      {"ja", "\u8A8D\u8A3C\u30B3\u30FC\u30C9004711", "\u8A8D\u8A3C\u30B3\u30FC\u30C9zero zero yon nana ichi ichi",
       {"004711"}},
      {"zh", "\u9A8C\u8BC1\u7801\u662F004711\u3002", "\u9A8C\u8BC1\u7801\u662Fling ling si qi yi yi\u3002", {"004711"}},
      {"zh", "\u623F\u95F4\u53F70123", "\u623F\u95F4\u53F7ling yi er san", {"0123"}},
      {"zh", "\u5BC6\u78010073", "\u5BC6\u7801ling ling qi san", {"0073"}},
      {"zh", "\u533A\u53F70086", "\u533A\u53F7ling ling ba liu", {"0086"}},
      {"en", "The code is 0815.", "The code is zero eight one five.", {"0815"}},
      {"en", "PIN 0073", "PIN zero zero seven three", {"0073"}},
      // Without a zero in front a number stays a number.
      {"de", "Das sind 15.", "Das sind fuenfzehn.", {"15"}},
      {"fr", "Chambre 107, au fond.", "Chambre cent sept, au fond.", {"107"}},
      {"zh", "\u5BC6\u7801\u662F0\u3002", "\u5BC6\u7801\u662Fling\u3002", {"0"}},
  };
  expectValuesKept(rows);
}

}  // namespace
}  // namespace oskeline
