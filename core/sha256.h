// SHA-256 and HMAC-SHA-256 (OpenSSL libcrypto behind the interface).
// `Sha256` is a move-only incremental hasher, used by one thread at a time.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace korvello {

using Sha256Digest = std::array<std::uint8_t, 32>;

class Sha256 {
public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;

  void update(const void* data, std::size_t size);
  void update(std::string_view bytes) { update(bytes.data(), bytes.size()); }
  // Ends the hash; the object must not be updated afterwards, unless reset.
  Sha256Digest finish();
  // Starts a new hash on the same context, which costs less than a new object.
  void reset();

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

Sha256Digest sha256(std::string_view bytes);
std::string sha256Hex(std::string_view bytes);  // lower-case hexadecimal, 64 characters
Sha256Digest hmacSha256(std::string_view key, std::string_view message);

std::string toHex(const std::uint8_t* data, std::size_t size);  // lower case
template <std::size_t N>
std::string toHex(const std::array<std::uint8_t, N>& bytes) {
  return toHex(bytes.data(), N);
}

// Compares in time independent of where the inputs differ.
bool constantTimeEquals(std::string_view a, std::string_view b);

}  // namespace korvello
