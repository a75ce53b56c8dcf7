// What a text must hold before a written-to-spoken rule of a class can read
// it: most classes read numbers, and no text without an ASCII digit is one
// of theirs; and a plain number (a cardinal, decimal, ordinal, time, measure or
// a telephone number without letters) never begins with an ASCII letter, a
// kana or a Han character other than the ordinal mark "第"; a version may
// begin with its letter or word ("v2.4.1", "Version 1.2").
// The sentence forms test a span once and skip the classes its gates shut.
// Pure; any thread.
#pragma once

#include <string_view>

namespace oskeline {

enum class WrittenGate {
  none,     // any text
  digit,    // an ASCII digit
  numeral,  // an ASCII digit, and no letter first
  // A numeral, or a version after its letter or word ("v2.4.1",
  // "Version 1.2").
  version,
};

struct WrittenGates {
  bool digit = false;
  bool letter_first = false;
  bool version_lead = false;
  bool admits(WrittenGate gate) const {
    switch (gate) {
      case WrittenGate::none: return true;
      case WrittenGate::digit: return digit;
      case WrittenGate::numeral: return digit && !letter_first;
      case WrittenGate::version: return digit && (!letter_first || version_lead);
    }
    return true;
  }
};

WrittenGates written_gates_of(std::string_view text);

}  // namespace oskeline
