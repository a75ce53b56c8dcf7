#include "libs/oskeline/src/fst/loader.h"

#include <zlib.h>

#include <atomic>
#include <limits>
#include <vector>

namespace oskeline::fst {

namespace {

std::atomic<std::uint64_t> loads{0};

constexpr std::size_t kReadBuffer = 32768;

// The whole member decoded; absent unless the member is one complete gzip
// member (header, deflate data, CRC-32 and length all checked) with nothing
// after it. A cut member ends in Z_BUF_ERROR, and bytes after a member are
// left as unread input.
std::optional<std::string> gunzip(const unsigned char* data, std::size_t size) {
  if (size > std::numeric_limits<uInt>::max()) return std::nullopt;
  z_stream stream{};
  if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) return std::nullopt;
  stream.next_in = const_cast<Bytef*>(data);
  stream.avail_in = static_cast<uInt>(size);
  std::vector<unsigned char> buffer(kReadBuffer);
  std::string decoded;
  int result = Z_OK;
  while (result == Z_OK) {
    stream.next_out = buffer.data();
    stream.avail_out = static_cast<uInt>(buffer.size());
    result = inflate(&stream, Z_NO_FLUSH);
    decoded.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - stream.avail_out);
  }
  const bool complete = result == Z_STREAM_END && stream.avail_in == 0;
  inflateEnd(&stream);
  if (!complete) return std::nullopt;
  return decoded;
}

}  // namespace

LoadedGrammar load_grammar(const unsigned char* data, std::size_t size) {
  loads.fetch_add(1, std::memory_order_relaxed);
  std::optional<std::string> decoded = gunzip(data, size);
  if (!decoded) return std::unexpected(LoadFailure{std::string(kInvalidGzip)});
  std::optional<Grammar> grammar = parseGrammar(*decoded);
  decoded.reset();
  if (!grammar) return std::unexpected(LoadFailure{std::string(kInvalidTransducer)});
  return std::make_shared<const Grammar>(std::move(*grammar));
}

std::uint64_t loadCount() { return loads.load(std::memory_order_relaxed); }

}  // namespace oskeline::fst
