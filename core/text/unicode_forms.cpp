/*
 * Normalizes and classifies text through ICU and finds or replaces canonically equivalent runs.
 * The public functions take UTF-8, while ICU works on UTF-16, so search results come back as
 * code-unit offsets and are mapped to byte offsets of the original text. Replacement is built on
 * that search, and diacritic folding on the normalization forms and general categories.
 */
#include "core/text/unicode_forms.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <memory>
#include <stdexcept>

#include "core/text/icu_normalizers.h"
#include "core/text/text.h"
#include "core/text/utf16_text.h"

namespace korvello::text {
namespace {

icu::UnicodeString unicodeStringOf(std::string_view utf8) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
}

// The name only labels the exception thrown when ICU reports a failure.
std::string normalized(std::string_view utf8, NormalizationForm which, const char* name) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2& form = icuNormalizer(which);
  std::string out;
  icu::UnicodeString result = form.normalize(unicodeStringOf(utf8), status);
  if (U_FAILURE(status)) throw std::runtime_error(std::string("ICU normalization failed: ") + name);
  result.toUTF8String(out);
  return out;
}

// Byte offsets of the given code-unit offsets (ascending) of the UTF-16 form of `utf8`.
std::vector<std::size_t> bytesOfUnits(std::string_view utf8, const std::vector<std::size_t>& units) {
  std::vector<std::size_t> out;
  out.reserve(units.size());
  const auto* s = reinterpret_cast<const uint8_t*>(utf8.data());
  const auto length = static_cast<int32_t>(utf8.size());
  int32_t i = 0;
  std::size_t unit = 0;
  for (std::size_t wanted : units) {
    while (unit < wanted && i < length) {
      UChar32 c;
      U8_NEXT(s, i, length, c);
      // An ill-formed sequence counts as one unit, the size of U+FFFD. This has to agree with what
      // toUtf16 emits, or later offsets would shift.
      if (c < 0) c = 0xFFFD;
      unit += static_cast<std::size_t>(U16_LENGTH(c));
    }
    out.push_back(static_cast<std::size_t>(i));
  }
  return out;
}

}  // namespace

std::string normalizedNFD(std::string_view utf8) { return normalized(utf8, NormalizationForm::nfd, "NFD"); }
std::string normalizedNFKC(std::string_view utf8) {
  return normalized(utf8, NormalizationForm::nfkc, "NFKC");
}
std::string normalizedNFKD(std::string_view utf8) {
  return normalized(utf8, NormalizationForm::nfkd, "NFKD");
}

bool isNormalizedNFC(std::string_view utf8) {
  bool ascii = true;
  // ASCII text is in NFC by definition, so it needs no conversion to UTF-16.
  for (char c : utf8) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) return true;
  UErrorCode status = U_ZERO_ERROR;
  const bool result = icuNormalizer(NormalizationForm::nfc).isNormalized(unicodeStringOf(utf8), status);
  // An ICU failure reads as "not normalized" rather than throwing, unlike the normalizing
  // functions.
  return U_SUCCESS(status) && result;
}

std::string_view generalCategory(char32_t c) {
  // Indexed by UCharCategory.
  static constexpr std::string_view kNames[] = {"Cn", "Lu", "Ll", "Lt", "Lm", "Lo", "Mn", "Me", "Mc", "Nd",
                                                "Nl", "No", "Zs", "Zl", "Zp", "Cc", "Cf", "Co", "Cs", "Pd",
                                                "Ps", "Pe", "Pc", "Po", "Sm", "Sc", "Sk", "So", "Pi", "Pf"};
  // U+0301, for example, has category value 6 and gives "Mn". The order of the table must not
  // change.
  const auto category = static_cast<std::size_t>(u_charType(static_cast<UChar32>(c)));
  return category < std::size(kNames) ? kNames[category] : "Cn";
}

// Tries the cheapest method first: a byte search for plain ASCII, then a containment test on the
// decompositions, and the ICU search only when that passes.
std::vector<RegexMatch> canonicalOccurrences(std::string_view utf8, std::string_view target) {
  std::vector<RegexMatch> out;
  if (target.empty() || utf8.empty()) return out;
  auto plainAscii = [](std::string_view s) {
    for (char c : s) {
      // CR is excluded because CR LF is one character: a byte search for "\n" in "a\r\nb" would
      // report a match inside it.
      if (static_cast<unsigned char>(c) >= 0x80 || c == '\r') return false;
    }
    return true;
  };
  if (plainAscii(utf8) && plainAscii(target)) {
    // Every such character is a character of its own and only equivalent to itself.
    for (std::size_t at = utf8.find(target); at != std::string_view::npos; at = utf8.find(target, at + target.size())) {
      out.push_back(RegexMatch{at, at + target.size()});
    }
    return out;
  }
  // An occurrence decomposes to the target's decomposition; a text whose
  // decomposition lacks it has none, and most texts are answered here cheaply.
  if (normalizedNFD(utf8).find(normalizedNFD(target)) == std::string::npos) return out;
  const std::u16string text16 = toUtf16(utf8);
  const auto ranges = canonicalOccurrencesUtf16(text16, toUtf16(target));
  std::vector<std::size_t> units;
  units.reserve(ranges.size() * 2);
  // Matches run left to right without overlap, so the flattened begin and end offsets ascend as
  // bytesOfUnits requires.
  for (const auto& [begin, end] : ranges) {
    units.push_back(begin);
    units.push_back(end);
  }
  const std::vector<std::size_t> bytes = bytesOfUnits(utf8, units);
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) out.push_back(RegexMatch{bytes[i], bytes[i + 1]});
  return out;
}

std::string replacingOccurrencesCanonical(std::string_view utf8, std::string_view target,
                                          std::string_view replacement) {
  std::string out;
  std::size_t last = 0;
  // Copies the gap before each match, then the replacement. Without matches, as with an empty
  // target, the final append returns the whole text.
  for (const RegexMatch& r : canonicalOccurrences(utf8, target)) {
    out.append(utf8.substr(last, r.begin - last));
    out.append(replacement);
    last = r.end;
  }
  out.append(utf8.substr(last));
  return out;
}

std::string foldingDiacritics(std::string_view utf8) {
  std::u32string kept;
  for (char32_t c : toUtf32(normalizedNFD(utf8))) {
    // Only nonspacing marks go; spacing and enclosing marks (Mc, Me) stay.
    if (generalCategory(c) != "Mn") kept.push_back(c);
  }
  // Recomposes what NFD split without marks to drop, such as Hangul syllables.
  return normalizedNFC(fromUtf32(kept));
}

}  // namespace korvello::text
