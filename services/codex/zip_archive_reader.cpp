/*
 * Unpacks a zip archive held in memory into a map from entry name to content, accepting one strict
 * layout. It reads the end record at its fixed place, walks the central directory, compares each
 * local header with its directory entry, then extracts the data and checks its CRC. Last, it
 * checks that the local entries fill the space before the directory. A failed check throws through
 * `refuse()`, so the caller gets the complete map or none. Bounds are tested by subtracting from a
 * limit already known to be at least as large, so the unsigned arithmetic can't wrap.
 */
#include "services/codex/zip_archive_reader.h"

#include <zlib.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "services/codex/codex_plugin_failure.h"

namespace korvello {
namespace {

// These are the fixed parts of the records; the length of an entry's name is added separately.
constexpr std::size_t kEndRecordSize = 22;
constexpr std::size_t kCentralHeaderSize = 46;
constexpr std::size_t kLocalHeaderSize = 30;

[[noreturn]] void refuse() { throw CodexPluginFailure(CodexPluginFailure::Case::packageInvalid); }

// Callers keep every offset inside the archive.
std::uint16_t u16(std::string_view bytes, std::size_t at) {
  // Plain `char` may be signed, so a byte from 0x80 up would spread its sign into the high bits
  // without the casts. The low byte comes first: 50 4B reads as 0x4B50.
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                    (static_cast<unsigned char>(bytes[at + 1]) << 8));
}

std::uint32_t u32(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint32_t>(u16(bytes, at)) | (static_cast<std::uint32_t>(u16(bytes, at + 2)) << 16);
}

// Decodes each character to its code point, because the bit patterns alone don't show a wrong
// form. C3 A9 gives (0x03 << 6) | 0x29 = 0xE9 and passes. C0 AF gives 0x2F, which fits in one
// byte, so the two-byte spelling is refused.
bool isValidUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    std::uint32_t code = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      length = 2;
      code = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      length = 3;
      code = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      length = 4;
      code = c & 0x07;
    } else {
      // A continuation byte (0x80 to 0xBF) or a byte from 0xF8 up can't start a character.
      return false;
    }
    if (i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    // Overlong forms, surrogates and values past the last code point.
    if ((length == 2 && code < 0x80) || (length == 3 && code < 0x800) || (length == 4 && code < 0x10000) ||
        (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) {
      return false;
    }
    i += length;
  }
  return true;
}

}  // namespace

