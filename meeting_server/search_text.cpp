#include "meeting_server/search_text.h"

#include <string.h>

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>
#include <unicode/utext.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <unordered_map>

namespace korvello::mcp {
namespace {

void appendUtf8(std::string& out, UChar32 c) {
  char buffer[4];
  int32_t i = 0;
  UBool error = false;
  U8_APPEND(buffer, i, 4, c, error);
  if (!error) out.append(buffer, static_cast<std::size_t>(i));
}

// Canonical decomposition with non-spacing marks removed, appended as UTF-16.
void decomposeWithoutMarks(const UNormalizer2* nfd, UChar32 c, std::u16string& out) {
  UChar buffer[32];
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = unorm2_getDecomposition(nfd, c, buffer, 32, &status);
  if (U_FAILURE(status) || length < 0) {
    if (u_charType(c) != U_NON_SPACING_MARK) {
      UChar units[2];
      int32_t n = 0;
      U16_APPEND_UNSAFE(units, n, c);
      out.append(units, static_cast<std::size_t>(n));
    }
    return;
  }
  for (int32_t i = 0; i < length;) {
    UChar32 d;
    U16_NEXT(buffer, i, length, d);
    if (u_charType(d) == U_NON_SPACING_MARK) continue;
    UChar units[2];
    int32_t n = 0;
    U16_APPEND_UNSAFE(units, n, d);
    out.append(units, static_cast<std::size_t>(n));
  }
}

// The search form of one code point: wide and narrow forms replaced by their
// ordinary form, canonically decomposed, non-spacing marks (the diacritics)
// removed, fully case folded. Folding each code point on its own keeps the way
// back to the original; composed and decomposed input meet in the same form.
std::string foldCodePointUncached(UChar32 c) {
  UErrorCode status = U_ZERO_ERROR;
  const UNormalizer2* nfd = unorm2_getNFDInstance(&status);
  const UNormalizer2* nfkd = unorm2_getNFKDInstance(&status);
  if (U_FAILURE(status)) throw std::runtime_error("ICU normalizer unavailable");
  std::u16string widthFree;
  int32_t type = u_getIntPropertyValue(c, UCHAR_DECOMPOSITION_TYPE);
  if (type == U_DT_WIDE || type == U_DT_NARROW) {
    UChar buffer[32];
    int32_t length = unorm2_getDecomposition(nfkd, c, buffer, 32, &status);
    if (U_SUCCESS(status) && length > 0) widthFree.assign(buffer, static_cast<std::size_t>(length));
  }
  if (widthFree.empty()) {
    UChar units[2];
    int32_t n = 0;
    U16_APPEND_UNSAFE(units, n, c);
    widthFree.assign(units, static_cast<std::size_t>(n));
  }
  std::u16string stripped;
  for (std::size_t i = 0; i < widthFree.size();) {
    UChar32 d;
    U16_NEXT(widthFree.data(), i, widthFree.size(), d);
    decomposeWithoutMarks(nfd, d, stripped);
  }
  std::u16string folded(stripped.size() * 3 + 8, u'\0');
  status = U_ZERO_ERROR;
  int32_t foldedLength = u_strFoldCase(folded.data(), static_cast<int32_t>(folded.size()), stripped.data(),
                                       static_cast<int32_t>(stripped.size()), U_FOLD_CASE_DEFAULT, &status);
  if (U_FAILURE(status)) throw std::runtime_error("ICU case folding failed");
  std::u16string again;
  for (int32_t i = 0; i < foldedLength;) {
    UChar32 d;
    U16_NEXT(folded.data(), i, foldedLength, d);
    decomposeWithoutMarks(nfd, d, again);
  }
  std::string out;
  for (std::size_t i = 0; i < again.size();) {
    UChar32 d;
    U16_NEXT(again.data(), i, again.size(), d);
    appendUtf8(out, d);
  }
  return out;
}

const std::string& foldCodePoint(UChar32 c) {
  thread_local std::unordered_map<UChar32, std::string> cache;
  auto it = cache.find(c);
  if (it == cache.end()) it = cache.emplace(c, foldCodePointUncached(c)).first;
  return it->second;
}

char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

template <typename Emit>
void foldInto(std::string_view text, Emit&& emit) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  int32_t length = static_cast<int32_t>(text.size());
  int32_t i = 0;
  while (i < length) {
    int32_t start = i;
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (c < 0) c = 0xFFFD;
    if (c < 0x80) {
      char lower = asciiLower(static_cast<char>(c));
      emit(std::string_view(&lower, 1), static_cast<std::size_t>(start));
    } else {
      emit(std::string_view(foldCodePoint(c)), static_cast<std::size_t>(start));
    }
  }
}

struct UTextCloser {
  void operator()(UText* t) const { utext_close(t); }
};

std::unique_ptr<icu::BreakIterator> characterIterator() {
  static std::once_flag once;
  static icu::BreakIterator* prototype = nullptr;
  std::call_once(once, [] {
    UErrorCode status = U_ZERO_ERROR;
    prototype = icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status);
    if (U_FAILURE(status)) prototype = nullptr;
  });
  if (!prototype) throw std::runtime_error("ICU character break iterator unavailable");
  return std::unique_ptr<icu::BreakIterator>(prototype->clone());
}

}  // namespace

