/*
 * Formats an integer through a rule-based ICU formatter that is built on a thread's first call and
 * reused for its later ones.
 */
#include "core/text/spell_out.h"

#include <unicode/locid.h>
#include <unicode/rbnf.h>
#include <unicode/unistr.h>

#include <memory>

namespace korvello::text {

std::optional<std::string> spelledOutNumber(std::int64_t value) {
  // ICU formatters are not safe to share between threads.
  thread_local const std::unique_ptr<icu::RuleBasedNumberFormat> formatter = [] {
    UErrorCode status = U_ZERO_ERROR;
    auto made = std::make_unique<icu::RuleBasedNumberFormat>(icu::URBNF_SPELLOUT, icu::Locale("en_US_POSIX"), status);
    // The null pointer is kept for the thread's lifetime, so after a failed creation every later
    // call on that thread returns none without trying again.
    if (U_FAILURE(status)) made.reset();
    return made;
  }();
  if (!formatter) return std::nullopt;
  icu::UnicodeString spelled;
  formatter->format(static_cast<int64_t>(value), spelled);
  if (spelled.isBogus() || spelled.isEmpty()) return std::nullopt;
  std::string utf8;
  spelled.toUTF8String(utf8);
  return utf8;
}

}  // namespace korvello::text
