/*
 * Text helpers over UTF-8 built on ICU: validation and conversion, segmentation, normalization,
 * case folding, comparison and character classes. Many of them convert to a UTF-16 string, let ICU
 * work on it and convert back, with ill-formed bytes turning into U+FFFD on the way in.
 * Segmentation results are byte offsets into the caller's text, either read directly from ICU or
 * mapped back from UTF-16 by boundariesToBytes(). The equality tests reject ill-formed input
 * first, since replacement would blur it. Per-thread or cloned ICU objects keep mutable state from
 * being shared between threads.
 */
#include "core/text/text.h"

#include <unicode/brkiter.h>
#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/translit.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <memory>
#include <mutex>
#include <stdexcept>

#include "core/text/icu_normalizers.h"

namespace korvello::text {
namespace {

icu::UnicodeString fromUtf8(std::string_view utf8) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
}

std::string toUtf8(const icu::UnicodeString& s) {
  std::string out;
  s.toUTF8String(out);
  return out;
}

// Maps UTF-16 boundaries of `u` back to byte offsets of `utf8` (valid UTF-8 assumed after replacement).
std::vector<std::size_t> boundariesToBytes(std::string_view utf8, const std::vector<int32_t>& u16Boundaries) {
  std::vector<std::size_t> out;
  out.reserve(u16Boundaries.size());
  std::size_t byte = 0;
  int32_t unit = 0;
  std::size_t next = 0;
  const auto* s = reinterpret_cast<const uint8_t*>(utf8.data());
  int32_t length = static_cast<int32_t>(utf8.size());
  int32_t i = 0;
  while (next < u16Boundaries.size()) {
    // Emits the byte position for every boundary reached so far. For "éa" (bytes C3 A9 61) the
    // boundaries 0, 1, 2 become 0, 2, 3; a character outside the BMP advances two units and four
    // bytes.
    while (next < u16Boundaries.size() && u16Boundaries[next] <= unit) {
      out.push_back(byte);
      ++next;
    }
    if (i >= length) break;
    UChar32 c;
    U8_NEXT(s, i, length, c);
    // An ill-formed sequence counts as the one unit of U+FFFD that fromUtf8() put in its place,
    // which keeps both counts in step.
    if (c < 0) c = 0xFFFD;
    unit += U16_LENGTH(c);
    byte = static_cast<std::size_t>(i);
  }
  // Boundaries beyond the last decoded character map to the end of the text.
  while (next < u16Boundaries.size()) {
    out.push_back(utf8.size());
    ++next;
  }
  return out;
}

std::vector<std::size_t> boundaries(std::unique_ptr<icu::BreakIterator> it, std::string_view utf8) {
  icu::UnicodeString u = fromUtf8(utf8);
  // The iterator refers to `u` without copying it, so the string must stay alive and unchanged
  // until the loop below is done.
  it->setText(u);
  std::vector<int32_t> units;
  for (int32_t p = it->first(); p != icu::BreakIterator::DONE; p = it->next()) units.push_back(p);
  if (units.empty() || units.front() != 0) units.insert(units.begin(), 0);
  return boundariesToBytes(utf8, units);
}

}  // namespace

// Rejects overlong forms, encoded surrogates and truncated sequences as well as stray bytes. Empty
// input is valid.
bool isValidUtf8(std::string_view bytes) {
  const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
  int32_t length = static_cast<int32_t>(bytes.size());
  int32_t i = 0;
  while (i < length) {
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (c < 0) return false;
  }
  return true;
}

std::string replacingInvalidUtf8(std::string_view bytes) {
  if (isValidUtf8(bytes)) return std::string(bytes);
  // Going through UTF-32 swaps each ill-formed sequence for U+FFFD, which takes 3 bytes, so
  // offsets into the input no longer apply to the result.
  return fromUtf32(toUtf32(bytes));
}

std::u16string toUtf16(std::string_view utf8) {
  icu::UnicodeString u = fromUtf8(utf8);
  // The length is passed explicitly because ICU's buffer need not be terminated and the text may
  // contain zero characters.
  return std::u16string(reinterpret_cast<const char16_t*>(u.getBuffer()), static_cast<std::size_t>(u.length()));
}

std::string toUtf8(std::u16string_view utf16) {
  icu::UnicodeString u(reinterpret_cast<const UChar*>(utf16.data()), static_cast<int32_t>(utf16.size()));
  return toUtf8(u);
}

std::size_t utf16Length(std::string_view utf8) { return static_cast<std::size_t>(fromUtf8(utf8).length()); }

std::size_t utf16OffsetOfByte(std::string_view utf8, std::size_t byteOffset) {
  // Offsets past the end count as the end. One inside a character cuts it, and the cut piece
  // counts as a single U+FFFD: offset 1 in "é" gives 1.
  if (byteOffset > utf8.size()) byteOffset = utf8.size();
  return utf16Length(utf8.substr(0, byteOffset));
}