bool isAscii(std::string_view text) {
  unsigned char any = 0;
  for (char c : text) any |= static_cast<unsigned char>(c);
  return any < 0x80;
}

std::string searchForm(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  foldInto(utf8, [&](std::string_view piece, std::size_t) { out += piece; });
  return out;
}

FoldedText::FoldedText(std::string_view original) {
  if (isAscii(original)) {
    folded_.resize(original.size());
    std::transform(original.begin(), original.end(), folded_.begin(), asciiLower);
    return;
  }
  folded_.reserve(original.size());
  origin_.reserve(original.size());
  foldInto(original, [&](std::string_view piece, std::size_t start) {
    folded_ += piece;
    origin_.insert(origin_.end(), piece.size(), static_cast<std::uint32_t>(start));
  });
}

std::optional<std::size_t> FoldedText::find(std::string_view foldedTerm) const {
  if (foldedTerm.empty() || foldedTerm.size() > folded_.size()) return std::nullopt;
  const void* hit = ::memmem(folded_.data(), folded_.size(), foldedTerm.data(), foldedTerm.size());
  if (!hit) return std::nullopt;
  auto at = static_cast<std::size_t>(static_cast<const char*>(hit) - folded_.data());
  return origin_.empty() ? at : origin_[at];
}

std::vector<std::string> queryTerms(std::string_view query) {
  std::vector<std::string> terms;
  if (query.empty()) return terms;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UText, UTextCloser> ut(
      utext_openUTF8(nullptr, query.data(), static_cast<int64_t>(query.size()), &status));
  if (U_FAILURE(status)) throw std::runtime_error("ICU text unavailable");
  auto bi = characterIterator();
  bi->setText(ut.get(), status);
  if (U_FAILURE(status)) throw std::runtime_error("ICU break iterator failed");
  std::string current;
  const auto* s = reinterpret_cast<const uint8_t*>(query.data());
  int32_t start = bi->first();
  for (int32_t end = bi->next(); end != icu::BreakIterator::DONE; start = end, end = bi->next()) {
    int32_t i = start;
    UChar32 c;
    U8_NEXT(s, i, end, c);
    if (c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) {
      if (!current.empty()) terms.push_back(std::move(current));
      current.clear();
    } else {
      current.append(query.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
    }
  }
  if (!current.empty()) terms.push_back(std::move(current));
  return terms;
}

std::string excerptAround(std::string_view text, std::size_t byteOffset) {
  if (text.empty()) return {};
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UText, UTextCloser> ut(
      utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status));
  if (U_FAILURE(status)) throw std::runtime_error("ICU text unavailable");
  auto bi = characterIterator();
  bi->setText(ut.get(), status);
  if (U_FAILURE(status)) throw std::runtime_error("ICU break iterator failed");
  auto size = static_cast<int32_t>(text.size());
  int32_t position = static_cast<int32_t>(std::min(byteOffset, text.size()));
  if (position < size && !bi->isBoundary(position)) position = bi->preceding(position);
  int32_t start = position;
  for (int i = 0; i < 80 && start > 0; ++i) {
    int32_t previous = bi->preceding(start);
    if (previous == icu::BreakIterator::DONE) break;
    start = previous;
  }
  int32_t end = start;
  for (int i = 0; i < 350 && end < size; ++i) {
    int32_t next = bi->following(end);
    if (next == icu::BreakIterator::DONE) break;
    end = next;
  }
  return std::string(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
}

}  // namespace korvello::mcp
