// The reader of the plug-in package archive: one narrow, canonical form of
// the zip format and nothing else. Exactly the expected entries, each a
// regular Unix file, stored or deflated, without extra fields, comments,
// data descriptors, encryption or 64-bit records, laid back to back from the
// first byte to the central directory, with the end record as the last 22
// bytes. Any deviation refuses the whole archive with
// `CodexPluginFailure::packageInvalid`; nothing is returned in part.
//
// A pure function over bytes in memory (zlib for inflate and CRC-32); it
// opens nothing and may run on any thread, several at once.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>

namespace korvello {

inline constexpr std::uint32_t kZipMaximumEntryByteCount = 16'777'216;

// Entry name to uncompressed bytes, one pair per expected name. Only
// `executableName` may carry (and must carry) the owner-execute bit.
std::map<std::string, std::string> readZipArchive(std::string_view archive, const std::set<std::string>& expectedNames,
                                                  std::string_view executableName);

// Raw deflate data that must give exactly `uncompressedSize` bytes in one
// stream with no byte left over.
std::string inflateZipEntry(std::string_view compressed, std::uint32_t uncompressedSize);

}  // namespace korvello