// The break iterator is kept per thread, since tokenizers segment many short
// texts; invalid UTF-8 takes the converting path.
std::vector<std::size_t> graphemeBoundaries(std::string_view utf8) {
  struct Closer {
    void operator()(UText* t) const { utext_close(t); }
  };
  // If creation throws, the variable stays uninitialized and the thread's next call tries again.
  thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) throw std::runtime_error("ICU character break iterator unavailable");
    return it;
  }();
  // The list starts with 0 even for empty text, so callers can rely on at least one entry.
  std::vector<std::size_t> out{0};
  if (utf8.empty()) return out;
  bool ascii = true;
  for (char c : utf8) ascii = ascii && static_cast<unsigned char>(c) < 0x80 && c != '\r';
  if (ascii) {
    // Every ASCII character but CR (which joins a following LF) stands alone.
    for (std::size_t i = 1; i <= utf8.size(); ++i) out.push_back(i);
    return out;
  }
  if (!isValidUtf8(utf8)) {
    UErrorCode status = U_ZERO_ERROR;
    // boundaries() takes ownership of its iterator, so this path makes its own and leaves the
    // thread's cached one in place.
    std::unique_ptr<icu::BreakIterator> it(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) throw std::runtime_error("ICU character break iterator unavailable");
    return boundaries(std::move(it), utf8);
  }
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UText, Closer> text(
      utext_openUTF8(nullptr, utf8.data(), static_cast<int64_t>(utf8.size()), &status));
  if (U_FAILURE(status)) throw std::runtime_error("ICU could not open the text for segmentation");
  // After the return the cached iterator still refers to the caller's bytes, so each use has to
  // set a new text before moving it.
  iterator->setText(text.get(), status);
  if (U_FAILURE(status)) throw std::runtime_error("ICU could not segment the text");
  // Setting the text puts the iterator at 0, which is already in the list, so the loop begins with
  // next(). Positions in a UTF-8 UText are byte offsets and need no mapping.
  for (int32_t p = iterator->next(); p != icu::BreakIterator::DONE; p = iterator->next()) {
    out.push_back(static_cast<std::size_t>(p));
  }
  if (out.back() != utf8.size()) out.push_back(utf8.size());
  return out;
}

// n clusters have n + 1 boundaries, so empty text gives 0.
std::size_t graphemeCount(std::string_view utf8) { return graphemeBoundaries(utf8).size() - 1; }

std::string_view prefixGraphemes(std::string_view utf8, std::size_t count) {
  auto b = graphemeBoundaries(utf8);
  // With 3 clusters there are 4 boundaries: a count of 3 returns the whole text, a count of 2 cuts
  // at b[2].
  if (count + 1 >= b.size()) return utf8;
  return utf8.substr(0, b[count]);
}

std::string_view prefixGraphemesFittingBytes(std::string_view utf8, std::size_t maxBytes) {
  if (utf8.size() <= maxBytes) return utf8;
  auto b = graphemeBoundaries(utf8);
  std::size_t best = 0;
  for (std::size_t offset : b) {
    // Offsets ascend, so the last one that fits wins. "e" with a combining accent and then "x" has
    // the boundaries 0, 3, 4: a limit of 3 keeps the accented letter, a limit of 2 gives an empty
    // view.
    if (offset <= maxBytes) best = offset;
    else break;
  }
  return utf8.substr(0, best);
}

std::vector<std::size_t> sentenceBoundaries(std::string_view utf8, const std::string& localeID) {
  UErrorCode status = U_ZERO_ERROR;
  // An empty ID means the root rules here, whereas localizedStandardCompare() takes ICU's default
  // locale.
  icu::Locale locale = localeID.empty() ? icu::Locale::getRoot() : icu::Locale(localeID.c_str());
  std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createSentenceInstance(locale, status));
  if (U_FAILURE(status)) throw std::runtime_error("ICU sentence break iterator unavailable");
  return boundaries(std::move(it), utf8);
}

std::string normalizedNFC(std::string_view utf8) {
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString normalized = icuNormalizer(NormalizationForm::nfc).normalize(fromUtf8(utf8), status);
  if (U_FAILURE(status)) throw std::runtime_error("ICU NFC normalization failed");
  return toUtf8(normalized);
}

bool canonicallyEquivalent(std::string_view a, std::string_view b) {
  // Identical bytes are equal even when ill-formed; this has to come before the validity check,
  // which would answer false.
  if (a == b) return true;
  // Replacement characters would make different invalid byte runs equal.
  if (!isValidUtf8(a) || !isValidUtf8(b)) return false;
  return normalizedNFC(a) == normalizedNFC(b);
}

bool canonicalCaselessMatch(std::string_view a, std::string_view b) {
  if (a == b) return true;
  if (!isValidUtf8(a) || !isValidUtf8(b)) return false;
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = &icuNormalizer(NormalizationForm::nfd);
  // Decomposing first lets "É" and "e" with a combining accent fold to the same sequence. The
  // second pass is needed because folding can leave text that is no longer normalized.
  auto key = [&](std::string_view text) {
    icu::UnicodeString u = nfd->normalize(fromUtf8(text), status);
    u.foldCase(U_FOLD_CASE_DEFAULT);
    return nfd->normalize(u, status);
  };
  icu::UnicodeString ka = key(a);
  icu::UnicodeString kb = key(b);
  // One check covers both keys: ICU calls leave a failed status as it is.
  if (U_FAILURE(status)) throw std::runtime_error("ICU NFD normalization failed");
  return ka == kb;
}

