/*
 * Runs the export against a scratch directory and checks the file, the return value and the log.
 * Success is judged twice, on the raw text for formatting and on the parsed JSON for content. The
 * failure cases cover an unwritable path and values that cannot be encoded, and also look at what
 * is left on disk.
 */
#include "libs/sondrel/diarization/offline/embedding_export.h"

#include <cmath>
#include <filesystem>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/file_io.h"
#include "core/testing/capturing_log_sink.h"
#include "core/scratch_files.h"

namespace sondrel {
namespace {

// Only the chunk index and the first embedding value vary. 0.1f is there to reveal a float printed
// as a double, and -1e-5 to try a negative number with an exponent.
TimedEmbedding exportTimed(std::int64_t chunk, float value) {
  TimedEmbedding e;
  e.chunkIndex = chunk;
  e.speakerIndex = 1;
  e.startFrame = 3;
  e.endFrame = 40;
  e.frameWeights = {1, 1};
  e.startTime = 0.1;
  e.endTime = 2.5;
  e.embedding256 = {value, 0.1f};
  e.rho128 = {0.2, -1e-5};
  return e;
}

// Each test gets a new fixture and so its own directory and log sink. The sink is declared before
// the logger, so it is constructed first and destroyed last.
class EmbeddingExport : public ::testing::Test {
protected:
  korvello::PrivateScratchDirectory directory_ = korvello::PrivateScratchDirectory::create("sondrel-export-test");
  korvello::testing::CapturingLogSink log_;
  AppLogger logger_{"OfflineDiarizer"};
};

// Three embeddings meet two assignments, so the third record has to fall back to -1.
TEST_F(EmbeddingExport, WritesNineKeyRecordsWithMinusOneForExtras) {
  const std::string path = (std::filesystem::path(directory_.path()) / "embeddings.json").string();
  ASSERT_TRUE(exportEmbeddings({exportTimed(0, 1.5f), exportTimed(1, 2), exportTimed(2, 3)}, {0, 1}, path, logger_));
  const std::string text = korvello::readFileContents(path);
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_NE(text.find("\"embedding256\":[1.5,0.1]"), std::string::npos) << text;  // floats in their own shortest form
  const auto json = nlohmann::json::parse(text);
  ASSERT_EQ(json.size(), 3u);
  for (const auto& record : json) EXPECT_EQ(record.size(), 9u);
  EXPECT_EQ(json[0]["cluster"], 0);
  EXPECT_EQ(json[1]["cluster"], 1);
  EXPECT_EQ(json[2]["cluster"], -1);
  EXPECT_EQ(json[1]["chunkIndex"], 1);
  EXPECT_EQ(json[1]["startFrame"], 3);
  EXPECT_EQ(json[1]["endTime"].get<double>(), 2.5);
  EXPECT_EQ(json[1]["rho128"][1].get<double>(), -1e-5);
  // The frame weights are set in the input but are not part of the export.
  EXPECT_FALSE(json[1].contains("frameWeights"));
  EXPECT_TRUE(log_.contains("Exported 3 embeddings to " + path, korvello::LogLevel::info));
}

TEST_F(EmbeddingExport, FailuresWarnAndLeaveNoFile) {
  const std::string missing = (std::filesystem::path(directory_.path()) / "absent" / "embeddings.json").string();
  // The parent directory does not exist and must not be created as a side effect.
  EXPECT_FALSE(exportEmbeddings({exportTimed(0, 1)}, {0}, missing, logger_));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(missing).parent_path()));

  const std::string path = (std::filesystem::path(directory_.path()) / "embeddings.json").string();
  for (const float bad : {NAN, INFINITY}) {
    // The bad value sits in the second record, so encoding fails after the first one has already
    // been formatted; still nothing may reach the disk.
    EXPECT_FALSE(exportEmbeddings({exportTimed(0, 1), exportTimed(1, bad)}, {0, 0}, path, logger_));
    EXPECT_FALSE(std::filesystem::exists(path));
  }
  // The same check for rho128, whose doubles go through a separate instantiation of the array
  // code.
  auto nonFiniteRho = exportTimed(0, 1);
  nonFiniteRho.rho128[0] = -INFINITY;
  EXPECT_FALSE(exportEmbeddings({nonFiniteRho}, {0}, path, logger_));
  EXPECT_FALSE(std::filesystem::exists(path));
  // Counts every entry in the directory, so a leftover temporary file under another name would be
  // noticed too.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(directory_.path()), {}), 0);
  EXPECT_TRUE(log_.contains("Failed to export embeddings to " + missing, korvello::LogLevel::error));
}

}  // namespace
}  // namespace sondrel
