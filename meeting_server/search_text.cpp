#include "meeting_server/search_text.h"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>
#include <unicode/utext.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cassert>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <unordered_map>
#include <utility>

#include "core/sha256_lane.h"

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

// Forms of the Basic Multilingual Plane, computed once each on first use and
// shared by all threads: a slot is claimed by the first thread that needs it,
// filled, then published; a thread that finds it claimed but not yet
// published computes the form for itself.
struct FoldSlot {
  std::atomic<std::uint8_t> state{0};  // 0 empty, 1 being filled, 2 ready
  FoldedCodePoint value;
};
constexpr std::uint8_t kSlotEmpty = 0;
constexpr std::uint8_t kSlotFilling = 1;
constexpr std::uint8_t kSlotReady = 2;
FoldSlot foldTable[0x10000];

FoldedCodePoint computeFold(UChar32 c) {
  std::string form = foldCodePointUncached(c);
  FoldedCodePoint out;
  // The longest form is 12 bytes (three supplementary code points); the
  // array holds twice that.
  out.size = static_cast<std::uint8_t>(std::min(form.size(), out.bytes.size()));
  std::copy_n(form.data(), out.size, out.bytes.data());
  return out;
}

// One bit per code point of the plane whose form is its own bytes, set once
// its form is known: kana and kanji, lower-case Cyrillic and Greek and most
// other letters outside ASCII are copied as they stand, looked up in 8 KB
// that stay in the processor's first cache instead of in the 2 MB of forms.
// A bit says nothing but what the code point is, so it needs no ordering.
std::atomic<std::uint64_t> ownForms[0x10000 / 64];
// The same for forms without an ASCII byte (their own bytes, capitals of
// other scripts, marks that fold to nothing): they can never give a term's
// witness, so a block that is only checked passes them without their form.
std::atomic<std::uint64_t> formsWithoutAscii[0x10000 / 64];

bool foldsToItself(UChar32 c) {
  return (ownForms[c >> 6].load(std::memory_order_relaxed) >> (c & 63)) & 1;
}

bool formHoldsNoAscii(UChar32 c) {
  return (formsWithoutAscii[c >> 6].load(std::memory_order_relaxed) >> (c & 63)) & 1;
}

void noteOwnForm(UChar32 c, const FoldedCodePoint& form) {
  char bytes[4];
  int32_t length = 0;
  UBool error = false;
  U8_APPEND(bytes, length, 4, c, error);
  const std::uint64_t bit = std::uint64_t{1} << (c & 63);
  if (!error && form.view() == std::string_view(bytes, static_cast<std::size_t>(length))) {
    ownForms[c >> 6].fetch_or(bit, std::memory_order_relaxed);
  }
  if (std::none_of(form.bytes.begin(), form.bytes.begin() + form.size,
                   [](char b) { return static_cast<unsigned char>(b) < 0x80; })) {
    formsWithoutAscii[c >> 6].fetch_or(bit, std::memory_order_relaxed);
  }
}

// The form of a code point from 0x80 up; the reference stays valid until the
// thread's next call.
const FoldedCodePoint& foldNonAscii(UChar32 c) {
  if (c >= 0x10000) {
    // Emoji and the like recur: the last few forms are kept in slots by
    // their code point before the map is asked.
    struct Recent {
      UChar32 c = -1;
      const FoldedCodePoint* form = nullptr;
    };
    thread_local std::array<Recent, 64> recent;
    thread_local std::unordered_map<UChar32, FoldedCodePoint> supplementary;
    Recent& slot = recent[static_cast<std::size_t>(c) & 63];
    if (slot.c == c) return *slot.form;
    auto it = supplementary.find(c);
    if (it == supplementary.end()) it = supplementary.emplace(c, computeFold(c)).first;
    slot = {c, &it->second};  // a map's elements stay where they are
    return it->second;
  }
  FoldSlot& slot = foldTable[c];
  if (slot.state.load(std::memory_order_acquire) == kSlotReady) return slot.value;
  thread_local FoldedCodePoint computed;
  computed = computeFold(c);
  std::uint8_t expected = kSlotEmpty;
  if (slot.state.compare_exchange_strong(expected, kSlotFilling, std::memory_order_acq_rel)) {
    slot.value = computed;
    slot.state.store(kSlotReady, std::memory_order_release);
    noteOwnForm(c, computed);
  }
  return computed;
}

// Per lead byte of a two- or three-byte sequence: the ASCII bytes that the
// forms of all the code points it may begin hold, as bits, computed once on
// first use (64 forms for a two-byte lead, 4096 for a three-byte one) and
// shared by all threads. A block that is only checked passes text whose
// leads give none of the witnesses sixteen bytes at a time. Leads that admit
// bytes which are no UTF-8 after them (C0, C1, E0, ED) have none.
struct LeadSlot {
  std::atomic<std::uint8_t> state{0};  // as a fold slot
  std::array<std::uint64_t, 2> ascii{};
};
LeadSlot leadTable[0x30];

// Nothing while unknown (or being computed by another thread).
const std::array<std::uint64_t, 2>* asciiOfLead(unsigned char lead) {
  if (lead < 0xC2 || lead > 0xEF || lead == 0xE0 || lead == 0xED) return nullptr;
  LeadSlot& slot = leadTable[lead - 0xC0];
  if (slot.state.load(std::memory_order_acquire) == kSlotReady) return &slot.ascii;
  std::uint8_t expected = kSlotEmpty;
  if (!slot.state.compare_exchange_strong(expected, kSlotFilling, std::memory_order_acq_rel)) return nullptr;
  const bool twoBytes = lead < 0xE0;
  const UChar32 first = twoBytes ? (lead & 0x1F) << 6 : (lead & 0x0F) << 12;
  const UChar32 count = twoBytes ? 64 : 4096;
  std::array<std::uint64_t, 2> ascii{};
  for (UChar32 c = first; c < first + count; ++c) {
    const FoldedCodePoint& form = foldNonAscii(c);
    for (std::uint8_t k = 0; k < form.size; ++k) {
      const auto b = static_cast<unsigned char>(form.bytes[k]);
      if (b < 0x80) ascii[b >> 6] |= std::uint64_t{1} << (b & 63);
    }
  }
  slot.ascii = ascii;
  slot.state.store(kSlotReady, std::memory_order_release);
  return &slot.ascii;
}

