// The rules the normalization functions reach, grouped per language and
// direction by rule class: plain structs of function pointers. The
// dispatchers own the orders, priorities and conditions; a rule set only
// says which function serves a class. `production_rules()` names the
// library's own rule modules; tests hand the dispatchers sets of their own.
// Immutable; any thread.
#pragma once

#include "libs/oskeline/src/rule.h"

#include <optional>

namespace oskeline {

// Reads number words as a value (the French number-and-word fallback).
using WordsToNumber = std::optional<__int128> (*)(std::string_view text);

// Spoken-to-written rules that take one span and give its written form:
// English, German, Spanish and French. A class a language lacks stays null
// and no chain names it.
struct SpokenRules {
  Rule custom_rules = nullptr;
  Rule whitelist = nullptr;
  Rule punctuation = nullptr;
  Rule word = nullptr;
  Rule time = nullptr;
  Rule date = nullptr;
  Rule money = nullptr;
  Rule measure = nullptr;
  Rule electronic = nullptr;
  Rule fraction = nullptr;
  Rule ordinal = nullptr;
  Rule decimal = nullptr;
  Rule cardinal = nullptr;
  Rule telephone = nullptr;
  Rule cardinal_aviation = nullptr;         // English
  WordsToNumber words_to_number = nullptr;  // French
};

// Spoken-to-written rewriters of Hindi, Japanese and Chinese; `cardinal` is
// the language's final numeral replacement.
struct RewriteRules {
  Rewriter whitelist = nullptr;
  Rewriter money = nullptr;
  Rewriter date = nullptr;
  Rewriter time = nullptr;
  Rewriter measure = nullptr;
  Rewriter fraction = nullptr;
  Rewriter ordinal = nullptr;
  Rewriter decimal = nullptr;
  Rewriter cardinal = nullptr;
  Rewriter telephone = nullptr;
  Rewriter address = nullptr;
};

// Written-to-spoken rules; `math`, `address`, `serial` and `word` are
// English only, `roman` all but Japanese.
struct WrittenRules {
  Rule whitelist = nullptr;
  Rule money = nullptr;
  Rule measure = nullptr;
  Rule date = nullptr;
  Rule time = nullptr;
  Rule electronic = nullptr;
  Rule telephone = nullptr;
  Rule ordinal = nullptr;
  Rule decimal = nullptr;
  Rule cardinal = nullptr;
  Rule math = nullptr;
  Rule roman = nullptr;
  Rule address = nullptr;
  Rule fraction = nullptr;
  Rule range = nullptr;
  Rule serial = nullptr;
  Rule word = nullptr;
};

struct RuleBook {
  SpokenRules spoken_en;
  SpokenRules spoken_de;
  SpokenRules spoken_es;
  SpokenRules spoken_fr;
  RewriteRules rewrite_hi;
  RewriteRules rewrite_ja;
  RewriteRules rewrite_zh;
  WrittenRules written_en;
  WrittenRules written_de;
  WrittenRules written_es;
  WrittenRules written_fr;
  WrittenRules written_hi;
  WrittenRules written_ja;
  WrittenRules written_zh;
};

// The library's rule modules.
const RuleBook& production_rules();

}  // namespace oskeline
