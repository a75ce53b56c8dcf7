// UUID values: random (version 4) creation, parsing of either letter case, and
// the two text forms the system stores: canonical upper case (`uuidString`) and
// lower case (job identities, journal names).
// Immutable, shareable value type.
#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace korvello {

class Uuid {
public:
  Uuid() = default;  // the nil UUID
  explicit Uuid(const std::array<std::uint8_t, 16>& bytes) : bytes_(bytes) {}

  static Uuid random();
  // Accepts the canonical 8-4-4-4-12 form in upper, lower or mixed case; nothing else.
  static std::optional<Uuid> parse(std::string_view text);

  std::string uuidString() const;  // upper case, 36 characters
  std::string lowercaseString() const;
  const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }
  bool isNil() const;

  friend bool operator==(const Uuid&, const Uuid&) = default;
  friend std::strong_ordering operator<=>(const Uuid&, const Uuid&) = default;

private:
  std::array<std::uint8_t, 16> bytes_{};
};

// Whether `text` is a UUID as `uuidString()` writes it: 36 characters,
// upper-case hex, dashes at 8, 13, 18 and 23. The names of our own
// temporaries carry it; a name that merely looks alike is not ours.
bool isCanonicalUuidText(std::string_view text);

// Source of new identities, injectable so tests can pin them.
class UuidSource {
public:
  virtual ~UuidSource() = default;
  virtual Uuid next() = 0;
};

class RandomUuidSource final : public UuidSource {
public:
  Uuid next() override { return Uuid::random(); }
};

}  // namespace korvello

template <>
struct std::hash<korvello::Uuid> {
  std::size_t operator()(const korvello::Uuid& id) const noexcept {
    std::size_t h = 1469598103934665603ull;
    for (auto b : id.bytes()) h = (h ^ b) * 1099511628211ull;
    return h;
  }
};