// The first place of `needle` in `haystack`, or nullptr; the same answer as
// memmem. Sixteen places are tried at once by their first and last bytes, so
// that only places where both agree are compared in full: in text that does
// not hold the needle that is almost none.
const char* findBytes(const char* haystack, std::size_t size, const std::string& needle) {
  const std::size_t n = needle.size();
  if (n == 0 || n > size) return n == 0 ? haystack : nullptr;
  if (n == 1) return static_cast<const char*>(std::memchr(haystack, needle[0], size));
  using Bytes = unsigned char __attribute__((vector_size(16)));
  Bytes first, last;
  for (int k = 0; k < 16; ++k) {
    first[k] = static_cast<unsigned char>(needle[0]);
    last[k] = static_cast<unsigned char>(needle[n - 1]);
  }
  const std::size_t places = size - n + 1;
  std::size_t at = 0;
  for (; at + 16 <= places; at += 16) {
    Bytes a, b;
    std::memcpy(&a, haystack + at, 16);
    std::memcpy(&b, haystack + at + n - 1, 16);
    const Bytes both = (a == first) & (b == last);
    std::uint64_t halves[2];
    std::memcpy(halves, &both, 16);
    if ((halves[0] | halves[1]) == 0) continue;
    for (int k = 0; k < 16; ++k) {
      if (both[k] && std::memcmp(haystack + at + static_cast<std::size_t>(k) + 1, needle.data() + 1, n - 2) == 0) {
        return haystack + at + static_cast<std::size_t>(k);
      }
    }
  }
  for (; at < places; ++at) {
    if (haystack[at] == needle[0] && std::memcmp(haystack + at + 1, needle.data() + 1, n - 1) == 0) return haystack + at;
  }
  return nullptr;
}

char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Words of eight bytes are read in memory order; the first byte is the low one.
static_assert(std::endian::native == std::endian::little);
constexpr std::uint64_t kHighBits = 0x8080808080808080ull;

// Lower-cases eight ASCII bytes at once: a byte gets 0x20 added exactly when
// it lies from 'A' to 'Z' (no byte carries into the next, all are below 0x80).
std::uint64_t lowerAsciiWord(std::uint64_t word) {
  std::uint64_t atLeastA = word + 0x3F3F3F3F3F3F3F3Full;  // high bit set from 0x41 up
  std::uint64_t pastZ = word + 0x2525252525252525ull;     // high bit set from 0x5B up
  return word | ((atLeastA & ~pastZ & kHighBits) >> 2);
}

std::uint64_t loadWord(const unsigned char* bytes) {
  std::uint64_t word;
  std::memcpy(&word, bytes, sizeof word);
  return word;
}

// One code point at `bytes` (at most `available` bytes follow), as U8_NEXT
// reads it: the code point or a negative value, and the bytes it took. Two-
// and three-byte sequences, nearly all of meeting text that is not ASCII,
// are decoded here; anything else goes through U8_NEXT, with at most four
// bytes, the longest sequence, which keeps its index in range.
[[gnu::always_inline]] inline std::pair<UChar32, std::size_t> nextCodePoint(const unsigned char* bytes,
                                                                           std::size_t available) {
  const unsigned char lead = bytes[0];
  if (lead >= 0xC2 && lead <= 0xDF && available >= 2 && U8_IS_TRAIL(bytes[1])) {
    return {((lead & 0x1F) << 6) | (bytes[1] & 0x3F), 2};
  }
  if (lead >= 0xE0 && lead <= 0xEF && available >= 3 && U8_IS_VALID_LEAD3_AND_T1(lead, bytes[1]) &&
      U8_IS_TRAIL(bytes[2])) {
    return {((lead & 0x0F) << 12) | ((bytes[1] & 0x3F) << 6) | (bytes[2] & 0x3F), 3};
  }
  int32_t length = static_cast<int32_t>(std::min<std::size_t>(available, 4));
  int32_t i = 0;
  UChar32 c;
  U8_NEXT(bytes, i, length, c);
  return {c, static_cast<std::size_t>(i)};
}

// Skips ASCII from `i` up to `end`, a word at a time.
[[gnu::always_inline]] inline std::size_t skipAscii(const unsigned char* s, std::size_t i, std::size_t end) {
  while (i + 8 <= end) {
    const std::uint64_t high = loadWord(s + i) & kHighBits;
    if (high != 0) return i + static_cast<std::size_t>(std::countr_zero(high) / 8);
    i += 8;
  }
  while (i < end && s[i] < 0x80) ++i;
  return i;
}

// Checks UTF-8 from `i` on; stops at the end, at the first byte that is no
// UTF-8 (setting `invalid`), or before a sequence that more bytes may still
// complete. Returns where it stopped.
std::size_t checkUtf8(std::string_view text, std::size_t i, bool complete, bool& invalid) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  while (i < text.size()) {
    i = skipAscii(s, i, text.size());
    if (i >= text.size()) break;
    auto [c, length] = nextCodePoint(s + i, text.size() - i);
    if (c < 0) {
      if (!complete && length == text.size() - i) break;
      invalid = true;
      break;
    }
    i += length;
  }
  return i;
}

// The length of the UTF-8 sequence that `lead` begins.
std::size_t sequenceLength(char lead) {
  auto b = static_cast<unsigned char>(lead);
  return b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
}

// Text blocks folded at a time: small enough to stay in the processor's
// cache between folding and searching.
constexpr std::size_t kBlockBytes = 16384;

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

