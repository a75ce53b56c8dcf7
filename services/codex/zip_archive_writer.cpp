/*
 * Builds a zip archive in memory in one pass over the entries. Each entry's local header and data
 * go straight to the output, while its central header is composed aside, because the directory
 * follows all the data and must record where each local header starts. The directory and the end
 * record are appended last, with offset and size measured from the output. An unset override falls
 * back to the computed value, and an unset local override falls back to the value used for both
 * headers.
 */
#include "services/codex/zip_archive_writer.h"

#include <zlib.h>

#include <stdexcept>

namespace korvello {
namespace {

// Low byte first, as zip requires: 0x0800 is written as 00 08. Bits above the lowest 16 are
// dropped.
void put16(std::string& out, std::uint32_t value) {
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>((value >> 8) & 0xFF));
}

// The low half goes first, so 0x04034B50 comes out as the bytes 50 4B 03 04.
void put32(std::string& out, std::uint32_t value) {
  put16(out, value & 0xFFFF);
  put16(out, value >> 16);
}

// A fixed date (1 January 2020, midnight) so that the build's archive is
// the same bytes every time.
constexpr std::uint16_t kDosTime = 0;
// Years since 1980 start at bit 9, the month at bit 5 and the day at bit 0: 40 * 512 + 32 + 1 =
// 20513.
constexpr std::uint16_t kDosDate = ((2020 - 1980) << 9) | (1 << 5) | 1;

}  // namespace

std::string deflateRaw(const std::string& bytes) {
  z_stream stream{};
  // Negative window bits select raw deflate with a 32 KB window; a positive 15 would add a zlib
  // header and checksum.
  if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2 failed");
  }
  // `deflateBound` gives the worst-case size, so the single `Z_FINISH` call below has room to end
  // the stream.
  std::string output(deflateBound(&stream, static_cast<uLong>(bytes.size())), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  stream.next_out = reinterpret_cast<Bytef*>(output.data());
  stream.avail_out = static_cast<uInt>(output.size());
  const int status = deflate(&stream, Z_FINISH);
  output.resize(stream.total_out);
  deflateEnd(&stream);
  // Checked after `deflateEnd`, so a failure does not leak the stream's state.
  if (status != Z_STREAM_END) throw std::runtime_error("deflate failed");
  return output;
}

std::string writeZipArchive(const std::vector<ZipWriterEntry>& entries, const ZipWriterOptions& options) {
  std::string out = options.prefix;
  std::vector<std::string> centralHeaders;
  for (const ZipWriterEntry& entry : entries) {
    const std::string data = entry.deflate ? deflateRaw(entry.content) : entry.content;
    // The CRC covers the uncompressed content, even when the data written is deflated.
    const auto realCrc = static_cast<std::uint32_t>(
        crc32(0L, reinterpret_cast<const Bytef*>(entry.content.data()), static_cast<uInt>(entry.content.size())));
    const std::uint16_t flags = entry.flags.value_or(0x0800);
    const std::uint16_t method = entry.method.value_or(entry.deflate ? 8 : 0);
    const std::uint32_t crc = entry.crc.value_or(realCrc);
    const std::uint32_t compressedSize = entry.compressedSize.value_or(static_cast<std::uint32_t>(data.size()));
    const std::uint32_t uncompressedSize =
        entry.uncompressedSize.value_or(static_cast<std::uint32_t>(entry.content.size()));
    // Taken before the local header is written, so it counts any prefix and the padding of earlier
    // entries.
    const auto offset = static_cast<std::uint32_t>(out.size());

    put32(out, 0x04034B50);
    put16(out, 20);
    put16(out, entry.localFlags.value_or(flags));
    put16(out, method);
    put16(out, kDosTime);
    put16(out, kDosDate);
    put32(out, entry.localCrc.value_or(crc));
    put32(out, compressedSize);
    put32(out, entry.localUncompressedSize.value_or(uncompressedSize));
    put16(out, static_cast<std::uint32_t>(entry.name.size()));
    put16(out, static_cast<std::uint32_t>(entry.localExtra.size()));
    out += entry.name;
    out += entry.localExtra;
    out += data;
    out += entry.paddingAfter;

    const std::string& centralName = entry.centralName ? *entry.centralName : entry.name;
    std::string central;
    put32(central, 0x02014B50);
    // The host goes in the high byte: 3 with version 20 gives 0x0314.
    put16(central, (static_cast<std::uint32_t>(entry.madeByHost.value_or(3)) << 8) | 20);
    put16(central, 20);
    put16(central, flags);
    put16(central, method);
    put16(central, kDosTime);
    put16(central, kDosDate);
    put32(central, crc);
    put32(central, compressedSize);
    put32(central, uncompressedSize);
    put16(central, static_cast<std::uint32_t>(centralName.size()));
    put16(central, static_cast<std::uint32_t>(entry.centralExtra.size()));
    put16(central, static_cast<std::uint32_t>(entry.centralComment.size()));
    put16(central, 0);
    put16(central, 0);
    put32(central, entry.mode << 16);
    put32(central, offset);
    central += centralName;
    central += entry.centralExtra;
    central += entry.centralComment;
    centralHeaders.push_back(std::move(central));
  }
  const auto centralOffset = static_cast<std::uint32_t>(out.size());
  if (options.centralOrder.empty()) {
    for (const std::string& header : centralHeaders) out += header;
  } else {
    // `at` throws for an index outside the entries. The list is followed literally, so an index
    // left out drops that header from the directory.
    for (std::size_t index : options.centralOrder) out += centralHeaders.at(index);
  }
  const auto centralSize = static_cast<std::uint32_t>(out.size()) - centralOffset;
  // An override changes only the recorded count, not the headers written.
  const std::uint16_t count = options.recordCount.value_or(static_cast<std::uint16_t>(entries.size()));
  put32(out, 0x06054B50);
  put16(out, 0);
  put16(out, 0);
  put16(out, count);
  put16(out, count);
  put32(out, centralSize);
  put32(out, centralOffset);
  put16(out, static_cast<std::uint32_t>(options.archiveComment.size()));
  out += options.archiveComment;
  out += options.trailing;
  return out;
}

}  // namespace korvello
