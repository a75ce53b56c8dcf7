/*
 * Replaces one fixed German phrase in a span by its abbreviation, whether it is the whole span or
 * whole words at its start, middle or end. Matching runs on a lowered copy, while the words around
 * the phrase are taken from the typed text and keep their case.
 */
#include "libs/oskeline/src/itn/de/whitelist.h"

#include "libs/oskeline/src/lowered_text.h"
#include "libs/oskeline/src/text_routines.h"

namespace oskeline::itn::de::whitelist {

namespace {

// The phrases must be in lower case to match. "heißt" and "heisst" both stand here because
// lowering does not turn "ß" into "ss".
PairList buildGermanSpokenWhitelist(const void*) {
  return {{"zum beispiel", "z.B."}, {"das heißt", "d.h."}, {"das heisst", "d.h."},
          {"und so weiter", "usw."}, {"beziehungsweise", "bzw."}, {"doktor", "Dr."},
          {"professor", "Prof."}, {"mister", "Mr."}, {"miss", "Ms."},
          {"misses", "Mrs."}, {"nummer", "Nr."}};
}

// The span with the phrase found at [begin, end) of the lowered copy
// replaced by its written form. The cut goes through the typed offsets,
// since lowering may change a character's length ("ẞ", "İ").
std::string replaceGermanPhrase(std::string_view typed, const LoweredText& lowered, std::size_t begin,
                                std::size_t end, std::string_view written) {
  std::string out(typed.substr(0, lowered.typed_begin_of(begin)));
  out += ' ';
  out += written;
  const std::string_view after = typed.substr(lowered.typed_end_of(end));
  if (!after.empty()) {
    out += ' ';
    out += after;
  }
  return out;
}

}  // namespace

const Lazy<PairList> WHITELIST(buildGermanSpokenWhitelist);

RuleResult parse(std::string_view span) {
  const std::string_view typed = text_routines::trim(span);
  const LoweredText lowered = lower_keeping_offsets(typed);
  const std::string_view text = lowered.lowered;
  // All four positions are tried for one entry before the next: "doktor müller beziehungsweise"
  // becomes "doktor müller bzw.", as that entry stands before "doktor".
  for (const auto& [spoken, written] : WHITELIST.deref()) {
    if (text == spoken) return std::string(written);
    // The space check keeps "miss" from matching the start of "misses".
    if (text.size() > spoken.size() && text.starts_with(spoken) && text[spoken.size()] == ' ') {
      std::string out(written);
      out += ' ';
      out += text_routines::trim_start(typed.substr(lowered.typed_end_of(spoken.size())));
      return out;
    }
    const std::string inside = " " + std::string(spoken) + " ";
    if (const std::size_t found = text.find(inside); found != std::string_view::npos) {
      // The range takes in the spaces on both sides, and the helper puts one back on each.
      return replaceGermanPhrase(typed, lowered, found, found + inside.size(), written);
    }
    if (text.size() > spoken.size() && text.ends_with(spoken) && text[text.size() - spoken.size() - 1] == ' ') {
      return replaceGermanPhrase(typed, lowered, text.size() - spoken.size() - 1, text.size(), written);
    }
  }
  return std::nullopt;
}

}  // namespace oskeline::itn::de::whitelist