FoldedCodePoint foldCodePoint(char32_t c) {
  if (c < 0x80) {
    FoldedCodePoint out;
    out.bytes[0] = asciiLower(static_cast<char>(c));
    out.size = 1;
    return out;
  }
  return foldNonAscii(static_cast<UChar32>(c));
}

std::string searchForm(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  const auto* s = reinterpret_cast<const unsigned char*>(utf8.data());
  for (std::size_t i = 0; i < utf8.size();) {
    auto [c, length] = nextCodePoint(s + i, utf8.size() - i);
    out += foldCodePoint(c < 0 ? 0xFFFD : static_cast<char32_t>(c)).view();
    i += length;
  }
  return out;
}

namespace {

// How rare an ASCII byte is in meeting text, higher for rarer: letters by
// their frequency in English, then punctuation, then digits and space, which
// time codes and every sentence bring.
int rarity(char c) {
  static constexpr std::string_view kCommonFirst = " 0123456789etaoinsrhldcumfpgwybvkxjqz";
  const std::size_t at = kCommonFirst.find(c);
  return at == std::string_view::npos ? 30 : static_cast<int>(at);
}

// The two rarest ASCII bytes of a term's form (0 where it has fewer): every
// match holds both.
std::array<char, 2> witnessesOf(const std::string& term) {
  std::array<char, 2> best{};
  for (char c : term) {
    if (static_cast<unsigned char>(c) >= 0x80 || c == best[0] || c == best[1]) continue;
    if (best[0] == 0 || rarity(c) > rarity(best[0])) {
      best[1] = best[0];
      best[0] = c;
    } else if (best[1] == 0 || rarity(c) > rarity(best[1])) {
      best[1] = c;
    }
  }
  return best;
}

using Bytes = unsigned char __attribute__((vector_size(16)));

bool anyByte(const Bytes& v) {
  std::uint64_t halves[2];
  std::memcpy(halves, &v, sizeof halves);
  return (halves[0] | halves[1]) != 0;
}

// One bit per byte from 0x80 up, the first byte the lowest bit.
unsigned highBytes(const Bytes& v) {
#if defined(__SSE2__)
  return static_cast<unsigned>(_mm_movemask_epi8(std::bit_cast<__m128i>(v)));
#else
  unsigned bits = 0;
  for (int k = 0; k < 16; ++k) bits |= static_cast<unsigned>(v[k] >> 7) << k;
  return bits;
#endif
}


enum class OtherCharacter : std::uint8_t { passed, invalid, cut };

// Checks the code point from 0x80 up at `at` of a block that is only
// checked, adding the witnesses its form gives (by `witnessOf`, their number
// plus one per byte) to `seen`; `after` is where the next begins. A
// sequence cut off by the end of what has arrived may still complete; where
// text is no UTF-8, code points are told apart only from its start, so such
// a block is folded.
[[gnu::always_inline]] inline OtherCharacter checkOtherCharacter(const unsigned char* s, std::size_t size,
                                                                 std::size_t at, bool complete,
                                                                 const std::array<std::uint8_t, 128>& witnessOf,
                                                                 unsigned& seen, std::size_t& after) {
  auto [c, length] = nextCodePoint(s + at, size - at);
  if (c < 0) return !complete && length == size - at ? OtherCharacter::cut : OtherCharacter::invalid;
  after = at + length;
  if (c < 0x10000 && formHoldsNoAscii(c)) return OtherCharacter::passed;
  const FoldedCodePoint& form = foldNonAscii(c);
  for (std::uint8_t k = 0; k < form.size; ++k) {
    const auto b = static_cast<unsigned char>(form.bytes[k]);
    if (b < 0x80 && witnessOf[b] != 0) seen |= 1u << (witnessOf[b] - 1);
  }
  return OtherCharacter::passed;
}

#if defined(__x86_64__)
// What a wide pass over the start of a block that is only checked found.
struct WidePass {
  bool fold = false;   // a witness a term needs is there: the block is folded
  std::size_t resume;  // otherwise the code point where the narrow pass takes over
};

// Sixteen bytes in both halves, for lookups by nibble.
[[gnu::target("avx2")]] inline __m256i table(const std::array<std::uint8_t, 16>& bytes) {
  return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes.data())));
}

// The high four bits of every byte, as a lookup index.
[[gnu::target("avx2")]] inline __m256i highNibbles(__m256i bytes) {
  return _mm256_and_si256(_mm256_srli_epi16(bytes, 4), _mm256_set1_epi8(0x0F));
}

