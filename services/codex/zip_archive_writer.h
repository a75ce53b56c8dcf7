// A small zip writer for the plug-in package: the build writes
// "marketplace.zip" with it, and tests write canonical archives and, through
// the knobs below, every kind of deviation the reader must refuse.
//
// The default form is the one the reader accepts: entries in the given order,
// back to back from offset 0, central directory in the same order, end
// record last, no extra fields or comments, made on Unix.
// Stateless; thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace korvello {

struct ZipWriterEntry {
  ZipWriterEntry() = default;
  ZipWriterEntry(std::string entryName, std::string entryContent)
      : name(std::move(entryName)), content(std::move(entryContent)) {}

  std::string name;
  std::string content;
  // The Unix mode stored in the upper half of the external attributes.
  std::uint32_t mode = 0100644;
  bool deflate = true;

  // Deviations, for tests; unset means the canonical value.
  std::optional<std::uint16_t> flags;             // both headers
  std::optional<std::uint16_t> localFlags;        // the local header only
  std::optional<std::uint8_t> madeByHost;         // default 3 (Unix)
  std::optional<std::uint16_t> method;            // stored as given, data as chosen by `deflate`
  std::optional<std::uint32_t> crc;               // both headers
  std::optional<std::uint32_t> localCrc;
  std::optional<std::uint32_t> compressedSize;    // both headers
  std::optional<std::uint32_t> uncompressedSize;  // both headers
  std::optional<std::uint32_t> localUncompressedSize;
  std::string localExtra;
  std::string centralExtra;
  std::string centralComment;
  std::optional<std::string> centralName;  // the central header names something else
  std::string paddingAfter;                // bytes between this entry and the next
};

struct ZipWriterOptions {
  std::string prefix;         // bytes before the first entry
  std::string archiveComment;
  std::string trailing;       // bytes after the end record
  // The central directory's order as indexes into the entries; empty keeps theirs.
  std::vector<std::size_t> centralOrder;
  std::optional<std::uint16_t> recordCount;  // both counts of the end record
};

std::string writeZipArchive(const std::vector<ZipWriterEntry>& entries, const ZipWriterOptions& options = {});

// Raw deflate (no zlib or gzip wrapper) at the best compression.
std::string deflateRaw(const std::string& bytes);

}  // namespace korvello
