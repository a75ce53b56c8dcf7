// Sentences through the sentence forms: every word of the input is either
// read or kept in its place, and a reading covers only its own words.
#include "libs/oskeline/src/fst/pipelines.h"
#include "libs/oskeline/src/normalize.h"

#include <gtest/gtest.h>

#include <string>

namespace oskeline {
namespace {

struct SentenceRow {
  const char* lang;
  std::string input;
  std::string spoken;
};

// The grammar path of a language.
std::optional<std::string> grammarReading(std::string_view lang, std::string_view text) {
  if (lang == "de") return fst::de::normalize(text);
  if (lang == "es") return fst::es::normalize(text);
  if (lang == "fr") return fst::fr::normalize(text);
  if (lang == "hi") return fst::hi::normalize(text);
  if (lang == "ja") return fst::ja::normalize(text);
  if (lang == "zh") return fst::zh::normalize(text);
  return fst::en::normalize(text);
}

TEST(SentenceReadings, AUnitThatIsAlsoAWordIsAUnitOnlyWhereNoWordFollowsOnBothPaths) {
  const SentenceRow rows[] = {
      {"en", "He was born in 1984 in Ohio.", "He was born in nineteen eighty four in Ohio."},
      {"en", "We arrived at 5 in the morning.", "We arrived at five in the morning."},
      {"en", "The 3 in 1 printer is cheap.", "The three in one printer is cheap."},
      {"en", "Please come in.", "Please come in."},
      // Written as a unit: at the end, before punctuation or another measure.
      {"en", "The shelf is 12 in.", "The shelf is twelve inches."},
      {"en", "Trim 2 in, then sand it.", "Trim two inches, then sand it."},
      {"en", "It is 6 ft 2 in.", "It is six feet two inches."},
      {"de", "Er lebt seit 2019 in M\u00FCnchen.", "Er lebt seit zweitausendneunzehn in M\u00FCnchen."},
      {"de", "Wir sind um 8 in Berlin.", "Wir sind um acht in Berlin."},
      {"de", "Das Display misst 7 in.", "Das Display misst sieben zoll."},
      {"es", "A las 5 mi hermano llega.", "A las cinco mi hermano llega."},
      {"es", "La pantalla mide 6 in.", "La pantalla mide seis pulgadas."},
      {"hi", "Kal 5 in logon ne kaha.", "Kal paanch in logon ne kaha."},
  };
  for (const SentenceRow& row : rows) {
    EXPECT_EQ(tn_normalize_sentence_lang(row.input, row.lang), row.spoken) << "rules, " << row.lang << ": " << row.input;
    EXPECT_EQ(grammarReading(row.lang, row.input), row.spoken) << "grammars, " << row.lang << ": " << row.input;
  }
}

TEST(SentenceReadings, WrittenToSpokenKeepsEveryWordAroundAReading) {
  const SentenceRow rows[] = {
      // A date reads only its own pieces; the words after it stay.
      {"de", "Wir treffen uns am 3. mai und dann gehen wir", "Wir treffen uns am dritter mai und dann gehen wir"},
      {"de", "Am 5. januar 2024 beginnt das Jahr.",
       "Am fuenfter januar zweitausendvierundzwanzig beginnt das Jahr."},
      {"fr", "Le 14 juillet est un jour férié", "Le quatorze juillet est un jour férié"},
      {"fr", "Le 1er mai 2024 tombe un mercredi", "Le premier mai deux mille vingt-quatre tombe un mercredi"},
      {"es", "El 5 de enero fue lunes y llovió mucho", "El cinco de enero fue lunes y llovió mucho"},
      {"es", "El 5 de enero de 2024, llovió", "El cinco de enero de dos mil veinticuatro, llovió"},
      {"hi", "15 August ko chhutti hai", "pandrah agast ko chhutti hai"},
      {"hi", "Hum 5 baje shaam milenge", "Hum paanch baje shaam milenge"},
      {"hi", "Meeting 5 baj kar 30 minat par hai", "Meeting paanch baj kar tees minat par hai"},
      // Text written without spaces is cut at its numbers.
      {"zh", "我们在2024年8月15日需要12个人。", "我们在er ling er si nian ba yue shi wu ri需要shi er个人。"},
      {"zh", "价格是¥12.34。", "价格是shi er yuan san jiao si fen。"},
      {"zh", "会议在14点30分开始", "会议在shi si dian san shi fen开始"},
      {"zh", "今年8月很热", "今年ba yue很热"},
      {"ja", "会議は14時30分です。", "会議はjuu yo ji san juppunです。"},
      {"ja", "今日は2024年8月15日です。", "今日はni sen ni juu yon nen hachi gatsu juu go nichiです。"},
      {"ja", "第3回の会議", "dai san回の会議"},
      // The written "Uhr" after a colon time is the time's own.
      {"de", "Wir kommen um 14:30 Uhr an", "Wir kommen um vierzehn uhr dreissig an"},
      {"de", "Um 7 Uhr geht es los", "Um sieben uhr geht es los"},
      // An address spells only itself, a telephone number reads only its
      // digits: the sentence keeps its words and its final full stop.
      {"de", "Schreib an info@firma.de bitte", "Schreib an i n f o at f i r m a punkt d e bitte"},
      {"ja", "\u5F7C\u306Fa-b@xy.jp\u3068\u8A00\u3063\u305F\u3002",
       "\u5F7C\u306Fa haifun b atto x y dotto j p\u3068\u8A00\u3063\u305F\u3002"},
      {"zh", "\u4ED6\u8BF4\u4E86www.a-b.cn\u3002", "\u4ED6\u8BF4\u4E86w w w dian a gang b dian c n\u3002"},
      {"de", "Schreib an info@firma.de.", "Schreib an i n f o at f i r m a punkt d e."},
      {"de", "Ruf 030 1234567 an.", "Ruf null drei null, eins zwei drei vier fuenf sechs sieben an."},
      {"de", "Ruf an: 030 1234567.", "Ruf an: null drei null, eins zwei drei vier fuenf sechs sieben."},
      // A text shaped like a telephone number is read as one; ranges stay ranges.
      {"en", "Call me at 555-1234 today", "Call me at five five five, one two three four today"},
      {"en", "The range is 5-10 km", "The range is five to ten kilometers"},
      {"en", "From 2000-2010 we grew", "From two thousand to twenty ten we grew"},
      {"en", "The 5th January was cold", "The fifth of january was cold"},
  };
  for (const SentenceRow& row : rows) {
    EXPECT_EQ(tn_normalize_sentence_lang(row.input, row.lang), row.spoken) << row.lang << ": " << row.input;
  }
}

TEST(SentenceReadings, ANumberGroupedInThousandsIsACardinalAndATelephoneNumberStaysOne) {
  const SentenceRow rows[] = {
      {"en", "There are 3 645 000 people.", "There are three million six hundred forty five thousand people."},
      {"en", "The city grew to 12 400 000 people.",
       "The city grew to twelve million four hundred thousand people."},
      {"en", "Call 555 1234 today.", "Call five five five, one two three four today."},
      {"de", "Die Stadt hat 3.645.000 Einwohner.",
       "Die Stadt hat drei millionen sechshundertfuenfundvierzigtausend Einwohner."},
      {"de", "Es kamen 1.250.000 Besucher.", "Es kamen eine million zweihundertfuenfzigtausend Besucher."},
      {"es", "Tiene 3.223.334 habitantes.",
       "Tiene tres millones doscientos veintitres mil trescientos treinta y cuatro habitantes."},
      {"es", "Madrid tiene 3 223 334 habitantes.",
       "Madrid tiene tres millones doscientos veintitres mil trescientos treinta y cuatro habitantes."},
      {"es", "Llama al 91 123 45 67.", "Llama al nueve uno, uno dos tres, cuatro cinco, seis siete."},
      {"fr", "La ville compte 2 165 423 habitants.",
       "La ville compte deux millions cent soixante-cinq mille quatre cent vingt-trois habitants."},
      {"fr", "Appelez le 01 23 45 67 89.", "Appelez le zero un, deux trois, quatre cinq, six sept, huit neuf."},
  };
  for (const SentenceRow& row : rows) {
    EXPECT_EQ(tn_normalize_sentence_lang(row.input, row.lang), row.spoken) << row.lang << ": " << row.input;
  }
  EXPECT_EQ(tn_normalize_lang("3.645.000", "de"), "drei millionen sechshundertfuenfundvierzigtausend");
  EXPECT_EQ(tn_normalize_lang("2 165 423", "fr"), "deux millions cent soixante-cinq mille quatre cent vingt-trois");
}

TEST(SentenceReadings, AReadingNeitherTakesNorGluesTheMarksAndDigitsAroundIt) {
  const SentenceRow rows[] = {
      // The sentence's commas and final full stop stay the sentence's.
      {"en", "from Tuesday, 14 March 2023 to Friday, March 17, 2023.",
       "from Tuesday, the fourteenth of march twenty twenty three to Friday, march seventeenth, twenty twenty "
       "three."},
      {"en", "It costs $5.", "It costs five dollars."},
      {"en", "She paid $12.50, then left.", "She paid twelve dollars fifty cents, then left."},
      {"en", "We meet at 5 p.m.", "We meet at five PM."},
      {"en", "We meet at 5 p.m. today.", "We meet at five PM today."},
      {"de", "Wir brauchen 500 g Mehl, 250 ml Milch und 2 Eier.",
       "Wir brauchen fuenfhundert gramm Mehl, zweihundertfuenfzig milliliter Milch und zwei Eier."},
      {"es", "Compra 2 kg de harina, 500 g de azucar.",
       "Compra dos kilogramos de harina, quinientos gramos de azucar."},
      // A score is no clock time: no digit of it is dropped.
      {"de", "Bayern gewann 3:0.", "Bayern gewann 3:0."},
      {"de", "Wir treffen uns um 9:05 Uhr.", "Wir treffen uns um neun uhr fuenf."},
      // Two readings cut from a text without spaces stay apart.
      {"zh", "8\u670832", "ba yue san shi er"},
  };
  for (const SentenceRow& row : rows) {
    EXPECT_EQ(tn_normalize_sentence_lang(row.input, row.lang), row.spoken) << row.lang << ": " << row.input;
  }
}

TEST(SentenceReadings, SpokenToWrittenKeepsTheWordsBeforeAnAddressAndReadsNumbersAListenerAccepts) {
  const std::pair<std::string, std::string> rows[] = {
      {"send it to john dot smith at example dot com and then call",
       "send it to john.smith@example.com and then call"},
      {"please visit example dot com today", "please visit example.com today"},
      {"call j doe at example dot com", "call jdoe@example.com"},
      {"my name is john two at example dot com", "my name is john2@example.com"},
      // Words that form no one number are numbers of their own, or a year.
      {"in twenty twenty we hired fifteen hundred thousand people", "in 2020 we hired 1500 thousand people"},
      {"they sold twenty twenty tickets", "they sold 2020 tickets"},
      {"we have twenty one people and one twenty", "we have 21 people and 01:20"},
      {"codes one two three and nine", "codes 123 and 9"},
  };
  for (const auto& [spoken, written] : rows) EXPECT_EQ(normalize_sentence(spoken), written) << spoken;
  EXPECT_EQ(normalize("twenty twenty"), "2020");
  EXPECT_EQ(normalize("fifteen hundred thousand"), "1500 thousand");
}

}  // namespace
}  // namespace oskeline
