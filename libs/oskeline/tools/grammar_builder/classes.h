// The classes of each language's grammars: how the classify grammar reads a
// class's written forms into a token, and how the verbalize grammar speaks
// the token. Each class is built from the records, word tables and number
// words of the language's written-to-spoken rule for it, and its spoken
// texts are the rule's own answers for the values it enumerates; larger
// numbers are spoken with the number words of numbers.h.
#pragma once

#include "libs/oskeline/tools/grammar_builder/numbers.h"
#include "libs/oskeline/tools/grammar_builder/scaffold.h"

#include <array>
#include <string_view>
#include <vector>

namespace oskeline::grammar_builder {

struct ClassGrammar {
  ClassReading classify;
  Part verbalize;  // empty when the class writes name tokens only
};

// The classes of German, Spanish, French, Hindi, Japanese and Chinese in the
// order their sentence forms try them: whitelist, money, measure, date,
// time, electronic, telephone, ordinal, decimal, cardinal.
std::vector<ClassGrammar> writtenClasses(Language language);
// English: whitelist, money, measure, date, time, fraction, telephone,
// ordinal, decimal, cardinal.
std::vector<ClassGrammar> englishClasses();

// A telephone number as the shared telephone rule reads it, written as its
// digit groups joined by "-" (a leading "+" kept); a number grouped in
// thousands by one of `thousandsMarks` is none.
Part telephoneNumberPart(std::u32string_view thousandsMarks);
// The "minutes" field after a clock's colon: two digits ("3:0" is no time).
Part clockMinutesPart();
// A score, fields "home" and "away": one or two digits, a colon, one digit.
Part colonScorePart();

// "#Sommer2024" as electronic_rules::read_hashtag reads it: `word`, the
// letters as written, the digits as a number or, after a zero, one by one.
ClassGrammar hashtagClass(Language language, std::string_view word, const std::array<std::string_view, 10>& digits,
                          int order);

}  // namespace oskeline::grammar_builder