// The same check as the narrow loop of `TermMatcher::skipBlock`, thirty-two
// bytes at a time where the processor has AVX2: UTF-8 is checked by table
// lookups on byte pairs, as `isValidUtf8` would, and the lead bytes whose
// code points may fold to a witness are picked out by two nibble lookups,
// so only those are decoded. It stops where the text is no UTF-8 or a
// sequence is cut off, at the start of that code point, and leaves the last
// bytes of the block to the narrow pass; `start` is at a code point.
//
// With `lane`, the text's hash goes along, a block of 64 bytes every 64
// bytes checked, from `hashed` (an offset into `s`), which it moves on:
// the rounds of a block and the checks of the bytes beside it run at once.
template <bool kHash>
[[gnu::target("avx2,sha,sse4.1")]] WidePass widePass(const unsigned char* s, std::size_t size, std::size_t start,
                                          std::size_t end, bool complete, const std::array<unsigned char, 8>& witness,
                                          std::size_t witnesses, const std::array<std::uint64_t, 2>& witnessBits,
                                          const std::array<std::uint8_t, 128>& witnessOf,
                                          const std::vector<unsigned>& needs, unsigned& seen, Sha256Lane* lane,
                                          std::size_t& hashed) {
  const auto mustFold = [&needs](unsigned witnessesSeen) {
    return std::any_of(needs.begin(), needs.end(),
                       [witnessesSeen](unsigned need) { return (witnessesSeen & need) == need; });
  };
  // Error classes of a byte and the one before it (by the first byte's high
  // and low nibble and the second's high nibble); a pair is wrong when a
  // class is in all three. Continuations expected two or three bytes after
  // a lead are told apart from unexpected ones by the lead.
  constexpr std::uint8_t kTooShort = 1 << 0, kTooLong = 1 << 1, kOverlong3 = 1 << 2, kTooLarge = 1 << 3,
                         kSurrogate = 1 << 4, kOverlong2 = 1 << 5, kTooLarge1000 = 1 << 6, kOverlong4 = 1 << 6,
                         kTwoConts = 1 << 7;
  constexpr std::uint8_t kCarry = kTooShort | kTooLong | kTwoConts;
  const __m256i firstHigh = table({kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong,
                                   kTwoConts, kTwoConts, kTwoConts, kTwoConts, kTooShort | kOverlong2, kTooShort,
                                   kTooShort | kOverlong3 | kSurrogate,
                                   kTooShort | kTooLarge | kTooLarge1000 | kOverlong4});
  constexpr std::uint8_t kLarge = kCarry | kTooLarge | kTooLarge1000;
  const __m256i firstLow = table({kCarry | kOverlong3 | kOverlong2 | kOverlong4, kCarry | kOverlong2, kCarry, kCarry,
                                  kCarry | kTooLarge, kLarge, kLarge, kLarge, kLarge, kLarge, kLarge, kLarge, kLarge,
                                  kLarge | kSurrogate, kLarge, kLarge});
  constexpr std::uint8_t kCont = kTooLong | kOverlong2 | kTwoConts;
  const __m256i secondHigh = table({kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort,
                                    kTooShort, kCont | kOverlong3 | kTooLarge1000 | kOverlong4,
                                    kCont | kOverlong3 | kTooLarge, kCont | kSurrogate | kTooLarge,
                                    kCont | kSurrogate | kTooLarge, kTooShort, kTooShort, kTooShort, kTooShort});
  // Leads that must be decoded, one bit per lead's high nibble (C to F) by
  // its low nibble; every lead to begin with, cleared as leads prove clean.
  std::array<std::uint8_t, 16> dirtyByLow;
  dirtyByLow.fill(0x0F);
  std::array<bool, 0x40> leadTried{};
  __m256i dirtyLow = table(dirtyByLow);
  const __m256i leadBit = table({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 4, 8});
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  const __m256i caseBit = _mm256_set1_epi8(0x20);
  __m256i spread[8];
  std::array<std::uint8_t, 8> spreadWitness{};
  std::size_t unseen = 0;
  for (std::size_t k = 0; k < witnesses; ++k) {
    if ((seen >> k) & 1) continue;
    spread[unseen] = _mm256_set1_epi8(static_cast<char>(witness[k] | 0x20u));
    spreadWitness[unseen++] = static_cast<std::uint8_t>(k);
  }
  // The hash's state stays in registers while the pass lasts.
  struct LaneState {
    Sha256Lane* lane;
    __m128i abef, cdgh;
    std::size_t blocks = 0;
    [[gnu::target("sha,sse4.1")]] ~LaneState() {
      if (lane) lane->store(abef, cdgh, blocks);
    }
  } hash{kHash ? lane : nullptr, {}, {}};
  if constexpr (kHash) lane->load(hash.abef, hash.cdgh);
  __m256i previous = _mm256_setzero_si256();  // the bytes before `start` count as ASCII
  std::size_t p = start;
  std::size_t stop = std::string_view::npos;  // a code point the narrow pass must take
  for (; p + 32 <= end; p += 32) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + p));
    const __m256i shifted = _mm256_permute2x128_si256(previous, v, 0x21);
    const __m256i prev1 = _mm256_alignr_epi8(v, shifted, 15);
    const __m256i prev2 = _mm256_alignr_epi8(v, shifted, 14);
    const __m256i prev3 = _mm256_alignr_epi8(v, shifted, 13);
    const __m256i cases = _mm256_and_si256(
        _mm256_and_si256(_mm256_shuffle_epi8(firstHigh, highNibbles(prev1)),
                         _mm256_shuffle_epi8(firstLow, _mm256_and_si256(prev1, nibble))),
        _mm256_shuffle_epi8(secondHigh, highNibbles(v)));
    const __m256i third = _mm256_subs_epu8(prev2, _mm256_set1_epi8(static_cast<char>(0xE0 - 0x80)));
    const __m256i fourth = _mm256_subs_epu8(prev3, _mm256_set1_epi8(static_cast<char>(0xF0 - 0x80)));
    const __m256i expected =
        _mm256_and_si256(_mm256_or_si256(third, fourth), _mm256_set1_epi8(static_cast<char>(0x80)));
    if (!_mm256_testz_si256(_mm256_xor_si256(expected, cases), _mm256_xor_si256(expected, cases))) break;
    previous = v;
    if (unseen > 0) {
      const __m256i cased = _mm256_or_si256(v, caseBit);
      __m256i hits = _mm256_cmpeq_epi8(cased, spread[0]);
      for (std::size_t u = 1; u < unseen; ++u) hits = _mm256_or_si256(hits, _mm256_cmpeq_epi8(cased, spread[u]));
      if (_mm256_movemask_epi8(hits) != 0) {
        for (std::size_t u = 0; u < unseen;) {
          if (_mm256_movemask_epi8(_mm256_cmpeq_epi8(cased, spread[u])) != 0) {
            seen |= 1u << spreadWitness[u];
            --unseen;
            spread[u] = spread[unseen];
            spreadWitness[u] = spreadWitness[unseen];
          } else {
            ++u;
          }
        }
        if (mustFold(seen)) return {true, 0};
      }
    }
    // Only lead bytes have a bit in `leadBit`.
    const __m256i dirty = _mm256_and_si256(_mm256_shuffle_epi8(dirtyLow, _mm256_and_si256(v, nibble)),
                                           _mm256_shuffle_epi8(leadBit, highNibbles(v)));
    auto marked = ~static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(dirty, _mm256_setzero_si256())));
    bool relearned = false;
    while (marked != 0) {
      const std::size_t at = p + static_cast<std::size_t>(std::countr_zero(marked));
      marked &= marked - 1;
      const unsigned char lead = s[at];
      const unsigned slot = lead - 0xC0u;
      const std::uint8_t bit = static_cast<std::uint8_t>(1u << (slot >> 4));
      if ((dirtyByLow[lead & 0x0F] & bit) == 0) continue;  // proved clean on this round
      if (!leadTried[slot]) {
        leadTried[slot] = true;
        const auto* ascii = asciiOfLead(lead);
        if (ascii && ((*ascii)[0] & witnessBits[0]) == 0 && ((*ascii)[1] & witnessBits[1]) == 0) {
          dirtyByLow[lead & 0x0F] = static_cast<std::uint8_t>(dirtyByLow[lead & 0x0F] & ~bit);
          relearned = true;
          continue;
        }
      }
      std::size_t after = at;
      const unsigned before = seen;
      const OtherCharacter step = checkOtherCharacter(s, size, at, complete, witnessOf, seen, after);
      if (step != OtherCharacter::passed) {
        stop = at;
        break;
      }
      if (seen != before && mustFold(seen)) return {true, 0};
    }
    if (relearned) dirtyLow = table(dirtyByLow);
    if constexpr (kHash) {
      if (hashed <= p && hashed + 64 <= size) {
        // The rounds have no wide form: the wide registers' upper halves are
        // cleared first, which spares each a transition between the two.
        _mm256_zeroupper();
        Sha256Lane::rounds(hash.abef, hash.cdgh, s + hashed);
        hashed += 64;
        ++hash.blocks;
      }
    }
    if (stop != std::string_view::npos) return {false, stop};
  }
  // Back to the code point that holds the byte before `p`, when it reaches
  // past it.
  for (std::size_t back = 1; back <= 3 && back <= p - start; ++back) {
    const unsigned char b = s[p - back];
    if (b < 0x80) break;
    if (b >= 0xC0) {
      const std::size_t length = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
      if (back < length) p -= back;
      break;
    }
  }
  return {false, p};
}

