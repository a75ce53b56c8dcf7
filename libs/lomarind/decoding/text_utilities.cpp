/*
 * Measures how far a run of bytes shrinks under DEFLATE and returns input size over output size.
 * Token ids are first laid out as four bytes each, while text is measured as it stands once it has
 * passed the empty and UTF-8 checks. Both overloads then meet in one helper, which turns a
 * compression failure into infinity and a debug line.
 */
#include "libs/lomarind/decoding/text_utilities.h"

#include <zlib.h>

#include <limits>

#include "core/text/text.h"
#include "libs/brintholm_core/logging.h"

namespace lomarind {

namespace {

constexpr float kUnmeasurable = std::numeric_limits<float>::infinity();

float ratioOf(std::string_view bytes) {
  const auto compressed = text_utilities_detail::rawDeflate(bytes);
  if (!compressed) {
    brintholm::Logging::debug("Compression error: " + compressed.error());
    return kUnmeasurable;
  }
  // A finished raw stream holds bytes even for empty input, so the divisor is never zero.
  return static_cast<float>(bytes.size()) / static_cast<float>(compressed->size());
}

}  // namespace

namespace text_utilities_detail {

std::optional<std::string> tokenBytes(const std::vector<std::int64_t>& tokens) {
  std::string bytes(tokens.size() * 4, '\0');
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const std::int64_t id = tokens[i];
    if (id < std::numeric_limits<std::int32_t>::min() || id > std::numeric_limits<std::int32_t>::max()) {
      return std::nullopt;
    }
    // Going through the unsigned type makes the shifts below plain bit moves for negative ids too:
    // -2 becomes 0xFFFFFFFE and is stored as FE FF FF FF, while 258 is stored as 02 01 00 00.
    const auto value = static_cast<std::uint32_t>(static_cast<std::int32_t>(id));
    for (std::size_t b = 0; b < 4; ++b) bytes[i * 4 + b] = static_cast<char>((value >> (8 * b)) & 0xFFu);
  }
  return bytes;
}

std::expected<std::string, std::string> rawDeflate(std::string_view bytes) {
  // zlib counts input in a uInt; a larger size would be cut by the cast below and only part of the
  // data measured.
  if (bytes.size() > std::numeric_limits<uInt>::max()) return std::unexpected("input too large");
  z_stream stream{};
  // Negative window bits: a raw stream, without the zlib header and checksum.
  int status = deflateInit2(&stream, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  if (status != Z_OK) return std::unexpected(std::string(stream.msg ? stream.msg : zError(status)));
  std::string output(deflateBound(&stream, static_cast<uLong>(bytes.size())), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  stream.next_out = reinterpret_cast<Bytef*>(output.data());
  stream.avail_out = static_cast<uInt>(output.size());
  // The bound holds the whole stream, so one call finishes it.
  status = deflate(&stream, Z_FINISH);
  // Both branches only fill this result, so that deflateEnd runs on success and failure alike and
  // frees what deflateInit2 allocated.
  std::expected<std::string, std::string> result;
  if (status == Z_STREAM_END) {
    // The bound is usually larger than the stream; padding left at the end would lower the ratio.
    output.resize(stream.total_out);
    result = std::move(output);
  } else {
    result = std::unexpected(std::string(stream.msg ? stream.msg : zError(status)));
  }
  deflateEnd(&stream);
  return result;
}

}  // namespace text_utilities_detail

float TextUtilities::compressionRatio(const std::vector<std::int64_t>& tokens) {
  const auto bytes = text_utilities_detail::tokenBytes(tokens);
  if (!bytes) {
    brintholm::Logging::debug("Compression error: a token id does not fit 32 bits");
    return kUnmeasurable;
  }
  return ratioOf(*bytes);
}

float TextUtilities::compressionRatio(std::string_view text) {
  if (text.empty()) return kUnmeasurable;
  if (!korvello::text::isValidUtf8(text)) {
    brintholm::Logging::debug("String encoding error");
    return kUnmeasurable;
  }
  return ratioOf(text);
}

}  // namespace lomarind
