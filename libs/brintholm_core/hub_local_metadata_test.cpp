/*
 * Exercises the file helpers a snapshot relies on: the metadata record beside each download, the
 * SHA-256 of a file, pattern matching and the empty partial file. Every test works on real files
 * in its own scratch folder. Records are tried both as hand-written text, to pin what the reader
 * accepts, and as a round trip through the writer.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "core/file_io.h"
#include "core/file_system.h"
#include "core/scratch_files.h"
#include "core/sha256.h"
#include "core/unique_fd.h"
#include "libs/brintholm_core/hub_api.h"
#include "libs/brintholm_core/hub_client_error.h"

namespace brintholm {
namespace {

class HubLocalMetadataTest : public ::testing::Test {
protected:
  // GoogleTest makes a new fixture for each test, so no file carries over from one test to the
  // next.
  korvello::PrivateScratchDirectory scratch_ = korvello::PrivateScratchDirectory::create("hub-metadata-test");
};

// A record is three lines: commit, etag, seconds. A good one is read and left in place; one that
// cannot be read gives no value and its file is deleted.
TEST_F(HubLocalMetadataTest, RecordsAreReadOrRemovedByTheirLines) {
  const std::string commit(40, 'a');
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::string> etag;  // none: removed
    double seconds = 0;
  };
  // The accepted rows show the tolerance: the final line feed may be missing, the number may have
  // an exponent, and blanks around a line are trimmed. A missing or non-numeric third line,
  // carriage returns or invalid UTF-8 condemn the whole record.
  const Case cases[] = {
      {"as written", commit + "\netag\n1700000000.5\n", "etag", 1700000000.5},
      {"no final line feed", commit + "\netag\n12.25", "etag", 12.25},
      {"exponent", commit + "\netag\n1.7e9\n", "etag", 1.7e9},
      {"spaces around", "  " + commit + " \n\tetag \n 3.0 \n", "etag", 3.0},
      // Trimmed in one pass: a blank run inside a value costs its length once.
      {"a long blank run inside", commit + "\ne" + std::string(200'000, ' ') + "tag \n3.0\n",
       "e" + std::string(200'000, ' ') + "tag", 3.0},
      {"two lines", commit + "\netag\n", std::nullopt},
      {"two lines without line feed", commit + "\netag", std::nullopt},
      {"CR LF", commit + "\r\netag\r\n1.0\r\n", std::nullopt},
      {"letters", commit + "\netag\nsoon\n", std::nullopt},
      {"empty seconds", commit + "\netag\n\n", std::nullopt},
      {"not UTF-8", commit + "\n\xff\xfe\n1.0\n", std::nullopt},
  };
  // The name holds ".metadata" twice, and the expected file name "model.bin" shows that both are
  // dropped, not just the ending.
  std::string path = scratch_.path() + "/model.metadata.bin.metadata";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Written anew for each row, since a rejected row has deleted the file.
    korvello::writeFileContents(path, c.text);
    std::optional<HubApi::LocalDownloadFileMetadata> record = HubApi::loadLocalMetadata(path);
    ASSERT_EQ(record.has_value(), c.etag.has_value());
    if (record) {
      EXPECT_EQ(record->commitHash, commit);
      EXPECT_EQ(record->etag, *c.etag);
      EXPECT_DOUBLE_EQ(record->timestamp, c.seconds);
      EXPECT_EQ(record->filename, "model.bin");
      EXPECT_TRUE(korvello::pathExists(path));
    } else {
      EXPECT_FALSE(korvello::pathExists(path)) << "a corrupt record is removed";
    }
  }
  // A record that does not exist is an ordinary empty result, not an error.
  EXPECT_EQ(HubApi::loadLocalMetadata(scratch_.path() + "/absent.metadata"), std::nullopt);
}

TEST_F(HubLocalMetadataTest, AStoredRecordReadsBack) {
  // Neither "deep" nor "er" exists yet, so storing must create the folders on the way.
  std::string path = scratch_.path() + "/deep/er/x.bin.metadata";
  HubApi::storeLocalMetadata("c1", "e1", path);
  std::string text = korvello::readFileContents(path);
  ASSERT_TRUE(text.starts_with("c1\ne1\n")) << text;
  ASSERT_TRUE(text.ends_with("\n"));
  // The first six characters are "c1", "e1" and their line feeds, so the search for the point
  // covers the seconds alone.
  EXPECT_NE(text.substr(6).find('.'), std::string::npos) << "seconds always show a fraction";
  auto record = HubApi::loadLocalMetadata(path);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->etag, "e1");
  // The stored time is the current one in seconds since 1970; milliseconds would pass this check
  // too, but a small relative time would not.
  EXPECT_GT(record->timestamp, 1.7e9);
  EXPECT_EQ(HubApi::formatSeconds(1700000000.0), "1700000000.0");
  EXPECT_EQ(HubApi::formatSeconds(0.1), "0.1");
}

TEST_F(HubLocalMetadataTest, DigestsCoverTheWholeFileOrFail) {
  std::string empty = scratch_.path() + "/empty";
  korvello::writeFileContents(empty, "");
  EXPECT_EQ(HubApi::fileSHA256Hex(empty), korvello::sha256Hex(""));
  std::string big = scratch_.path() + "/big";
  // Three MiB and five bytes, so a reader working in power-of-two blocks of eight bytes or more
  // also meets a short last block.
  std::string bytes(3 * 1024 * 1024 + 5, 'q');
  korvello::writeFileContents(big, bytes);
  EXPECT_EQ(HubApi::fileSHA256Hex(big), korvello::sha256Hex(bytes));

  try {
    HubApi::fileSHA256Hex(scratch_.path() + "/missing");
    FAIL();
  } catch (const HubClientError& error) {
    EXPECT_EQ(error.errorCode(), HubClientError::Code::fileNotFound);
  }
  // A directory opens but cannot be read: no digest of nothing.
  try {
    HubApi::fileSHA256Hex(scratch_.path());
    FAIL();
  } catch (const HubClientError& error) {
    EXPECT_EQ(error.errorCode(), HubClientError::Code::fileSystemError);
  }
}

TEST_F(HubLocalMetadataTest, PatternsAndEmptyPartialFiles) {
  const std::string sha = korvello::sha256Hex("x");
  EXPECT_TRUE(HubApi::matchesPattern(sha, "^[0-9a-f]{64}$"));
  std::string upper = sha;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_FALSE(HubApi::matchesPattern(upper, "^[0-9a-f]{64}$"));
  // With 65 characters the match must fail, which shows that both ends of the pattern count.
  EXPECT_FALSE(HubApi::matchesPattern(sha + "0", "^[0-9a-f]{64}$"));
  // A malformed pattern counts as no match and does not throw.
  EXPECT_FALSE(HubApi::matchesPattern("abc", "(["));

  std::string partial = scratch_.path() + "/m/n/f.incomplete";
  HubApi::createEmptyFileIfMissing(partial);
  EXPECT_EQ(korvello::readFileContents(partial), "");
  // The second call must leave existing bytes alone, because a partial download is kept in such a
  // file.
  korvello::writeFileContents(partial, "kept");
  HubApi::createEmptyFileIfMissing(partial);
  EXPECT_EQ(korvello::readFileContents(partial), "kept");
}

}  // namespace
}  // namespace brintholm