bool hasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}

// Whether the hash may go along with the wide pass.
bool canHashAlong() {
  static const bool can = hasAvx2() && sha256LaneAvailable();
  return can;
}
#endif

}  // namespace

TermMatcher::TermMatcher(const std::vector<std::string>& terms, std::vector<bool> inTitle)
    : terms_(terms), inTitle_(std::move(inTitle)), found_(terms.size()), firstFound_(terms.size()) {
  inTitle_.resize(terms_.size(), false);
  for (const auto& term : terms_) {
    tail_ = std::max(tail_, term.empty() ? 0 : term.size() - 1);
    witnesses_.push_back(witnessesOf(term));
  }
}

void TermMatcher::restart() {
  std::fill(found_.begin(), found_.end(), std::nullopt);
  firstFound_ = terms_.size();
  base_ = 0;
  next_ = 0;
  invalid_ = false;
  windowSize_ = 0;
  pieces_.clear();
}

void TermMatcher::restart(const std::vector<bool>& inTitle) {
  inTitle_ = inTitle;
  inTitle_.resize(terms_.size(), false);
  restart();
}

bool TermMatcher::wanted(std::size_t t) const {
  // An empty form never occurs; a term in the title matters only while it
  // could still be the first term found.
  if (terms_[t].empty() || found_[t]) return false;
  return !inTitle_[t] || t < firstFound_;
}

bool TermMatcher::done() const {
  for (std::size_t t = 0; t < terms_.size(); ++t) {
    if (wanted(t)) return false;
  }
  return true;
}

void TermMatcher::feed(std::string_view text, bool complete, std::size_t base, Sha256Lane& lane,
                       std::size_t& hashed) {
  assert(hashed >= base && hashed <= base + text.size());
  along_ = {&lane, &hashed};
  try {
    feed(text, complete, base);
  } catch (...) {
    along_ = {};
    throw;
  }
  along_ = {};
}

void TermMatcher::feed(std::string_view text, bool complete, std::size_t base) {
  // Offsets within the text fed start at its base; those the window's pieces
  // and the occurrences keep are the text's own.
  if (base != base_) {
    assert(base > base_ && base - base_ <= next_);
    next_ -= base - base_;
    base_ = base;
  }
  while (!done()) {
    if (skipBlock(text, complete)) continue;
    if (!foldBlock(text, complete)) break;
    search();
    keepTail();
  }
  // Nothing is left to find: the rest is only checked.
  if (!invalid_ && done()) next_ = checkUtf8(text, next_, complete, invalid_);
}

