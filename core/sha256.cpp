/*
 * Computes SHA-256 in two ways that give the same digest. `Sha256` drives an OpenSSL digest
 * context through init, update and final, and the one-shot helpers are built on it, while the HMAC
 * goes through OpenSSL's own call. `Sha256Lane` keeps the eight state words itself and runs the
 * processor's SHA instructions, so a caller must ask `sha256LaneAvailable()` before hashing with
 * it. Failures of the library or of a precondition are thrown, so no partial digest is returned.
 */
#include "core/sha256.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstring>
#include <stdexcept>

#if defined(__x86_64__)
#include <cpuid.h>
#endif

#include "core/sha256_lane.h"

namespace korvello {

struct Sha256::Impl {
  EVP_MD_CTX* ctx = nullptr;
  // Freeing a null context does nothing, so this also serves a constructor that failed to get one.
  ~Impl() { EVP_MD_CTX_free(ctx); }
};

namespace {

// Fetched once: starting a digest from the built-in constant looks the
// algorithm up in the provider tables again, under a lock all threads share,
// which costs more than hashing a short file.
const EVP_MD* sha256Algorithm() {
  // A function-local static is initialised once even when several threads arrive together. The
  // fetched algorithm is kept for the life of the process, so it is not freed; when the fetch
  // fails, the built-in constant takes its place.
  static const EVP_MD* const algorithm = [] {
    const EVP_MD* fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return fetched ? fetched : EVP_sha256();
  }();
  return algorithm;
}

}  // namespace

Sha256::Sha256() : impl_(std::make_unique<Impl>()) {
  impl_->ctx = EVP_MD_CTX_new();
  // A throw from here still destroys `impl_`, which is already constructed, and that frees the
  // context.
  if (!impl_->ctx || EVP_DigestInit_ex(impl_->ctx, sha256Algorithm(), nullptr) != 1) {
    throw std::runtime_error("SHA-256: cannot initialise the digest");
  }
}

// Defaulted here and not in the header, because `unique_ptr` needs the complete `Impl` to delete
// it. A moved-from hasher has no `Impl` and can only be destroyed or assigned to.
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(const void* data, std::size_t size) {
  // An empty input is skipped, so the null pointer of a default `string_view` never reaches
  // OpenSSL.
  if (size > 0 && EVP_DigestUpdate(impl_->ctx, data, size) != 1) {
    throw std::runtime_error("SHA-256: update failed");
  }
}

Sha256Digest Sha256::finish() {
  Sha256Digest digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(impl_->ctx, digest.data(), &length) != 1 || length != digest.size()) {
    throw std::runtime_error("SHA-256: final failed");
  }
  return digest;
}

void Sha256::reset() {
  // Initialising again drops whatever the context held, so this works both after `finish` and in
  // the middle of a hash.
  if (EVP_DigestInit_ex(impl_->ctx, sha256Algorithm(), nullptr) != 1) {
    throw std::runtime_error("SHA-256: cannot initialise the digest");
  }
}

Sha256Digest sha256(std::string_view bytes) {
  Sha256 hasher;
  hasher.update(bytes);
  return hasher.finish();
}

std::string sha256Hex(std::string_view bytes) { return toHex(sha256(bytes)); }

Sha256Digest hmacSha256(std::string_view key, std::string_view message) {
  Sha256Digest digest{};
  unsigned int length = 0;
  if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
            reinterpret_cast<const unsigned char*>(message.data()), message.size(), digest.data(), &length) ||
      length != digest.size()) {
    throw std::runtime_error("HMAC-SHA-256 failed");
  }
  return digest;
}

std::string toHex(const std::uint8_t* data, std::size_t size) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    // The high half comes first: 0xaf gives 10 and then 15, written "af".
    out.push_back(digits[data[i] >> 4]);
    out.push_back(digits[data[i] & 0x0f]);
  }
  return out;
}

bool sha256LaneAvailable() {
#if defined(__x86_64__)
  static const bool available = [] {
    unsigned a, b, c, d;
    // Both features are needed, since the lane's functions are compiled for "sha,sse4.1" and would
    // stop on an illegal instruction without them. SSE4.1 is reported by CPUID leaf 1, the SHA
    // extensions by leaf 7, subleaf 0.
    if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & bit_SSE4_1)) return false;
    return __get_cpuid_count(7, 0, &a, &b, &c, &d) && (b & bit_SHA) != 0;
  }();
  return available;
#else
  return false;
#endif
}

void Sha256Lane::reset() {
  static constexpr std::uint32_t initial[8] = {0x9b05688c, 0x510e527f, 0xbb67ae85, 0x6a09e667,
                                               0x5be0cd19, 0x1f83d9ab, 0xa54ff53a, 0x3c6ef372};
  // The words are in the order of `state` (F, E, B, A, H, G, D, C), not in the A to H order of the
  // standard.
  std::memcpy(state, initial, sizeof state);
  hashedBytes = 0;
}

#if defined(__x86_64__)
[[gnu::target("sha,sse4.1")]] void Sha256Lane::blocks(const unsigned char* data, std::size_t count) {
  __m128i abef, cdgh;
  load(abef, cdgh);
  // The state stays in registers for the whole run and is stored once at the end, where
  // `hashedBytes` grows by 64 for each block.
  for (std::size_t b = 0; b < count; ++b) rounds(abef, cdgh, data + 64 * b);
  store(abef, cdgh, count);
}

[[gnu::target("sha,sse4.1")]] Sha256Digest Sha256Lane::finish(const unsigned char* rest, std::size_t size) {
  if (size >= 64) throw std::logic_error("SHA-256: a whole block left to finish");
  // Taken before `blocks` runs below, because that call adds the padding blocks to `hashedBytes`
  // too. For the same reason the lane needs a `reset` before it hashes anything else.
  const std::uint64_t bits = (hashedBytes + size) * 8;
  unsigned char last[128] = {};
  std::memcpy(last, rest, size);
  last[size] = 0x80;
  // The padding needs 9 bytes: the 0x80 marker and the 8-byte length. With 55 bytes left, 64 are
  // enough; with 56 the sum is 65 and a second block is used.
  const std::size_t total = size + 9 <= 64 ? 64 : 128;
  // The length in bits goes big-endian into the last 8 bytes; the zeros between it and the marker
  // come from the initialiser of `last`.
  for (int i = 0; i < 8; ++i) last[total - 1 - i] = static_cast<unsigned char>(bits >> (8 * i));
  blocks(last, total / 64);
  // A to H from where the instructions keep them.
  static constexpr int order[8] = {3, 2, 7, 6, 1, 0, 5, 4};
  Sha256Digest digest{};
  for (std::size_t i = 0; i < 8; ++i) {
    const std::uint32_t word = state[order[i]];
    for (std::size_t b = 0; b < 4; ++b) digest[4 * i + b] = static_cast<std::uint8_t>(word >> (24 - 8 * b));
  }
  return digest;
}
#else
// Elsewhere the lane still compiles and links, but `sha256LaneAvailable()` is false and hashing
// with it is a caller's mistake.
void Sha256Lane::blocks(const unsigned char*, std::size_t) { throw std::logic_error("SHA-256 lane unavailable"); }
Sha256Digest Sha256Lane::finish(const unsigned char*, std::size_t) {
  throw std::logic_error("SHA-256 lane unavailable");
}
#endif

bool constantTimeEquals(std::string_view a, std::string_view b) {
  // Lengths are compared openly; only the contents of equally long inputs are compared in constant
  // time.
  if (a.size() != b.size()) return false;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace korvello
