// English written e-mail and web addresses and how they are spoken:
// "jane.doe@example.com" is "jane dot doe at example dot com". The word sets
// are built once, on first use, and then only read; any thread.
#pragma once

#include "libs/oskeline/src/rule.h"

#include <string_view>
#include <unordered_set>

namespace oskeline::tn::en::electronic {

using WordSet = std::unordered_set<std::string_view>;

// Words spoken in capitals wherever they stand.
const WordSet& PROTOCOL_UPPER();
// Generic top-level domains.
const WordSet& GTLD();
// Two-letter country codes.
const WordSet& CCTLD();
// Brand words, in capitals inside a marked address.
const WordSet& BRAND();
// File extensions spoken in capitals.
const WordSet& EXT_UPPER();
// The vocabulary that run-together words of a marked address are split into.
const WordSet& WORDS();

// The spoken form when the whole text is one of the English written e-mail and web addresses, else nothing.
RuleResult parse(std::string_view text);

// The pieces of an address. `marked`: the address carries "@", a scheme or
// "www."; `tld`: the word is the last label of a host name.
RuleResult verbalize_email(std::string_view text);
std::string verbalize_host(std::string_view text, bool marked);
std::string verbalize_path(std::string_view text, bool marked);
std::string verbalize_part(std::string_view text, bool marked, bool tld);
std::string verbalize_word(std::string_view word, bool marked, bool tld);
// A host name (before any "/") of two or more non-empty labels, the last of
// two to four letters, a letter in some label before it.
bool is_domain(std::string_view text);

}  // namespace oskeline::tn::en::electronic