// A match holds both witnesses of its term. A block in which nothing folds
// to one of them (for every term still looked for) holds no match, nor does
// a match reach into it from the window's tail when the tail and the block
// together lack one: it is checked as UTF-8 and passed by. The folding then
// starts again at the block's last code points whose forms make up the
// longest term but one, where a match into the next block may begin. False,
// with nothing changed, when the block has to be folded.
bool TermMatcher::skipBlock(std::string_view text, bool complete) {
  // The witnesses of the terms still looked for, each byte once, and per
  // term the ones it needs, as bits.
  std::array<unsigned char, 8> witness{};
  std::size_t witnesses = 0;
  needs_.clear();
  for (std::size_t t = 0; t < terms_.size(); ++t) {
    if (!wanted(t)) continue;
    unsigned need = 0;
    for (char w : witnesses_[t]) {
      if (w == 0) continue;
      const auto b = static_cast<unsigned char>(w);
      std::size_t k = 0;
      while (k < witnesses && witness[k] != b) ++k;
      if (k == witnesses) {
        if (witnesses == witness.size()) return false;
        witness[witnesses++] = b;
      }
      need |= 1u << k;
    }
    if (need == 0) return false;  // a term of other characters only: every block may hold it
    needs_.push_back(need);
  }
  // The window starts over at the block's end: too long a term leaves
  // nothing to pass by.
  if (4 * tail_ + 8 > kBlockBytes) return false;
  // Source bytes that fold to a witness (the witness, and for a letter its
  // capital), by the witness's number plus one.
  std::array<std::uint8_t, 128> witnessOf{};
  // The same sixteen at a time: with the 0x20 bit set on every byte, a
  // letter and its capital are one byte (and a few other bytes pair up with
  // a witness too, which only costs a block's folding).
  std::array<Bytes, 8> spread{};
  for (std::size_t k = 0; k < witnesses; ++k) {
    const unsigned char w = witness[k];
    witnessOf[w] = static_cast<std::uint8_t>(k + 1);
    if (w >= 'a' && w <= 'z') witnessOf[w - 'a' + 'A'] = static_cast<std::uint8_t>(k + 1);
    for (int b = 0; b < 16; ++b) spread[k][b] = static_cast<unsigned char>(w | 0x20u);
  }
  unsigned seen = 0;
  const auto mustFold = [this](unsigned witnessesSeen) {
    return std::any_of(needs_.begin(), needs_.end(),
                       [witnessesSeen](unsigned need) { return (witnessesSeen & need) == need; });
  };
  if (windowSize_ > 0) {
    for (std::size_t k = 0; k < witnesses; ++k) {
      if (std::memchr(window_.get(), witness[k], windowSize_) != nullptr) seen |= 1u << k;
    }
    if (mustFold(seen)) return false;
  }
  // Leads whose code points give no witness, as they are met.
  std::array<std::uint64_t, 2> witnessBits{};
  for (std::size_t k = 0; k < witnesses; ++k) witnessBits[witness[k] >> 6] |= std::uint64_t{1} << (witness[k] & 63);
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t start = next_;
  const std::size_t end = std::min(text.size(), start + kBlockBytes);
  std::size_t i = start;
#if defined(__x86_64__)
  if (hasAvx2()) {
    WidePass wide;
    if (along_.lane && canHashAlong()) {
      std::size_t hashed = *along_.hashed - base_;
      wide = widePass<true>(s, text.size(), start, end, complete, witness, witnesses, witnessBits, witnessOf, needs_,
                            seen, along_.lane, hashed);
      *along_.hashed = base_ + hashed;
    } else {
      std::size_t unused = 0;
      wide = widePass<false>(s, text.size(), start, end, complete, witness, witnesses, witnessBits, witnessOf,
                             needs_, seen, nullptr, unused);
    }
    if (wide.fold) return false;
    i = wide.resume;
  }
#endif
  // The spread witnesses not seen yet, first `unseen` of `spread`, with
  // their numbers.
  std::array<std::uint8_t, 8> spreadWitness{};
  std::size_t unseen = 0;
  for (std::size_t k = 0; k < witnesses; ++k) {
    if ((seen >> k) & 1) continue;
    spread[unseen] = spread[k];
    spreadWitness[unseen++] = static_cast<std::uint8_t>(k);
  }
  std::array<Bytes, 8> cleanLead{};
  std::size_t cleanLeads = 0;
  std::array<bool, 0x40> leadTried{};
  // How many of the sixteen bytes `v` at a code point's start are UTF-8
  // whose code points give no witness, ending at a code point; 0 when they
  // have to be told one by one. Two- and three-byte sequences are checked
  // by where their lead bytes expect the bytes that follow.
  const auto cleanRun = [&](Bytes v, unsigned high) __attribute__((always_inline)) -> std::size_t {
    const unsigned follow = highBytes((v & 0xC0) == 0x80);
    const unsigned lead2 = highBytes((v & 0xE0) == 0xC0);
    const unsigned lead3 = highBytes((v & 0xF0) == 0xE0);
    const unsigned leads = lead2 | lead3;
    if ((follow | leads) != high || leads == 0) return 0;  // longer sequences, or bytes that are no UTF-8
    const auto knownClean = [&] {
      Bytes hits{};
      for (std::size_t k = 0; k < cleanLeads; ++k) hits |= v == cleanLead[k];
      return highBytes(hits);
    };
    unsigned clean = knownClean();
    for (unsigned unknown = leads & ~clean; unknown != 0 && cleanLeads < cleanLead.size();) {
      const unsigned char lead = v[std::countr_zero(unknown)];
      unknown &= ~highBytes(v == lead);
      if (leadTried[lead - 0xC0]) continue;
      leadTried[lead - 0xC0] = true;
      const auto* ascii = asciiOfLead(lead);
      if (!ascii || ((*ascii)[0] & witnessBits[0]) != 0 || ((*ascii)[1] & witnessBits[1]) != 0) continue;
      for (int b = 0; b < 16; ++b) cleanLead[cleanLeads][b] = lead;
      ++cleanLeads;
      clean = knownClean();
    }
    // A sequence that runs past the sixteen bytes is left to the next ones.
    const int last = 31 - std::countl_zero(leads);
    const int lastLength = (lead2 >> last) & 1 ? 2 : 3;
    const unsigned run = last + lastLength > 16 ? static_cast<unsigned>(last) : 16;
    const unsigned within = run == 16 ? 0xFFFFu : (1u << run) - 1;
    const unsigned expected = ((lead2 << 1) | (lead3 << 1) | (lead3 << 2)) & within;
    if ((follow & within) != expected || (leads & ~clean & within) != 0) return 0;
    return run;
  };
  while (i < end) {
    if (i + 32 <= end) {
      // ASCII without a witness, the most of meeting text, thirty-two
      // bytes at a time.
      Bytes v, w;
      std::memcpy(&v, s + i, 16);
      std::memcpy(&w, s + i + 16, 16);
      Bytes hits{};
      const Bytes casedV = v | 0x20, casedW = w | 0x20;
      for (std::size_t u = 0; u < unseen; ++u) hits |= (casedV == spread[u]) | (casedW == spread[u]);
      if (highBytes(hits) == 0) {
        const unsigned high = highBytes(v);
        if ((high | highBytes(w)) == 0) {
          i += 32;
          continue;
        }
        // No witness among them: the first sixteen are passed by as the
        // sixteen-byte step below would, without looking for witnesses
        // again; in text with accents most blocks of thirty-two hold one.
        if (high == 0) {
          i += 16;
          continue;
        }
        if (const std::size_t run = cleanRun(v, high); run > 0) {
          i += run;
          continue;
        }
      }
    }
    if (i + 16 <= end) {
      // Sixteen bytes at a time; the other characters among them one by one.
      Bytes v;
      std::memcpy(&v, s + i, 16);
      const Bytes cased = v | 0x20;
      if (unseen > 0) {
        Bytes hits = cased == spread[0];
        for (std::size_t u = 1; u < unseen; ++u) hits |= cased == spread[u];
        if (anyByte(hits)) {
          // Witnesses seen are looked for no more.
          for (std::size_t u = 0; u < unseen;) {
            if (anyByte(cased == spread[u])) {
              seen |= 1u << spreadWitness[u];
              --unseen;
              spread[u] = spread[unseen];
              spreadWitness[u] = spreadWitness[unseen];
            } else {
              ++u;
            }
          }
          if (mustFold(seen)) return false;
        }
      }
      const unsigned high = highBytes(v);
      if (high == 0) {
        i += 16;
        continue;
      }
      if (const std::size_t run = cleanRun(v, high); run > 0) {
        i += run;
        continue;
      }
      std::size_t next = i + 16;
      for (unsigned rest = high; rest != 0;) {
        const std::size_t at = i + static_cast<std::size_t>(std::countr_zero(rest));
        std::size_t after = at;
        const unsigned before = seen;
        const OtherCharacter step = checkOtherCharacter(s, text.size(), at, complete, witnessOf, seen, after);
        if (step == OtherCharacter::invalid || (seen != before && mustFold(seen))) return false;
        if (step == OtherCharacter::cut) {
          next = at;
          break;
        }
        // A code point that reaches into the next sixteen bytes moves them on.
        next = std::max(next, after);
        rest = after - i >= 16 ? 0 : rest & (~0u << (after - i));
      }
      if (next < i + 16) {
        i = next;
        break;  // cut off
      }
      i = next;
      continue;
    }
    // The last bytes of the block.
    if (s[i] < 0x80) {
      if (witnessOf[s[i]] != 0) {
        seen |= 1u << (witnessOf[s[i]] - 1);
        if (mustFold(seen)) return false;
      }
      ++i;
      continue;
    }
    std::size_t after = i;
    const unsigned before = seen;
    const OtherCharacter step = checkOtherCharacter(s, text.size(), i, complete, witnessOf, seen, after);
    if (step == OtherCharacter::invalid || (seen != before && mustFold(seen))) return false;
    if (step == OtherCharacter::cut) break;
    i = after;
  }
  // Back from the end over code points until their forms fill the tail.
  std::size_t restart = i;
  std::size_t folded = 0;
  while (restart > start && folded < tail_) {
    std::size_t lead = restart - 1;
    while (lead > start && (s[lead] & 0xC0) == 0x80 && restart - lead < 4) --lead;
    auto [c, length] = nextCodePoint(s + lead, text.size() - lead);
    if (c < 0 || lead + length != restart) return false;
    folded += c < 0x80 ? 1 : foldNonAscii(c).size;
    restart = lead;
  }
  if (restart <= start) return false;
  next_ = restart;
  windowSize_ = 0;
  pieces_.clear();
  return true;
}

