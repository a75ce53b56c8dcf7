/*
 * Turns the bytes of a zip archive into named arrays of doubles. parseNpz finds the central
 * directory from the record at the archive's end, walks its entries, and for each one unpacks the
 * member, checks its checksum and hands it to parseNpy, which reads the text header and then the
 * numbers. readNpz does the same for a file on disk, and npzArray is the lookup that also holds
 * the caller to an expected shape. The failures found here are thrown through bad(), so a caller
 * gets the whole map or an exception, not part of the arrays.
 */
#include "libs/sondrel/diarization/offline/npz_archive.h"

#include <zlib.h>

#include <bit>
#include <cstring>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/file_io.h"
#include "libs/sondrel/diarization/offline/offline_diarization_error.h"

namespace sondrel {
namespace {

[[noreturn]] void bad(std::string_view file, std::string_view what) {
  throw OfflineDiarizationError::processingFailed(fmt::format("Invalid parameters file {}: {}", file, what));
}

// Builds the value from its highest byte down, so the result does not depend on the host's byte
// order: the bytes 50 4b 05 06 give 0x06054b50.
std::uint64_t little(std::string_view bytes, std::size_t at, int width, std::string_view file) {
  if (at + static_cast<std::size_t>(width) > bytes.size()) bad(file, "truncated archive");
  std::uint64_t value = 0;
  for (int i = width - 1; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
  return value;
}

std::string inflateRaw(std::string_view data, std::uint64_t size, std::string_view file) {
  std::string out(size, '\0');
  z_stream stream{};
  // Negative window bits select raw deflate: zip members carry no zlib header or trailer, and a
  // positive value would make inflate reject them.
  if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) bad(file, "cannot start inflating");
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  // One call must do the whole job, as the output buffer already has the declared size. A longer
  // stream does not reach Z_STREAM_END, and a shorter one leaves `produced` below `size`.
  const int status = inflate(&stream, Z_FINISH);
  const auto produced = stream.total_out;
  // Released before the result is judged, because bad() throws and would leak the stream's state.
  inflateEnd(&stream);
  if (status != Z_STREAM_END || produced != size) bad(file, "a member does not inflate to its size");
  return out;
}

// "'descr': '<f4', 'fortran_order': False, 'shape': (128, 128), }"
NpyArray parseNpy(std::string_view bytes, std::string_view member, std::string_view file) {
  // Puts the member before the reason, as in "Invalid parameters file plda.npz: mu.npy: bad
  // shape".
  const auto fail = [&](std::string_view what) { bad(file, fmt::format("{}: {}", member, what)); };
  if (bytes.size() < 10 || bytes.substr(0, 6) != "\x93NUMPY") fail("not an array");
  const int major = static_cast<unsigned char>(bytes[6]);
  const std::size_t lengthWidth = major == 1 ? 2 : 4;
  if (major < 1 || major > 3) fail("unknown array version");
  const std::size_t headerLength = little(bytes, 8, static_cast<int>(lengthWidth), file);
  // Six magic bytes and two version bytes come before the length field. A version 1 header of 118
  // bytes puts the data at 8 + 2 + 118 = 128.
  const std::size_t dataStart = 8 + lengthWidth + headerLength;
  if (dataStart > bytes.size()) fail("truncated header");
  const std::string_view header = bytes.substr(8 + lengthWidth, headerLength);

  // Returns the header from the value to its end, not the value alone, so callers test only how it
  // starts. The 3 added to the key's length covers its two quotes and the colon.
  const auto valueOf = [&](std::string_view key) -> std::string_view {
    const auto at = header.find(fmt::format("'{}':", key));
    if (at == std::string_view::npos) fail(fmt::format("no {}", key));
    std::string_view rest = header.substr(at + key.size() + 3);
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    return rest;
  };
  const std::string_view descr = valueOf("descr");
  int width = 0;
  if (descr.starts_with("'<f4'")) width = 4;
  else if (descr.starts_with("'<f8'")) width = 8;
  else fail("not little-endian float32 or float64");
  if (!valueOf("fortran_order").starts_with("False")) fail("not in C order");
  std::string_view shapeText = valueOf("shape");
  if (shapeText.empty() || shapeText.front() != '(') fail("no shape");
  shapeText = shapeText.substr(1, shapeText.find(')') - 1);

  // "(128, 128)" gives {128, 128} and "(128,)" gives {128}. "()" leaves the shape empty and the
  // count at 1, a single value.
  NpyArray array;
  std::uint64_t count = 1;
  std::size_t i = 0;
  while (i < shapeText.size()) {
    while (i < shapeText.size() && (shapeText[i] == ' ' || shapeText[i] == ',')) ++i;
    if (i >= shapeText.size()) break;
    std::int64_t d = 0;
    bool digits = false;
    while (i < shapeText.size() && shapeText[i] >= '0' && shapeText[i] <= '9') {
      d = d * 10 + (shapeText[i++] - '0');
      digits = true;
      // Checked at each digit, so `d` cannot overflow however long the number is. With both
      // factors at most 2^24, the product below stays within 2^48 before it is checked in turn.
      if (d > (1 << 24)) fail("shape too large");
    }
    if (!digits) fail("bad shape");
    array.shape.push_back(d);
    count *= static_cast<std::uint64_t>(d);
    if (count > (1u << 24)) fail("shape too large");
  }
  // An exact match: trailing bytes fail as missing ones do, and a zero dimension requires that no
  // data follow.
  if (bytes.size() - dataStart != count * static_cast<std::uint64_t>(width)) fail("data does not match its shape");
  array.values.resize(count);
  for (std::size_t k = 0; k < count; ++k) {
    const std::uint64_t word = little(bytes, dataStart + k * static_cast<std::size_t>(width), width, file);
    array.values[k] = width == 4 ? static_cast<double>(std::bit_cast<float>(static_cast<std::uint32_t>(word)))
                                 : std::bit_cast<double>(word);
  }
  return array;
}

}  // namespace

std::map<std::string, NpyArray, std::less<>> parseNpz(std::string_view bytes, std::string_view file) {
  // The end-of-central-directory record: last 22 bytes plus a comment of at most 64 KiB.
  std::size_t end = std::string_view::npos;
  // Searches backwards, since a comment may follow the record; without one it is found at once, at
  // byte 78 of a 100-byte file. The break at 0 keeps the unsigned index from wrapping.
  for (std::size_t at = bytes.size() >= 22 ? bytes.size() - 22 : 0; bytes.size() >= 22; --at) {
    if (little(bytes, at, 4, file) == 0x06054b50) {
      end = at;
      break;
    }
    if (at == 0 || bytes.size() - at > 22 + 65535) break;
  }
  if (end == std::string_view::npos) bad(file, "not a zip archive");
  const std::uint64_t entries = little(bytes, end + 10, 2, file);
  std::size_t at = little(bytes, end + 16, 4, file);

  std::map<std::string, NpyArray, std::less<>> arrays;
  for (std::uint64_t e = 0; e < entries; ++e) {
    if (little(bytes, at, 4, file) != 0x02014b50) bad(file, "broken central directory");
    // Sizes and checksum are taken from the central directory, because a local header may leave
    // them zero when the archive was written as a stream.
    const auto method = little(bytes, at + 10, 2, file);
    const auto crc = little(bytes, at + 16, 4, file);
    std::uint64_t compressed = little(bytes, at + 20, 4, file);
    std::uint64_t size = little(bytes, at + 24, 4, file);
    const std::size_t nameLength = little(bytes, at + 28, 2, file);
    const std::size_t extraLength = little(bytes, at + 30, 2, file);
    const std::size_t commentLength = little(bytes, at + 32, 2, file);
    std::uint64_t local = little(bytes, at + 42, 4, file);
    if (at + 46 + nameLength > bytes.size()) bad(file, "truncated archive");
    const std::string name(bytes.substr(at + 46, nameLength));
    // ZIP64: the fields that overflowed follow in this order in extra block 1.
    for (std::size_t x = at + 46 + nameLength; x + 4 <= at + 46 + nameLength + extraLength;) {
      const auto id = little(bytes, x, 2, file);
      const std::size_t length = little(bytes, x + 2, 2, file);
      if (id == 1) {
        // Only overflowed fields are present, so `field` advances only past those read: with
        // `size` and `local` overflowed, they lie at x + 4 and x + 12.
        std::size_t field = x + 4;
        if (size == 0xffffffff) { size = little(bytes, field, 8, file); field += 8; }
        if (compressed == 0xffffffff) { compressed = little(bytes, field, 8, file); field += 8; }
        if (local == 0xffffffff) local = little(bytes, field, 8, file);
      }
      x += 4 + length;
    }
    at += 46 + nameLength + extraLength + commentLength;

    if (little(bytes, local, 4, file) != 0x04034b50) bad(file, "broken member header");
    // The local header has its own name and extra lengths, which may differ from the central
    // directory's, so they are read again here.
    const std::size_t dataStart = local + 30 + little(bytes, local + 26, 2, file) + little(bytes, local + 28, 2, file);
    if (dataStart > bytes.size() || compressed > bytes.size() - dataStart) bad(file, "truncated member");
    const std::string_view data = bytes.substr(dataStart, compressed);
    std::string member;
    if (method == 0) {
      if (compressed != size) bad(file, "stored member of two sizes");
      member.assign(data);
    } else if (method == 8) {
      // Checked before inflateRaw allocates the declared size in full: 256 MiB at most.
      if (size > (1u << 28)) bad(file, "member too large");
      member = inflateRaw(data, size, file);
    } else {
      bad(file, fmt::format("member {} uses compression method {}", name, method));
    }
    // The checksum covers the unpacked bytes, so it is taken after inflating and before anything
    // is parsed.
    if (static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(member.data()),
                                         static_cast<uInt>(member.size()))) != crc) {
      bad(file, fmt::format("member {} fails its checksum", name));
    }
    // "mu.npy" is stored as "mu". Other names stay whole but must still parse as arrays, and a
    // repeated key keeps the last member.
    std::string key = name.ends_with(".npy") ? name.substr(0, name.size() - 4) : name;
    arrays.insert_or_assign(std::move(key), parseNpy(member, name, file));
  }
  return arrays;
}

std::map<std::string, NpyArray, std::less<>> readNpz(const std::filesystem::path& file) {
  return parseNpz(korvello::readFileContents(file.string()), file.string());
}

// The reference points into `arrays`, so the map must outlive it. `file` serves only the error
// messages.
const NpyArray& npzArray(const std::map<std::string, NpyArray, std::less<>>& arrays, std::string_view name,
                         const std::vector<std::int64_t>& shape, std::string_view file) {
  const auto it = arrays.find(name);
  if (it == arrays.end()) bad(file, fmt::format("no array {}", name));
  if (it->second.shape != shape) {
    bad(file, fmt::format("{} has shape ({}), expected ({})", name, fmt::join(it->second.shape, ", "),
                          fmt::join(shape, ", ")));
  }
  return it->second;
}

}  // namespace sondrel
