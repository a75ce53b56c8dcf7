// Sentences through the sentence forms: every word of the input is either
// read or kept in its place, and a reading covers only its own words.
#include "libs/oskeline/oskeline.h"
#include "libs/oskeline/src/fst/grammar_reading_test_support.h"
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
    EXPECT_EQ(fst::grammarReading(row.lang, row.input), row.spoken) << "grammars, " << row.lang << ": " << row.input;
  }
}

TEST(SentenceReadings, WrittenToSpokenKeepsEveryWordAroundAReading) {
  const SentenceRow rows[] = {
      // A date reads only its own pieces; the words after it stay.
      {"de", "Wir treffen uns am 3. mai und dann gehen wir", "Wir treffen uns am dritten mai und dann gehen wir"},
      {"de", "Am 5. januar 2024 beginnt das Jahr.",
       "Am fuenften januar zweitausendvierundzwanzig beginnt das Jahr."},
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
      {"de", "Schreib an info@firma.de bitte", "Schreib an info at firma punkt d e bitte"},
      {"ja", "\u5F7C\u306Fa-b@xy.jp\u3068\u8A00\u3063\u305F\u3002",
       "\u5F7C\u306Fa haifun b atto x y dotto j p\u3068\u8A00\u3063\u305F\u3002"},
      {"zh", "\u4ED6\u8BF4\u4E86www.a-b.cn\u3002", "\u4ED6\u8BF4\u4E86w w w dian a gang b dian c n\u3002"},
      {"de", "Schreib an info@firma.de.", "Schreib an info at firma punkt d e."},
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

TEST(SentenceReadings, BothPathsReadANumberGroupedInThousandsAsACardinal) {
  const SentenceRow rows[] = {
      {"es", "Tiene 3.223.334 habitantes.",
       "Tiene tres millones doscientos veintitres mil trescientos treinta y cuatro habitantes."},
      {"es", "Se vendieron 1 250 000 entradas.",
       "Se vendieron un millon doscientos cincuenta mil entradas."},
      {"fr", "La ville compte 2 165 423 habitants.",
       "La ville compte deux millions cent soixante-cinq mille quatre cent vingt-trois habitants."},
      {"fr", "Il y avait 1.500.000 spectateurs.", "Il y avait un million cinq cent mille spectateurs."},
      {"de", "Die Stadt hat 3.645.000 Einwohner.",
       "Die Stadt hat drei millionen sechshundertfuenfundvierzigtausend Einwohner."},
      {"de", "Es kamen 1.250.000 Besucher.", "Es kamen eine million zweihundertfuenfzigtausend Besucher."},
      {"en", "There are 3 645 000 people.", "There are three million six hundred forty five thousand people."},
      {"en", "The city grew to 12 400 000 people.",
       "The city grew to twelve million four hundred thousand people."},
      {"hi", "Shahar mein 1.250.000 log hain.", "Shahar mein baarah lakh pachaas hazaar log hain."},
      // Groups that are not thousands stay a telephone number.
      {"en", "Call 555 1234 today.", "Call five five five, one two three four today."},
      {"de", "Ruf 030 1234567 an.", "Ruf null drei null, eins zwei drei vier fuenf sechs sieben an."},
      {"fr", "Appelez le 01 23 45 67 89.", "Appelez le zero un, deux trois, quatre cinq, six sept, huit neuf."},
  };
  for (const SentenceRow& row : rows) {
    EXPECT_EQ(tn_normalize_sentence_lang(row.input, row.lang), row.spoken)
        << "rules, " << row.lang << ": " << row.input;
    EXPECT_EQ(fst::grammarReading(row.lang, row.input), row.spoken) << "grammars, " << row.lang << ": " << row.input;
  }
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
      {"de", "Bayern gewann 3:0.", "Bayern gewann drei zu null."},
      {"de", "Wir treffen uns um 9:05 Uhr.", "Wir treffen uns um neun uhr fuenf."},
      // Two readings cut from a text without spaces stay apart.
      {"zh", "8\u670832", "ba yue san shi er"},
  };
  for (const SentenceRow& row : rows) {
    EXPECT_EQ(tn_normalize_sentence_lang(row.input, row.lang), row.spoken) << row.lang << ": " << row.input;
  }
}

TEST(SentenceReadings, CountersUnitsAndAbbreviationsAreReadAsAListenerSaysThem) {
  const SentenceRow rows[] = {
      // A duration is no clock time; counters take their own forms.
      {"ja", "3\u6642\u9593\u304B\u304B\u308A\u307E\u3059\u3002", "san jikan\u304B\u304B\u308A\u307E\u3059\u3002"},
      {"ja", "9\u6642\u9593\u30684\u6642\u9593", "ku jikan\u3068yo jikan"},
      {"ja", "24\u6642\u9593\u55B6\u696D", "ni juu yo jikan\u55B6\u696D"},
      {"ja", "\u4F1A\u8B70\u306F3\u6642\u306B", "\u4F1A\u8B70\u306Fsan ji\u306B"},
      {"ja", "2\u4EBA\u3067\u884C\u304F", "futari\u3067\u884C\u304F"},
      {"ja", "1\u4EBA\u30684\u4EBA", "hitori\u3068yo nin"},
      {"ja", "3\u4EBA\u304C\u6765\u305F", "san nin\u304C\u6765\u305F"},
      // Measures written without a space, and the days of a month.
      {"ja", "500g\u306E\u7802\u7CD6", "go hyaku guramu\u306E\u7802\u7CD6"},
      {"ja", "\u8EAB\u9577\u306F1.85m\u3067\u3059\u3002",
       "\u8EAB\u9577\u306Fichi ten hachi go meetoru\u3067\u3059\u3002"},
      {"ja", "1990s\u3067\u3059\u3002", "sen kyuu hyaku kyuu juu nen dai\u3067\u3059\u3002"},
      {"ja", "5\u67081\u65E5\u3067\u3059\u3002", "go gatsu tsuitachi\u3067\u3059\u3002"},
      {"ja", "4\u67081\u65E5\u30689\u670820\u65E5", "shi gatsu tsuitachi\u3068ku gatsu hatsuka"},
      // Two things counted are "liang"; a month or a larger number is not.
      {"zh", "\u6211\u67092\u4E2A\u82F9\u679C", "\u6211\u6709liang\u4E2A\u82F9\u679C"},
      {"zh", "2\u53EA\u732B", "liang\u53EA\u732B"},
      {"zh", "\u4ED6\u4E70\u4E862\u672C\u4E66\u548C12\u4E2A\u82F9\u679C",
       "\u4ED6\u4E70\u4E86liang\u672C\u4E66\u548Cshi er\u4E2A\u82F9\u679C"},
      {"zh", "2\u6708\u5F88\u51B7", "er yue\u5F88\u51B7"},
      {"zh", "500g\u7684\u7CD6", "wu bai ke\u7684\u7CD6"},
      {"zh", "\u7B2C2\u4E2A", "di er\u4E2A"},
      // Past a hundred the count's last word still takes the counter's form.
      {"ja", "104\u4EBA", "hyaku yo nin"},
      {"ja", "1004\u4EBA\u304C\u6765\u305F", "sen yo nin\u304C\u6765\u305F"},
      {"ja", "107\u6642\u9593\u304B\u304B\u308B", "hyaku shichi jikan\u304B\u304B\u308B"},
      {"ja", "\u7D0410009\u6642\u9593", "\u7D04ichi man ku jikan"},
      {"ja", "250\u4EBA", "ni hyaku go juu nin"},
      // Two readings cut from a text without spaces stay apart.
      {"zh", "8\u670832", "ba yue san shi er"},
      {"zh", "\u4ECA\u5E748\u670832\u4E2A\u4EBA\u6765\u4E86", "\u4ECA\u5E74ba yue san shi er\u4E2A\u4EBA\u6765\u4E86"},
      {"en", "It took 2 hrs 15 mins.", "It took two hours fifteen minutes."},
      {"en", "Wait 30 secs.", "Wait thirty seconds."},
  };
  for (const SentenceRow& row : rows) {
    EXPECT_EQ(tn_normalize_sentence_lang(row.input, row.lang), row.spoken)
        << "rules, " << row.lang << ": " << row.input;
    EXPECT_EQ(fst::grammarReading(row.lang, row.input), row.spoken) << "grammars, " << row.lang << ": " << row.input;
  }
  // An abbreviation read by its neighbours and a Roman numeral by the word before it.
  const SentenceRow byNeighbours[] = {
      // After a name "St" is the street; before one it is the saint.
      {"en", "Elm St.", "Elm Street."},
      {"en", "Meet me on Main St at noon.", "Meet me on Main Street at noon."},
      {"en", "Take Baker St to St. Paul's Cathedral.", "Take Baker Street to saint Paul's Cathedral."},
      {"en", "Visit St. Louis today.", "Visit saint Louis today."},
      // The abbreviation's full stop goes with it where the sentence goes on.
      {"en", "He lives at 12 Elm St. now.", "He lives at twelve Elm Street now."},
      {"en", "Turn onto Elm St. and stop.", "Turn onto Elm Street and stop."},
      // "Dr" after a name is the drive, before one the doctor.
      {"en", "He lives on Sunset Dr.", "He lives on Sunset Drive."},
      {"en", "Dr. Smith lives on Mulholland Dr.", "doctor Smith lives on Mulholland Drive."},
      {"en", "The office is on Oak Dr. near the bank.", "The office is on Oak Drive near the bank."},
      {"en", "Ask Dr Jones.", "Ask doctor Jones."},
      // A numeral after a word that numbers is a cardinal, after a name an ordinal.
      {"en", "World War II ended in 1945.", "World War two ended in nineteen forty five."},
      {"en", "The project is in Phase III.", "The project is in Phase three."},
      {"en", "Henry VIII had six wives.", "Henry the eighth had six wives."},
  };
  for (const SentenceRow& row : byNeighbours) {
    EXPECT_EQ(tn_normalize_sentence_lang(row.input, row.lang), row.spoken) << "rules, " << row.lang << ": " << row.input;
    EXPECT_EQ(fst::grammarReading(row.lang, row.input), row.spoken) << "grammars, " << row.lang << ": " << row.input;
  }
  // Spoken digits of a telephone number keep their groups and the words before them.
  const std::pair<std::string, std::string> spoken[] = {
      {"call me at five five five one two three four", "call me at 555-1234"},
      {"my number is eight six seven five three zero nine", "my number is 867-5309"},
      {"dial five five five one two one two now", "dial 555-1212 now"},
      {"codes one two three and nine", "codes 123 and 9"},
  };
  for (const auto& [words, written] : spoken) EXPECT_EQ(normalize_sentence(words), written) << words;
}

TEST(SentenceReadings, NoDigitOrWordIsLostAroundAScoreARangeOrAnAnd) {
  // A colon before one digit is a score on both paths; two digits of minutes stay a clock time.
  const SentenceRow scores[] = {
      {"de", "Bayern gewann 3:0.", "Bayern gewann drei zu null."},
      {"de", "Es stand 2:1 nach der Pause.", "Es stand zwei zu eins nach der Pause."},
      {"de", "Das Spiel endete 10:3.", "Das Spiel endete zehn zu drei."},
      {"de", "Wir treffen uns um 9:05 Uhr.", "Wir treffen uns um neun uhr fuenf."},
      {"de", "Um 14:30 geht es los.", "Um vierzehn uhr dreissig geht es los."},
      {"en", "The Lakers won 3:0.", "The Lakers won three to zero."},
      {"en", "It ended 2:1 after extra time.", "It ended two to one after extra time."},
      {"en", "At half time it was 10:3 to us.", "At half time it was ten to three to us."},
      {"en", "We meet at 3:05 today.", "We meet at three oh five today."},
      {"en", "The train leaves at 7:45 pm.", "The train leaves at seven forty five PM."},
  };
  for (const SentenceRow& row : scores) {
    EXPECT_EQ(tn_normalize_sentence_lang(row.input, row.lang), row.spoken) << "rules: " << row.input;
    EXPECT_EQ(fst::grammarReading(row.lang, row.input), row.spoken) << "grammars: " << row.input;
  }
  const std::pair<std::string, std::string> spoken[] = {
      // Numbers that count what follows are a range, not minutes to an hour.
      {"two to three days", "2 to 3 days"},
      {"five to ten people came", "5 to 10 people came"},
      {"it is ten to three now", "it is 02:50 now"},
      {"it is ten to three", "it is 02:50"},
      {"meet at ten to nine p m today", "meet at 08:50 p.m. today"},
      // An "and" next to a number is the sentence's.
      {"nineteen ninety nine and ships", "1999 and ships"},
      {"twelve kilograms of flour and three liters", "12 kg of flour and 3 l"},
      {"he was born in nineteen ninety nine and she in two thousand", "he was born in 1999 and she in 2000"},
      {"one hundred and five people", "105 people"},
  };
  for (const auto& [words, written] : spoken) EXPECT_EQ(normalize_sentence(words), written) << words;
}

// "X to Y" is the clock's only where nothing makes it a score, a vote or a
// range; a code spoken with its zeros keeps them.
TEST(SentenceReadings, SpokenXToYIsATimeOnlyInATimesContextAndACodeKeepsItsZeros) {
  const std::pair<std::string, std::string> rows[] = {
      // A score, a vote, a range.
      {"they won four to two", "they won 4 to 2"},
      {"we beat them three to one", "we beat them 3 to 1"},
      {"the vote was six to three", "the vote was 6 to 3"},
      {"the senate voted fifty to forty", "the senate voted 50 to 40"},
      {"from eight to four", "from 8 to 4"},
      {"the shop is open from nine to five", "the shop is open from 9 to 5"},
      {"somewhere between two to three", "somewhere between 2 to 3"},
      // Times that are times.
      {"ten to six", "05:50"},
      {"at five to nine", "at 08:55"},
      {"it is ten to three", "it is 02:50"},
      {"they won at ten to six", "they won at 05:50"},
      {"quarter to five", "04:45"},
      {"a quarter to five", "a 04:45"},
      // Codes.
      {"zero zero seven one", "0071"},
      {"the code is zero zero seven one", "the code is 0071"},
      {"dial zero zero four nine", "dial 0049"},
      {"zero", "zero"},
      {"oh seven", "7"},
  };
  for (const auto& [words, written] : rows) {
    char* reading = oskeline_normalize_sentence(words.c_str());
    EXPECT_STREQ(reading, written.c_str()) << words;
    oskeline_free_string(reading);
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
