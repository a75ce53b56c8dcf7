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
      // A code's hyphen is no minus.
      {"de", "Das Modell KX-350 ist neu.", "Das Modell KX-350 ist neu.", {"350"}},
      {"ja", "KX-350", "KX-350", {"350"}},
      {"ja", "\u578B\u756AAB-12\u3067\u3059", "\u578B\u756AAB-12\u3067\u3059", {"12"}},
      {"ja", "COVID-19\u306E\u5BFE\u7B56", "COVID-19\u306E\u5BFE\u7B56", {"19"}},
      {"zh", "KX-350", "KX-350", {"350"}},
      {"zh", "\u578B\u53F7KX-350\u5F88\u597D", "\u578B\u53F7KX-350\u5F88\u597D", {"350"}},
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
       "\u4E0B\u5348san dian ban\u5F00\u4F1A\uFF0Cba dian zheng\u5230", {"3", "8"}},
  };
  expectValuesKept(rows);
}

}  // namespace
}  // namespace oskeline