std::string foldCase(std::string_view utf8) {
  icu::UnicodeString u = fromUtf8(utf8);
  // Full folding can lengthen the text ("ß" becomes "ss"). Nothing is normalized, so composed and
  // decomposed spellings stay different.
  u.foldCase(U_FOLD_CASE_DEFAULT);
  return toUtf8(u);
}

std::string capitalizedWords(std::string_view utf8) {
  // Title casing also lowers the rest of each word: "HELLO world" becomes "Hello World".
  icu::UnicodeString u = fromUtf8(utf8);
  // No iterator given: ICU segments by words of the locale.
  u.toTitle(nullptr, icu::Locale::getRoot());
  return toUtf8(u);
}

int compareCaseInsensitive(std::string_view a, std::string_view b) {
  icu::UnicodeString ua = fromUtf8(a);
  icu::UnicodeString ub = fromUtf8(b);
  // Gives the sign of a comparison by folded code units, not a dictionary order for any language.
  return ua.caseCompare(ub, U_FOLD_CASE_DEFAULT);
}

std::string searchFold(std::string_view utf8) {
  static std::once_flag once;
  static icu::Transliterator* transliterator = nullptr;
  // Runs once per process. After a failure the pointer stays null, and every later call throws
  // below without another attempt.
  std::call_once(once, [] {
    UErrorCode status = U_ZERO_ERROR;
    transliterator = icu::Transliterator::createInstance(
        "Fullwidth-Halfwidth; NFD; [:Nonspacing Mark:] Remove; NFC", UTRANS_FORWARD, status);
    if (U_FAILURE(status)) transliterator = nullptr;
  });
  if (!transliterator) throw std::runtime_error("ICU search transliterator unavailable");
  icu::UnicodeString u = fromUtf8(utf8);
  // A transliterator is not safe for concurrent use: work on a clone.
  std::unique_ptr<icu::Transliterator> local(transliterator->clone());
  // For a fullwidth "Ｃ" followed by "afé": the letter becomes a plain "C", the accent is split off
  // and removed, the rest is recomposed, and the folding below yields "cafe".
  local->transliterate(u);
  u.foldCase(U_FOLD_CASE_DEFAULT);
  return toUtf8(u);
}

int localizedStandardCompare(std::string_view a, std::string_view b, const std::string& localeID) {
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale locale = localeID.empty() ? icu::Locale::getDefault() : icu::Locale(localeID.c_str());
  // Without a configured locale ICU's default is en_US_POSIX, whose ordering
  // is case-sensitive code-point order; names then sort as a file browser would
  // not. The root ordering stands in for it.
  if (std::string_view(locale.getVariant()) == "POSIX" || std::string_view(locale.getName()) == "c") {
    locale = icu::Locale::getRoot();
  }
  std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(locale, status));
  if (U_FAILURE(status)) throw std::runtime_error("ICU collator unavailable");
  // Secondary strength ignores case but not accents: "a" equals "A" and differs from "á". A result
  // of 0 therefore does not mean identical text.
  collator->setStrength(icu::Collator::SECONDARY);
  // Digit runs compare by value, so "file2" sorts before "file10".
  collator->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
  UCollationResult r = collator->compareUTF8(icu::StringPiece(a.data(), static_cast<int32_t>(a.size())),
                                             icu::StringPiece(b.data(), static_cast<int32_t>(b.size())), status);
  if (U_FAILURE(status)) throw std::runtime_error("ICU collation failed");
  return r == UCOL_LESS ? -1 : (r == UCOL_GREATER ? 1 : 0);
}

bool isWhitespaceOrNewline(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE); }

bool isHorizontalWhitespace(char32_t c) {
  // Tab is a control character, not a space separator, so it is named separately. Line breaks fall
  // in neither group, while a no-break space is accepted.
  return c == U'\t' || u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR;
}

std::u32string toUtf32(std::string_view utf8) {
  std::u32string out;
  const auto* s = reinterpret_cast<const uint8_t*>(utf8.data());
  int32_t length = static_cast<int32_t>(utf8.size());
  int32_t i = 0;
  while (i < length) {
    UChar32 c;
    U8_NEXT(s, i, length, c);
    // One U+FFFD stands for each ill-formed sequence, however many bytes it had.
    out.push_back(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c));
  }
  return out;
}

std::string fromUtf32(std::u32string_view text) {
  std::string out;
  for (char32_t c : text) {
    uint8_t buffer[4];
    int32_t i = 0;
    UBool error = false;
    U8_APPEND(buffer, i, 4, static_cast<UChar32>(c), error);
    // Surrogates and values above U+10FFFF have no UTF-8 form; they are written as the three bytes
    // of U+FFFD.
    if (error) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(i));
    }
  }
  return out;
}

}  // namespace korvello::text
