/*
 * Finds grapheme boundaries and canonically equivalent runs in UTF-16 text, and changes letter
 * case, by handing the text to ICU. Offsets in and out are UTF-16 code units. Searching and
 * boundary finding read the caller's text in place, so it must stay alive and unchanged during the
 * call; case conversion works on a copy. Failure to create or run the ICU search or break iterator
 * is thrown as a runtime_error.
 */
#include "core/text/utf16_text.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/stsearch.h>
#include <unicode/tblcoll.h>
#include <unicode/unistr.h>

#include <memory>
#include <stdexcept>

namespace korvello::text {
namespace {

icu::UnicodeString alias(std::u16string_view text) {
  // A read-only alias: no copy, the view outlives the UnicodeString.
  return icu::UnicodeString(false, reinterpret_cast<const UChar*>(text.data()), static_cast<int32_t>(text.size()));
}

std::u16string toStd(const icu::UnicodeString& s) {
  return std::u16string(reinterpret_cast<const char16_t*>(s.getBuffer()), static_cast<std::size_t>(s.length()));
}

}  // namespace

std::vector<std::size_t> graphemeBoundariesUtf16(std::u16string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status)) throw std::runtime_error("ICU character break iterator unavailable");
  // The iterator reads through this object, so it has to stay in scope until the loop is done.
  icu::UnicodeString u = alias(text);
  it->setText(u);
  std::vector<std::size_t> out;
  for (int32_t p = it->first(); p != icu::BreakIterator::DONE; p = it->next()) out.push_back(static_cast<std::size_t>(p));
  // Guarantees both ends whatever the iterator reports. Empty text gives the single entry 0, since
  // start and size coincide.
  if (out.empty() || out.front() != 0) out.insert(out.begin(), 0);
  if (out.back() != text.size()) out.push_back(text.size());
  return out;
}

std::u16string lowercasedUtf16(std::u16string_view text) {
  // This constructor copies the characters, so lowercasing leaves the caller's text alone.
  icu::UnicodeString u(reinterpret_cast<const UChar*>(text.data()), static_cast<int32_t>(text.size()));
  // The root locale keeps the result independent of the process settings: "I" becomes "i" even
  // where the default locale is Turkish.
  u.toLower(icu::Locale::getRoot());
  return toStd(u);
}

std::string lowercasedUtf8(std::string_view text) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

// The result may be longer than the input: "ß" becomes "SS".
std::string uppercasedUtf8(std::string_view text) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  u.toUpper(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

std::vector<std::pair<std::size_t, std::size_t>> canonicalOccurrencesUtf16(std::u16string_view text,
                                                                           std::u16string_view target) {
  std::vector<std::pair<std::size_t, std::size_t>> out;
  if (target.empty() || text.empty()) return out;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Collator> base(icu::Collator::createInstance(icu::Locale::getRoot(), status));
  // StringSearch needs a rule-based collator. The cast also yields null when creation failed, so
  // one check covers both cases.
  auto* collator = dynamic_cast<icu::RuleBasedCollator*>(base.get());
  if (U_FAILURE(status) || collator == nullptr) throw std::runtime_error("ICU collator unavailable");
  // Identical strength: a match must be the same text once both are in NFD,
  // so canonical equivalents match and nothing else (not case, not accents).
  collator->setStrength(icu::Collator::IDENTICAL);
  // With normalization on, the collator also handles text whose combining marks are not in
  // canonical order.
  collator->setAttribute(UCOL_NORMALIZATION_MODE, UCOL_ON, status);
  const icu::UnicodeString source = alias(text);
  const icu::UnicodeString pattern = alias(target);
  // The search borrows the collator without owning it, so base must outlive it; the order of
  // declaration ensures that.
  icu::StringSearch search(pattern, source, collator, nullptr, status);
  if (U_FAILURE(status)) throw std::runtime_error("ICU string search unavailable");
  // The status is tested on each round, so an error ends the loop, and the check below throws
  // instead of returning a partial list.
  for (int32_t pos = search.first(status); U_SUCCESS(status) && pos != USEARCH_DONE; pos = search.next(status)) {
    const auto start = static_cast<std::size_t>(pos);
    out.emplace_back(start, start + static_cast<std::size_t>(search.getMatchedLength()));
  }
  if (U_FAILURE(status)) throw std::runtime_error("ICU string search failed");
  return out;
}

std::u16string replacingOccurrencesCanonical(std::u16string_view text, std::u16string_view target,
                                             std::u16string_view replacement) {
  if (target.empty() || text.empty()) return std::u16string(text);
  std::u16string out;
  std::size_t last = 0;
  // Copies the text between matches unchanged; last marks the end of the previous match, so the
  // ranges must be ascending and must not overlap.
  for (const auto& [start, end] : canonicalOccurrencesUtf16(text, target)) {
    out.append(text.substr(last, start - last));
    out.append(replacement);
    last = end;
  }
  out.append(text.substr(last));
  return out;
}

// Returns ICU's name for the default locale, in the form "en_US".
std::string processLocaleID() { return icu::Locale::getDefault().getName(); }

}  // namespace korvello::text
