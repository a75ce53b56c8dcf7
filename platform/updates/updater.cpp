/*
 * Orders version strings by splitting both at the dots and comparing part by part, number first
 * and then suffix; the first difference decides.
 */
#include "platform/updates/updater.h"

#include <cctype>
#include <string_view>
#include <vector>

namespace korvello {

namespace {

struct VersionPart {
  unsigned long long number = 0;
  std::string suffix;
};

std::vector<VersionPart> splitVersion(const std::string& text) {
  std::vector<VersionPart> parts;
  std::size_t start = 0;
  // With `<=`, an empty text or a trailing dot still yields a last, empty part, which counts as 0.
  while (start <= text.size()) {
    std::size_t end = text.find('.', start);
    if (end == std::string::npos) end = text.size();
    std::string_view piece(text.data() + start, end - start);
    VersionPart part;
    std::size_t digits = 0;
    while (digits < piece.size() && std::isdigit(static_cast<unsigned char>(piece[digits]))) {
      // Digits past this bound are dropped but still consumed, so a long run neither overflows nor
      // spills into the suffix.
      if (part.number < 1'000'000'000'000ULL) part.number = part.number * 10 + (piece[digits] - '0');
      ++digits;
    }
    part.suffix = std::string(piece.substr(digits));
    parts.push_back(std::move(part));
    start = end + 1;
  }
  return parts;
}

}  // namespace

int compareUpdateVersions(const std::string& a, const std::string& b) {
  auto left = splitVersion(a);
  auto right = splitVersion(b);
  std::size_t count = std::max(left.size(), right.size());
  for (std::size_t i = 0; i < count; ++i) {
    // Padding with an empty part makes "2" equal to "2.0", while "2.0b1" sorts before "2".
    VersionPart l = i < left.size() ? left[i] : VersionPart{};
    VersionPart r = i < right.size() ? right[i] : VersionPart{};
    if (l.number != r.number) return l.number < r.number ? -1 : 1;
    if (l.suffix == r.suffix) continue;
    // A suffixed release ("2b1") comes before the bare one ("2").
    if (l.suffix.empty()) return 1;
    if (r.suffix.empty()) return -1;
    return l.suffix < r.suffix ? -1 : 1;
  }
  return 0;
}

}  // namespace korvello
