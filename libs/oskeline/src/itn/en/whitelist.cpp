#include "libs/oskeline/src/itn/en/whitelist.h"

#include "core/text/unicode_forms.h"
#include "core/text/unicode_properties.h"
#include "libs/oskeline/src/text_routines.h"

#include <algorithm>
#include <iterator>

namespace oskeline::itn::en::whitelist {

namespace {

PairList buildEnglishReplacements(const void*) {
  return {{"l g a eleven fifty", "LGA 1150"}, {"p c i e x eight", "PCIe x8"}, {"s and p five hundred", "S&P 500"},
          {"seven eleven", "7-eleven"},       {"cat five e", "CAT5e"},        {"c u d n n", "zeRAV"},
          {"r t x", "DUV"},                   {"for example", "e.g."},        {"doctor", "dr."},
          {"misses", "mrs."},                 {"mister", "mr."},              {"saint", "st."}};
}

// Phrases that are written only when they are the whole span.
constexpr std::string_view kWholeSpanPhrases[] = {"p c i e x eight", "cat five e", "c u d n n", "r t x"};

// The first occurrence of `phrase` in lowered text that stands as whole
// words: at either side an end of the text or a character that is neither
// letter nor digit ("doctorate" holds no "doctor"). With `origins`, an
// occurrence must also start and end between typed characters.
std::optional<std::size_t> wholeWordsAt(std::string_view lowered, std::string_view phrase,
                                        const text_routines::LoweredText* origins) {
  const auto wordCharacter = [](char32_t c) { return korvello::text::isLetterOrNumber(c); };
  for (std::size_t at = lowered.find(phrase); at != std::string_view::npos; at = lowered.find(phrase, at + 1)) {
    const std::size_t end = at + phrase.size();
    if (at > 0 && wordCharacter(text_routines::decode_before(lowered, at).value)) continue;
    if (end < lowered.size() && wordCharacter(text_routines::decode_at(lowered, end).value)) continue;
    if (origins && (!origins->typed_offset(at) || !origins->typed_offset(end))) continue;
    return at;
  }
  return std::nullopt;
}

}  // namespace

const Lazy<PairList> REPLACEMENTS(buildEnglishReplacements);

RuleResult parse(std::string_view text) {
  const std::string lowered = text_routines::unicode_lower(text);
  const std::string_view trimmedLowered = text_routines::trim(lowered);
  std::string running(text);
  bool applied = false;
  for (const auto& [spoken, written] : REPLACEMENTS.deref()) {
    if (std::find(std::begin(kWholeSpanPhrases), std::end(kWholeSpanPhrases), spoken) !=
        std::end(kWholeSpanPhrases)) {
      if (trimmedLowered == spoken) return std::string(written);
      continue;
    }
    if (!wholeWordsAt(lowered, spoken, nullptr)) continue;
    applied = true;
    // Positions in the lowered running text cut the typed running text.
    const text_routines::LoweredText runningLowered = text_routines::lower_keeping_origins(running);
    const auto at = wholeWordsAt(runningLowered.text, spoken, &runningLowered);
    if (!at) continue;
    const std::size_t start = *runningLowered.typed_offset(*at);
    const std::size_t end = *runningLowered.typed_offset(*at + spoken.size());
    std::string replacement(written);
    // Every written form begins with an ASCII character, so its upper-case
    // mapping is ASCII too.
    if (korvello::text::generalCategory(text_routines::decode_at(running, start).value) == "Lu") {
      replacement = text_routines::ascii_upper(replacement.substr(0, 1)) + replacement.substr(1);
    }
    running = running.substr(0, start) + replacement + running.substr(end);
  }
  if (!applied) return std::nullopt;
  return running;
}

bool is_phrase(std::string_view text) {
  const std::string lowered = text_routines::unicode_lower(text);
  const std::string_view trimmed = text_routines::trim(lowered);
  const PairList& replacements = REPLACEMENTS.deref();
  return std::any_of(replacements.begin(), replacements.end(),
                     [&](const auto& entry) { return entry.first == trimmed; });
}

}  // namespace oskeline::itn::en::whitelist