// Inline: text with accents adds one piece every few characters.
inline void TermMatcher::addPiece(const Piece& piece) {
  // Forms of nothing in a row (combining marks) make one piece.
  if (!pieces_.empty()) {
    Piece& last = pieces_.back();
    if (last.at == piece.at && last.formSize == 0 && piece.formSize == 0 &&
        last.origin + last.originalSize == piece.origin) {
      last.originalSize += piece.originalSize;
      return;
    }
  }
  pieces_.push_back(piece);
}

bool TermMatcher::foldBlock(std::string_view text, bool complete) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t start = next_;
  const std::size_t end = std::min(text.size(), start + kBlockBytes);
  if (start >= end) return false;
  // ASCII and forms as long as their code point never take more room than
  // the block (and the last code point, which may reach past its end).
  std::size_t size = windowSize_;
  reserve(size + (end - start) + 8);
  char* out = window_.get();
  if (size == 0) addPiece({0, base_ + start, 0, 0});
  std::size_t i = start;
  while (i < end) {
    // ASCII eight bytes at a time, lower-cased as it is copied. A word that
    // holds other bytes is copied whole, but only its ASCII start counts: the
    // low bytes, which no carry of the bytes from 0x80 up reaches.
    while (i + 8 <= end) {
      const std::uint64_t word = loadWord(s + i);
      const std::uint64_t high = word & kHighBits;
      const std::uint64_t lowered = lowerAsciiWord(word);
      std::memcpy(out + size, &lowered, sizeof lowered);
      if (high != 0) {
        const auto ascii = static_cast<std::size_t>(std::countr_zero(high) / 8);
        size += ascii;
        i += ascii;
        break;
      }
      size += 8;
      i += 8;
    }
    while (i < end && s[i] < 0x80) out[size++] = asciiLower(static_cast<char>(s[i++]));
    // Other characters, one after another while they last (in text of
    // another script, most of it). The copies are of a fixed length, which
    // the slack of eight bytes at the window's end leaves room for.
    bool stopped = false;
    while (i < end && s[i] >= 0x80) {
      auto [c, length] = nextCodePoint(s + i, text.size() - i);
      if (c < 0) {
        // A sequence cut off by the end of what has arrived may still complete.
        if (!complete && length == text.size() - i) {
          stopped = true;
          break;
        }
        invalid_ = true;
        c = 0xFFFD;
      } else if (c < 0x10000 && foldsToItself(c)) {
        if (length == 2) {
          std::memcpy(out + size, s + i, 2);
        } else {
          std::memcpy(out + size, s + i, 3);
        }
        size += length;
        i += length;
        continue;
      }
      const FoldedCodePoint& form = foldNonAscii(c);
      if (form.size == length && sequenceLength(form.bytes[0]) == length) {
        std::memcpy(out + size, form.bytes.data(), 4);
        size += length;
      } else {
        if (size + form.size + (end - i) + 8 > windowCapacity_) {
          windowSize_ = size;
          reserve(size + form.size + (end - i) + 8);
          out = window_.get();
        }
        addPiece({size, base_ + i, form.size, static_cast<std::uint32_t>(length)});
        if (form.size <= 4) {
          std::memcpy(out + size, form.bytes.data(), 4);
        } else {
          std::memcpy(out + size, form.bytes.data(), form.size);
        }
        size += form.size;
      }
      i += length;
    }
    if (stopped) break;
  }
  windowSize_ = size;
  next_ = i;
  return i > start;
}