std::string inflateZipEntry(std::string_view compressed, std::uint32_t uncompressedSize) {
  z_stream stream{};
  // Negative window bits select raw deflate data without a zlib header, the form zip entries hold.
  if (inflateInit2(&stream, -15) != Z_OK) refuse();
  // The full size is allocated before any data is read, so the caller must bound it;
  // `readZipArchive` does. Data that expands further runs out of room and doesn't reach
  // `Z_STREAM_END`.
  std::string output(uncompressedSize, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
  stream.avail_in = static_cast<uInt>(compressed.size());
  stream.next_out = reinterpret_cast<Bytef*>(output.data());
  stream.avail_out = static_cast<uInt>(output.size());
  const int status = inflate(&stream, Z_FINISH);
  // Left-over input is refused as well as output that is too short.
  const bool complete = status == Z_STREAM_END && stream.avail_in == 0 && stream.total_out == uncompressedSize;
  // zlib's state is freed before `refuse()` can throw.
  inflateEnd(&stream);
  if (!complete) refuse();
  return output;
}

std::map<std::string, std::string> readZipArchive(std::string_view archive, const std::set<std::string>& expectedNames,
                                                  std::string_view executableName) {
  const std::size_t length = archive.size();
  if (length < kEndRecordSize) refuse();
  const std::size_t endRecordOffset = length - kEndRecordSize;
  // No search backwards: a comment or any trailing byte refuses the archive.
  if (u32(archive, endRecordOffset) != 0x06054B50) refuse();
  // Both disk numbers must be zero: the archive is in one piece.
  if (u16(archive, endRecordOffset + 4) != 0 || u16(archive, endRecordOffset + 6) != 0) refuse();
  const std::size_t expectedCount = expectedNames.size();
  if (u16(archive, endRecordOffset + 8) != expectedCount || u16(archive, endRecordOffset + 10) != expectedCount) {
    refuse();
  }
  if (u16(archive, endRecordOffset + 20) != 0) refuse();
  const std::size_t centralDirectoryOffset = u32(archive, endRecordOffset + 16);
  if (centralDirectoryOffset > endRecordOffset) refuse();
  // The directory must fill the space up to the end record exactly. The check before it keeps this
  // subtraction from wrapping.
  if (u32(archive, endRecordOffset + 12) != endRecordOffset - centralDirectoryOffset) refuse();

  std::map<std::string, std::string> output;
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  std::size_t position = centralDirectoryOffset;
  for (std::size_t index = 0; index < expectedCount; ++index) {
    const std::size_t p = position;
    if (endRecordOffset - p < kCentralHeaderSize) refuse();
    if (u32(archive, p) != 0x02014B50) refuse();
    if (static_cast<unsigned char>(archive[p + 5]) != 3) refuse();  // made on Unix
    // Without extra field and comment, the next header starts right after the name, which the step
    // at the end of the loop relies on.
    if (u16(archive, p + 30) != 0 || u16(archive, p + 32) != 0 || u16(archive, p + 34) != 0) refuse();
    const std::size_t nameLength = u16(archive, p + 28);
    if (endRecordOffset - p - kCentralHeaderSize < nameLength) refuse();
    const std::string_view nameBytes = archive.substr(p + kCentralHeaderSize, nameLength);
    if (!isValidUtf8(nameBytes)) refuse();
    std::string name(nameBytes);
    // As the count equals the number of expected names, refusing strangers and repeats means that
    // each expected name is found exactly once.
    if (!expectedNames.contains(name) || output.contains(name)) refuse();

    // The upper half of the external attributes holds the Unix mode. For 0100755, which is 0x81ED,
    // the high byte 0x81 marks a regular file, and 0xED has the owner's execute bit 0x40. A
    // directory (0x4_) or symbolic link (0xA_) is refused.
    const auto modeHigh = static_cast<unsigned char>(archive[p + 41]);
    const auto modeLow = static_cast<unsigned char>(archive[p + 40]);
    if (modeHigh < 0x80 || modeHigh > 0x8F) refuse();  // a regular file
    const bool ownerExecute = (modeLow & 0x40) != 0;
    if (ownerExecute != (name == executableName)) refuse();

    const std::uint16_t flags = u16(archive, p + 8);
    // Only bit 11, which marks UTF-8 names, may be set. Encrypted entries and entries with sizes
    // in a trailing data descriptor are refused.
    if ((flags & ~0x0800) != 0) refuse();
    const std::uint16_t method = u16(archive, p + 10);
    if (method != 0 && method != 8) refuse();
    const std::uint32_t crc = u32(archive, p + 16);
    const std::uint32_t compressedSize = u32(archive, p + 20);
    const std::uint32_t uncompressedSize = u32(archive, p + 24);
    // Empty entries are refused, and the upper limit is checked before inflating allocates that
    // much.
    if (uncompressedSize < 1 || uncompressedSize > kZipMaximumEntryByteCount || compressedSize < 1) refuse();

    const std::size_t q = u32(archive, p + 42);
    // The local header and its name must end at or before the directory, so the reads below stay
    // in bounds and `d` can't pass it.
    if (q > centralDirectoryOffset || centralDirectoryOffset - q < kLocalHeaderSize + nameLength) refuse();
    if (u32(archive, q) != 0x04034B50) refuse();
    // The local header repeats these facts, and both copies must agree; otherwise the archive
    // could be read in two ways.
    if (u16(archive, q + 6) != flags || u16(archive, q + 8) != method || u32(archive, q + 14) != crc ||
        u32(archive, q + 18) != compressedSize || u32(archive, q + 22) != uncompressedSize ||
        u16(archive, q + 26) != nameLength || u16(archive, q + 28) != 0) {
      refuse();
    }
    const std::size_t d = q + kLocalHeaderSize + nameLength;
    if (centralDirectoryOffset - d < compressedSize) refuse();
    if (archive.substr(q + kLocalHeaderSize, nameLength) != nameBytes) refuse();

    const std::string_view data = archive.substr(d, compressedSize);
    std::string content = method == 8 ? inflateZipEntry(data, uncompressedSize) : std::string(data);
    // For a stored entry, this is where the two declared sizes are shown to agree.
    if (content.size() != uncompressedSize) refuse();
    const auto computed = static_cast<std::uint32_t>(
        crc32(0L, reinterpret_cast<const Bytef*>(content.data()), static_cast<uInt>(content.size())));
    if (computed != crc) refuse();

    output.emplace(std::move(name), std::move(content));
    // The span runs from the local header to the end of the data.
    spans.emplace_back(q, d + compressedSize);
    position = p + kCentralHeaderSize + nameLength;
  }

  // The local entries must tile the file from offset 0 to the central
  // directory, which must end exactly at the end record.
  std::sort(spans.begin(), spans.end());
  // Spans (0, 100) and (100, 250) pass with the directory at 250; a second start of 99 would be an
  // overlap and 101 a gap. Sorting allows the directory to list entries in another order than the
  // file.
  std::size_t expectedStart = 0;
  for (const auto& [start, end] : spans) {
    if (start != expectedStart) refuse();
    expectedStart = end;
  }
  // With no expected names, both tests hold only when the archive is the bare 22-byte end record.
  if (expectedStart != centralDirectoryOffset || position != endRecordOffset) refuse();
  return output;
}

}  // namespace korvello
