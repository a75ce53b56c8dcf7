/*
 * Checks the zip reader against archives that the zip writer builds in memory. Most tests start
 * from `canonicalEntries`, change an entry or an option through the writer's knobs, and pass the
 * bytes to `refused`, which turns the reader's exception into a boolean. The rest compare the
 * returned map with the original content, damage the finished bytes directly, or call
 * `inflateZipEntry` on its own. The names in `kNames`, the executable name and the order of the
 * canonical entries have to stay in step, because the edits address entries by index.
 */
#include "services/codex/zip_archive_reader.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "services/codex/codex_plugin_failure.h"
#include "services/codex/zip_archive_writer.h"

namespace korvello {
namespace {

const std::set<std::string> kNames{"a.txt", "bin/tool", "docs/b.json"};
constexpr const char* kExecutable = "bin/tool";

// The order matters to the case tables: `e[0]` is the plain text file, `e[1]` the executable and
// `e[2]` the last entry before the central directory. `deflate` is applied to all three at the
// end.
std::vector<ZipWriterEntry> canonicalEntries(bool deflate = true) {
  std::vector<ZipWriterEntry> entries;
  entries.push_back({"a.txt", "alpha alpha alpha alpha"});
  ZipWriterEntry tool{"bin/tool", "#!/bin/sh\nexit 0\n"};
  // A regular file (0100000) with 0755, which includes the owner-execute bit 0100 that the default
  // mode 0100644 lacks.
  tool.mode = 0100755;
  entries.push_back(tool);
  entries.push_back({"docs/b.json", "{\"b\": true}"});
  for (auto& entry : entries) entry.deflate = deflate;
  return entries;
}

// True only for `packageInvalid`. Another failure case gives false, and an exception of another
// type leaves the function and fails the test.
bool refused(const std::string& archive, const std::set<std::string>& names = kNames) {
  try {
    readZipArchive(archive, names, kExecutable);
    return false;
  } catch (const CodexPluginFailure& failure) {
    return failure.value() == CodexPluginFailure::Case::packageInvalid;
  }
}

TEST(ZipArchiveReaderTest, AcceptsTheCanonicalFormStoredOrDeflated) {
  for (bool deflate : {false, true}) {
    const auto entries = readZipArchive(writeZipArchive(canonicalEntries(deflate)), kNames, kExecutable);
    EXPECT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries.at("a.txt"), "alpha alpha alpha alpha");
    EXPECT_EQ(entries.at("bin/tool"), "#!/bin/sh\nexit 0\n");
    EXPECT_EQ(entries.at("docs/b.json"), "{\"b\": true}");
  }
}

TEST(ZipArchiveReaderTest, AcceptsTheFreedomsTheFormLeaves) {
  struct Case {
    const char* name;
    std::function<void(std::vector<ZipWriterEntry>&, ZipWriterOptions&)> edit;
  };
  const std::vector<Case> cases = {
      {"central order differs from the file's", [](auto&, auto& o) { o.centralOrder = {2, 0, 1}; }},
      {"no UTF-8 flag", [](auto& e, auto&) { e[0].flags = 0; }},
      {"group and other execute bits", [](auto& e, auto&) {
         // 0611 sets execute for group and others but not 0100 for the owner, so the text file
         // still counts as non-executable. 0700 on the tool keeps just the owner's bit of the
         // three.
         e[0].mode = 0100611;
         e[1].mode = 0100700;
       }},
  };
  // Entries and options are rebuilt for each case, so an edit cannot leak into the next one.
  for (const Case& c : cases) {
    std::vector<ZipWriterEntry> entries = canonicalEntries();
    ZipWriterOptions options;
    c.edit(entries, options);
    EXPECT_FALSE(refused(writeZipArchive(entries, options))) << c.name;
  }
}

TEST(ZipArchiveReaderTest, RefusesEveryDeviation) {
  struct Case {
    const char* name;
    std::function<void(std::vector<ZipWriterEntry>&, ZipWriterOptions&)> edit;
  };
  const std::vector<Case> cases = {
      {"archive comment", [](auto&, auto& o) { o.archiveComment = "hi"; }},
      {"byte after the end record", [](auto&, auto& o) { o.trailing = "x"; }},
      {"self-extracting stub", [](auto&, auto& o) { o.prefix = "MZ"; }},
      {"gap between entries", [](auto& e, auto&) { e[0].paddingAfter = "x"; }},
      {"gap before the central directory", [](auto& e, auto&) { e[2].paddingAfter = "x"; }},
      {"directory entry", [](auto& e, auto&) { e[0].mode = 040755; }},
      {"symbolic link entry", [](auto& e, auto&) { e[0].mode = 0120777; }},
      {"empty entry", [](auto& e, auto&) { e[0].content = ""; }},
      {"made on another host", [](auto& e, auto&) { e[0].madeByHost = 0; }},
      {"executable without owner execute", [](auto& e, auto&) { e[1].mode = 0100655; }},
      {"other entry with owner execute", [](auto& e, auto&) { e[0].mode = 0100744; }},
      {"data descriptor flag", [](auto& e, auto&) { e[0].flags = 0x0808; }},
      {"encryption flag", [](auto& e, auto&) { e[0].flags = 0x0801; }},
      {"compression option bits", [](auto& e, auto&) { e[0].flags = 0x0806; }},
      {"unknown method", [](auto& e, auto&) { e[0].method = 12; }},
      {"stored sizes differ", [](auto& e, auto&) {
         // The content is 23 bytes and is stored as it is, so the headers say 23 compressed and 24
         // uncompressed. The CRC still matches, which leaves the sizes as the only disagreement.
         e[0].deflate = false;
         e[0].uncompressedSize = static_cast<std::uint32_t>(e[0].content.size() + 1);
       }},
      {"deflate yields fewer bytes", [](auto& e, auto&) {
         // The stream inflates to 23 bytes while both headers announce 24.
         e[0].uncompressedSize = static_cast<std::uint32_t>(e[0].content.size() + 1);
       }},
      {"deflate yields more bytes", [](auto& e, auto&) {
         // Here the headers announce 22, so output remains after the announced size is reached.
         e[0].uncompressedSize = static_cast<std::uint32_t>(e[0].content.size() - 1);
       }},
      {"CRC-32 mismatch", [](auto& e, auto&) { e[0].crc = 0x12345678; }},
      {"name twice", [](auto& e, auto&) { e[2].name = "a.txt"; }},
      {"name outside the set", [](auto& e, auto&) { e[2].name = "docs/c.json"; }},
      {"expected name missing", [](auto& e, auto&) { e.pop_back(); }},
      {"central name differs from local", [](auto& e, auto&) { e[0].centralName = "a.txu"; }},
      {"local flags differ", [](auto& e, auto&) { e[0].localFlags = 0; }},
      {"local CRC differs", [](auto& e, auto&) { e[0].localCrc = 1; }},
      {"local size differs", [](auto& e, auto&) { e[0].localUncompressedSize = 1; }},
      {"local extra field", [](auto& e, auto&) { e[0].localExtra = std::string("\x01\x00\x00\x00", 4); }},
      {"central extra field", [](auto& e, auto&) { e[0].centralExtra = std::string("\x01\x00\x00\x00", 4); }},
      {"central comment", [](auto& e, auto&) { e[0].centralComment = "c"; }},
      {"invalid UTF-8 name", [](auto& e, auto&) { e[0].name = "a\xff.txt"; }},
      {"record count of another set", [](auto&, auto& o) { o.recordCount = 2; }},
  };
  for (const Case& c : cases) {
    std::vector<ZipWriterEntry> entries = canonicalEntries();
    ZipWriterOptions options;
    c.edit(entries, options);
    EXPECT_TRUE(refused(writeZipArchive(entries, options))) << c.name;
  }
}

TEST(ZipArchiveReaderTest, RefusesEveryTruncationAndByteFlipOfTheRecords) {
  // Stored entries put the content bytes in the archive unchanged, so a flip inside them reaches
  // the CRC check without passing through inflate.
  const std::string archive = writeZipArchive(canonicalEntries(false));
  // The bound leaves out the full length, which is the one prefix that must be accepted.
  for (std::size_t length = 0; length < archive.size(); ++length) {
    EXPECT_TRUE(refused(archive.substr(0, length))) << "cut at " << length;
  }
  // A flipped byte anywhere is caught by a record check, the CRC or the tiling.
  for (std::size_t offset = 0; offset < archive.size(); ++offset) {
    std::string damaged = archive;
    // XOR with 1 changes the lowest bit, so the byte differs whatever its value was.
    damaged[offset] = static_cast<char>(damaged[offset] ^ 0x01);
    try {
      auto entries = readZipArchive(damaged, kNames, kExecutable);
      // Fields the reader leaves unexamined may change freely; the content may not.
      EXPECT_EQ(entries, readZipArchive(archive, kNames, kExecutable)) << "flip at " << offset;
    } catch (const CodexPluginFailure& failure) {
      // Either outcome passes: the same map as before, or this refusal. Accepting altered content
      // or throwing another type fails.
      EXPECT_EQ(failure.value(), CodexPluginFailure::Case::packageInvalid);
    }
  }
}

TEST(ZipArchiveReaderTest, EntrySizeLimitIsInclusive) {
  // 16,777,216 bytes must be accepted and 16,777,217 refused, so the expected value below is
  // worked out from the size itself.
  for (std::uint32_t size : {kZipMaximumEntryByteCount, kZipMaximumEntryByteCount + 1}) {
    std::vector<ZipWriterEntry> entries = canonicalEntries();
    entries[0].content = std::string(size, 'z');
    EXPECT_EQ(refused(writeZipArchive(entries)), size > kZipMaximumEntryByteCount) << size;
  }
}

TEST(ZipArchiveReaderTest, EmptySetAcceptsOnlyTheBareEndRecord) {
  const std::string bare = writeZipArchive({});
  // The end record alone: a 4-byte signature, four 2-byte fields, two 4-byte fields and a 2-byte
  // comment length make 22.
  ASSERT_EQ(bare.size(), 22u);
  EXPECT_TRUE(readZipArchive(bare, {}, kExecutable).empty());
  ZipWriterOptions trailing;
  // Built by count, because the literal "\0" would convert to an empty string and add no byte.
  trailing.trailing = std::string(1, '\0');
  EXPECT_TRUE(refused(writeZipArchive({}, trailing), {}));
  EXPECT_TRUE(refused(writeZipArchive(canonicalEntries()), {}));
}

TEST(ZipArchiveReaderTest, InflateRequiresOneWholeStreamOfTheRecordedSize) {
  const std::string content = "hello hello hello";
  const std::string stream = deflateRaw(content);
  EXPECT_EQ(inflateZipEntry(stream, static_cast<std::uint32_t>(content.size())), content);
  // The calls capture `stream` and `content` by reference and run only in the loop below, while
  // both are alive. The literal 17 in the second case is the length of `content`, so only the
  // missing last byte is wrong there.
  const std::vector<std::pair<const char*, std::function<void()>>> failures = {
      {"trailing bytes", [&] { inflateZipEntry(stream + "x", static_cast<std::uint32_t>(content.size())); }},
      {"stream cut short", [&] { inflateZipEntry(stream.substr(0, stream.size() - 1), 17); }},
      {"garbage", [&] { inflateZipEntry("\xff\xff\xff", 3); }},
  };
  for (const auto& [name, call] : failures) EXPECT_THROW(call(), CodexPluginFailure) << name;
}

}  // namespace
}  // namespace korvello
