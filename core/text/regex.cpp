#include "core/text/regex.h"

#include <unicode/regex.h>
#include <unicode/utext.h>

#include <stdexcept>
#include <string>

namespace korvello::text {

struct Regex::Impl {
  std::unique_ptr<icu::RegexPattern> pattern;
};

namespace {

// Runs `body` with a matcher over a UTF-8 UText, so native indices are byte offsets.
template <class Body>
auto withMatcher(const icu::RegexPattern& pattern, std::string_view utf8, Body body) {
  UErrorCode status = U_ZERO_ERROR;
  UText* text = utext_openUTF8(nullptr, utf8.data(), static_cast<int64_t>(utf8.size()), &status);
  if (U_FAILURE(status)) throw std::runtime_error("ICU could not open the text for matching");
  std::unique_ptr<icu::RegexMatcher> matcher(pattern.matcher(status));
  if (U_FAILURE(status)) {
    utext_close(text);
    throw std::runtime_error("ICU could not create a matcher");
  }
  matcher->reset(text);
  auto result = body(*matcher);
  matcher.reset();
  utext_close(text);
  return result;
}

}  // namespace

Regex::Regex(std::string_view pattern) : impl_(std::make_unique<Impl>()) {
  UErrorCode status = U_ZERO_ERROR;
  UParseError parseError{};
  icu::UnicodeString source = icu::UnicodeString::fromUTF8(
      icu::StringPiece(pattern.data(), static_cast<int32_t>(pattern.size())));
  impl_->pattern.reset(icu::RegexPattern::compile(source, 0, parseError, status));
  if (U_FAILURE(status)) throw std::invalid_argument("invalid regular expression: " + std::string(pattern));
}

Regex::~Regex() = default;
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;

std::optional<RegexMatch> Regex::firstMatch(std::string_view utf8) const {
  return withMatcher(*impl_->pattern, utf8, [](icu::RegexMatcher& m) -> std::optional<RegexMatch> {
    UErrorCode status = U_ZERO_ERROR;
    if (!m.find(status) || U_FAILURE(status)) return std::nullopt;
    int64_t begin = m.start64(status);
    int64_t end = m.end64(status);
    if (U_FAILURE(status)) return std::nullopt;
    return RegexMatch{static_cast<std::size_t>(begin), static_cast<std::size_t>(end)};
  });
}

bool Regex::matchesWhole(std::string_view utf8) const {
  return withMatcher(*impl_->pattern, utf8, [](icu::RegexMatcher& m) {
    UErrorCode status = U_ZERO_ERROR;
    bool matched = m.matches(status);
    return matched && U_SUCCESS(status);
  });
}

}  // namespace korvello::text
