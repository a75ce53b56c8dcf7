/*
 * Parses configuration text strictly and supplies tuning values from it. Each switch at the end
 * takes the same path: look up a variable, parse the whole text, and use a fixed default when the
 * variable is unset, empty or malformed. A bad setting is therefore silent and never yields a
 * partly read number. The vocabulary-size tiers are a plain lookup that does not involve the
 * environment.
 */
#include "libs/sondrel/vocabulary/context_biasing_constants.h"

#include <locale.h>

#include <cctype>
#include <charconv>
#include <cstdlib>
#include <string>

namespace sondrel {
namespace {

std::optional<std::string_view> biasingEnvironment(const char* name) {
  const char* value = std::getenv(name);
  // A variable set to nothing counts as unset, so both cases end in the switch's default.
  if (value == nullptr || value[0] == '\0') return std::nullopt;
  // The view points into the environment's own storage; parse it before the variable is changed or
  // removed.
  return std::string_view(value);
}

locale_t biasingCLocale() {
  // Created on first use and kept for the life of the process, so it is not freed.
  static const locale_t locale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return locale;
}

}  // namespace

std::optional<std::int64_t> parseStrictInteger(std::string_view text) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  // Needed even though from_chars checks digits: after the sign is stripped, "+-5" leaves "-5",
  // which from_chars would accept.
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // Read with the sign so that the most negative value fits.
  const std::string signedDigits = (negative ? "-" : "") + std::string(digits);
  std::int64_t value = 0;
  // from_chars takes a minus but not a plus, so "+2" arrives here as "2". A value beyond 64 bits
  // sets the error.
  const auto [end, error] = std::from_chars(signedDigits.data(), signedDigits.data() + signedDigits.size(), value);
  if (error != std::errc() || end != signedDigits.data() + signedDigits.size()) return std::nullopt;
  return value;
}

std::optional<float> parseStrictFloat(std::string_view text) {
  // strtof_l skips leading white space by itself, so it has to be refused before the call.
  if (text.empty() || std::isspace(static_cast<unsigned char>(text.front()))) return std::nullopt;
  const std::string copy(text);
  char* end = nullptr;
  // The fixed locale keeps '.' as the decimal point whatever locale the process has set.
  const float value = ::strtof_l(copy.c_str(), &end, biasingCLocale());
  if (end == copy.c_str() || end != copy.c_str() + copy.size()) return std::nullopt;
  return value;
}

std::optional<bool> parseStrictBool(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lowered == "1" || lowered == "true" || lowered == "yes" || lowered == "on") return true;
  if (lowered == "0" || lowered == "false" || lowered == "no" || lowered == "off") return false;
  return std::nullopt;
}

// The bounds are exclusive: 10 stays in the lowest tier, 11 to 100 give 0.55, and 101 gives 0.6.
ContextBiasingConstants::VocabSizeConfig ContextBiasingConstants::rescorerConfig(int vocabSize) {
  if (vocabSize > extraLargeVocabThreshold) return {0.6f, 4.5f};
  if (vocabSize > largeVocabThreshold) return {0.55f, 4.5f};
  return {0.5f, 4.5f};
}

std::int64_t ContextBiasingConstants::defaultShortTermCbwTaperPivot() {
  const auto text = biasingEnvironment("VOSKEL_CBW_TAPER_PIVOT");
  return text ? parseStrictInteger(*text).value_or(1) : 1;
}

float ContextBiasingConstants::defaultShortTermCbwTaperExponent() {
  const auto text = biasingEnvironment("VOSKEL_CBW_TAPER_EXP");
  return text ? parseStrictFloat(*text).value_or(2.0f) : 2.0f;
}

float ContextBiasingConstants::defaultSpotterRescueMinSimilarity() {
  const auto text = biasingEnvironment("VOSKEL_SPOTTER_MIN_SIM");
  return text ? parseStrictFloat(*text).value_or(0.0f) : 0.0f;
}

float ContextBiasingConstants::defaultSpotterRescueMultiWordMinSimilarity() {
  const auto text = biasingEnvironment("VOSKEL_SPOTTER_MIN_SIM_MULTI");
  return text ? parseStrictFloat(*text).value_or(0.0f) : 0.0f;
}

bool ContextBiasingConstants::defaultSpotterRescueEnabled() {
  const auto text = biasingEnvironment("VOSKEL_SPOTTER_RESCUE");
  return text ? parseStrictBool(*text).value_or(true) : true;
}

}  // namespace sondrel
