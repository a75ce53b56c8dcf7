// The seventeen functions of oskeline.h, compiled only into liboskeline.so:
// each reads its arguments at the border, calls the library and hands its
// result out through the border's helpers.
#include "libs/oskeline/oskeline.h"

#include "libs/oskeline/c/boundary.h"
#include "libs/oskeline/src/custom_rules.h"
#include "libs/oskeline/src/fst/pipelines.h"
#include "libs/oskeline/src/normalize.h"

#include <cstdlib>
#include <utility>

namespace {

using oskeline::c_boundary::guarded;
using oskeline::c_boundary::guarded_effect;
using oskeline::c_boundary::guarded_text;
using oskeline::c_boundary::read_text;

// Both the read and the operation run inside guarded_text's callable, so neither happens outside
// the guard. A text that cannot be read ends the call before the operation starts, and an
// operation that returns nullopt leaves by the same path.
template <typename Operation>
char* withText(const char* input, Operation operation) {
  // The spelled-out return type lets one lambda return nullopt as well as whatever the operation
  // gives, a plain string or an optional one. It also makes the result an owned string before the
  // local text goes out of scope.
  return guarded_text([&]() -> std::optional<std::string> {
    const auto text = read_text(input);
    if (!text) return std::nullopt;
    return operation(*text);
  });
}

// The input is read before the language code.
template <typename Operation>
char* withTextAndLanguage(const char* input, const char* lang, Operation operation) {
  return guarded_text([&]() -> std::optional<std::string> {
    const auto text = read_text(input);
    if (!text) return std::nullopt;
    const auto code = read_text(lang);
    // A language code that cannot be read ends the call as an unreadable input does, so the caller
    // cannot tell the two apart.
    if (!code) return std::nullopt;
    return operation(*text, *code);
  });
}

// Exactly the seven two-letter codes, compared as bytes; nothing is loaded
// for any other.
std::optional<std::string> grammarNormalize(std::string_view text, std::string_view code) {
  using Pipeline = std::optional<std::string> (*)(std::string_view);
  static constexpr std::pair<std::string_view, Pipeline> kPipelines[] = {
      {"en", oskeline::fst::en::normalize}, {"zh", oskeline::fst::zh::normalize},
      {"ja", oskeline::fst::ja::normalize}, {"fr", oskeline::fst::fr::normalize},
      {"es", oskeline::fst::es::normalize}, {"de", oskeline::fst::de::normalize},
      {"hi", oskeline::fst::hi::normalize}};
  // Longer codes are not cut down to their first two letters: "en-US" has five bytes and gives
  // nullopt, as does an empty code.
  if (code.size() != 2) return std::nullopt;
  // The match is case-sensitive, so "EN" passes the length check, equals no entry and falls
  // through to nullopt.
  for (const auto& [name, pipeline] : kPipelines) {
    if (code == name) return pipeline(text);
  }
  return std::nullopt;
}

}  // namespace

extern "C" {

char* oskeline_normalize(const char* input) {
  return withText(input, [](std::string_view text) { return oskeline::normalize(text); });
}

char* oskeline_normalize_with_options(const char* input, int aviation, int keep_second_word) {
  return withText(input, [&](std::string_view text) {
    // No span is set on this path, unlike the sentence variant, which fills max_span in each case.
    // Any nonzero int switches a flag on, so -1 counts as true just as 1 does.
    return oskeline::normalize_with_options(
        text, {.max_span = std::nullopt, .aviation = aviation != 0, .keep_second_word = keep_second_word != 0});
  });
}

char* oskeline_normalize_sentence(const char* input) {
  return withText(input, [](std::string_view text) { return oskeline::normalize_sentence(text); });
}

char* oskeline_normalize_sentence_with_options(const char* input, int aviation, uint32_t max_span,
                                               int keep_second_word) {
  return withText(input, [&](std::string_view text) {
    // A max_span of 0 selects kDefaultMaxSpan, so a span of zero cannot be requested here; 5 is
    // passed on as 5.
    return oskeline::normalize_sentence_with_options(
        text, {.max_span = max_span == 0 ? oskeline::kDefaultMaxSpan : std::size_t{max_span},
               .aviation = aviation != 0,
               .keep_second_word = keep_second_word != 0});
  });
}

char* oskeline_tn_normalize(const char* input) {
  return withText(input, [](std::string_view text) { return oskeline::tn_normalize(text); });
}

char* oskeline_tn_normalize_lang(const char* input, const char* lang) {
  return withTextAndLanguage(input, lang, [](std::string_view text, std::string_view code) {
    return oskeline::tn_normalize_lang(text, code);
  });
}

char* oskeline_tn_normalize_sentence(const char* input) {
  return withText(input, [](std::string_view text) {
    // Same library call as the variant taking max_span, with the default filled in.
    return oskeline::tn_normalize_sentence_with_max_span(text, oskeline::kDefaultMaxSpan);
  });
}

char* oskeline_tn_normalize_sentence_lang(const char* input, const char* lang) {
  return withTextAndLanguage(input, lang, [](std::string_view text, std::string_view code) {
    return oskeline::tn_normalize_sentence_with_max_span_lang(text, code, oskeline::kDefaultMaxSpan);
  });
}

char* oskeline_tn_normalize_sentence_with_max_span(const char* input, uint32_t max_span) {
  // Here 0 is handed on unchanged; it does not stand for the default as it does in
  // oskeline_normalize_sentence_with_options.
  return withText(
      input, [&](std::string_view text) { return oskeline::tn_normalize_sentence_with_max_span(text, max_span); });
}

char* oskeline_tn_normalize_sentence_with_max_span_lang(const char* input, const char* lang, uint32_t max_span) {
  return withTextAndLanguage(input, lang, [&](std::string_view text, std::string_view code) {
    return oskeline::tn_normalize_sentence_with_max_span_lang(text, code, max_span);
  });
}

char* oskeline_tn_fst(const char* input, const char* lang) {
  // grammarNormalize serves as the operation itself, so its nullopt for an unsupported code
  // reaches guarded_text exactly as a failed read would.
  return withTextAndLanguage(input, lang, grammarNormalize);
}

void oskeline_add_rule(const char* spoken, const char* written) {
  guarded_effect([&] {
    const auto spokenText = read_text(spoken);
    if (!spokenText) return;
    // Both texts are read before add_rule is called, so a rule with one unreadable side changes
    // nothing. The function returns void, and the caller gets no sign of it.
    const auto writtenText = read_text(written);
    if (!writtenText) return;
    oskeline::custom_rules::add_rule(*spokenText, *writtenText);
  });
}

bool oskeline_remove_rule(const char* spoken) {
  return guarded(false, [&] {
    const auto text = read_text(spoken);
    // False covers two cases: the text could not be read, in which case remove_rule is not called,
    // or remove_rule itself returned false.
    return text && oskeline::custom_rules::remove_rule(*text);
  });
}

void oskeline_clear_rules(void) {
  guarded_effect([] { oskeline::custom_rules::clear_rules(); });
}

size_t oskeline_rule_count(void) {
  return guarded(std::size_t{0}, [] { return oskeline::custom_rules::rule_count(); });
}

// Accepts null, which std::free ignores. The pointer from oskeline_version must not be passed
// here, since it refers to static storage.
void oskeline_free_string(char* s) { std::free(s); }

const char* oskeline_version(void) {
  // Static storage keeps the returned pointer valid after the call and the same on each call; the
  // caller does not own it.
  static const char kVersion[] = "0.3.0";
  return kVersion;
}

}  // extern "C"