void TermMatcher::reserve(std::size_t capacity) {
  if (capacity <= windowCapacity_) return;
  capacity = std::max({capacity, 2 * windowCapacity_, kBlockBytes + tail_ + 64});
  auto larger = std::make_unique_for_overwrite<char[]>(capacity);
  if (windowSize_ > 0) std::memcpy(larger.get(), window_.get(), windowSize_);
  window_ = std::move(larger);
  windowCapacity_ = capacity;
}

void TermMatcher::search() {
  for (std::size_t t = 0; t < terms_.size(); ++t) {
    if (!wanted(t) || terms_[t].size() > windowSize_) continue;
    const char* hit = findBytes(window_.get(), windowSize_, terms_[t]);
    if (hit) {
      found_[t] = originAt(static_cast<std::size_t>(hit - window_.get()));
      firstFound_ = std::min(firstFound_, t);
    }
  }
}

// Keeps the last `tail_` bytes of the window: every match that ends in the
// next block and starts before it begins there.
void TermMatcher::keepTail() {
  if (windowSize_ <= tail_) return;
  const std::size_t cut = windowSize_ - tail_;
  auto first = std::upper_bound(pieces_.begin(), pieces_.end(), cut,
                                [](std::size_t at, const Piece& p) { return at < p.at; });
  --first;  // the piece that holds the first byte kept
  const std::size_t into = cut - first->at;
  if (into < first->formSize) {
    first->formSize -= static_cast<std::uint32_t>(into);
  } else {
    *first = Piece{cut, first->origin + first->originalSize + (into - first->formSize), 0, 0};
  }
  first->at = cut;
  pieces_.erase(pieces_.begin(), first);
  for (auto& piece : pieces_) piece.at -= cut;
  std::memmove(window_.get(), window_.get() + cut, tail_);
  windowSize_ = tail_;
  if (windowSize_ == 0) pieces_.clear();
}

std::size_t TermMatcher::originAt(std::size_t windowOffset) const {
  auto piece = std::upper_bound(pieces_.begin(), pieces_.end(), windowOffset,
                                [](std::size_t at, const Piece& p) { return at < p.at; });
  --piece;  // a piece starts the window
  const std::size_t into = windowOffset - piece->at;
  return into < piece->formSize ? piece->origin : piece->origin + piece->originalSize + (into - piece->formSize);
}

std::optional<std::size_t> TermMatcher::anchorSoFar() const {
  if (firstFound_ >= terms_.size()) return std::nullopt;
  return found_[firstFound_];
}

std::optional<std::size_t> TermMatcher::sectionAnchor() const {
  std::optional<std::size_t> anchor;
  for (std::size_t t = 0; t < terms_.size(); ++t) {
    if (!anchor && found_[t]) anchor = found_[t];
    if (!inTitle_[t] && !found_[t]) return std::nullopt;
  }
  return anchor;
}

void Utf8Check::feed(std::string_view text, bool complete, std::size_t base) {
  if (base != base_) {
    assert(base > base_ && base - base_ <= next_);
    next_ -= base - base_;
    base_ = base;
  }
  if (!invalid_) next_ = checkUtf8(text, next_, complete, invalid_);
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

std::size_t userTextStart(std::string_view text) {
  // The transcript file's first line tells the application its layout; it
  // is no part of what the user said.
  constexpr std::string_view kFormatComment = "<!-- Korvello transcript format=";
  constexpr std::string_view kCommentEnd = "-->";
  if (!text.starts_with(kFormatComment)) return 0;
  const std::size_t close = text.find(kCommentEnd, kFormatComment.size());
  const std::size_t lineEnd = text.find('\n');
  if (close == std::string_view::npos || (lineEnd != std::string_view::npos && close > lineEnd)) return 0;
  std::size_t start = close + kCommentEnd.size();
  while (start < text.size() && std::string_view(" \t\r\n").find(text[start]) != std::string_view::npos) ++start;
  return start;
}

std::string excerptAround(std::string_view text, std::size_t byteOffset) {
  return excerptAround(text, 0, userTextStart(text), byteOffset);
}

std::string excerptAround(std::string_view text, std::size_t stretchStart, std::size_t userText,
                          std::size_t byteOffset) {
  // From the user's text on, and from a code point's start: a stretch cut
  // inside a character starts at the next.
  std::size_t from = stretchStart;
  if (userText > from) {
    const std::size_t cut = std::min(userText - from, text.size());
    text.remove_prefix(cut);
    from += cut;
  } else if (from > 0) {
    while (!text.empty() && (static_cast<unsigned char>(text.front()) & 0xC0) == 0x80) {
      text.remove_prefix(1);
      ++from;
    }
  }
  byteOffset = byteOffset > from ? byteOffset - from : 0;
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
