/*
 * Exercises the loading of an offline diarizer model set against files built on the spot, with no
 * real network. The decoding test feeds JSON text straight to the psi decoder. The other tests
 * share a fixture that lays out a set of tiny models in a scratch folder and puts a fake network
 * behind the hub. Each of them then adds or removes files, calls load and checks the returned
 * models, the captured log lines and the download count. Hub and log settings are global, so the
 * fixture changes them on construction and puts them back at the end.
 */
#include "libs/sondrel/diarization/offline/offline_diarizer_models.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "core/base64.h"
#include "core/concurrency/testing/blocking_wait.h"
#include "core/json.h"
#include "core/posix_file.h"
#include "core/testing/capturing_log_sink.h"
#include "libs/sondrel/diarization/offline/offline_diarization_error.h"
#include "libs/sondrel/hub/model_hub.h"
#include "libs/sondrel/testing/fake_model_hub_network.h"
#include "libs/sondrel/testing/offline_diarizer_test_models.h"

namespace sondrel {
namespace {

namespace fs = std::filesystem;
using korvello::LogLevel;
using korvello::Task;
using korvello::testing::blockingWait;
using korvello::testing::OnnxModelSpec;
using korvello::testing::OnnxType;

// Wraps the raw bytes in the smallest JSON the decoder accepts: tensors, then psi, then
// data_base64. Callers choose the bytes freely, so lengths that are not a multiple of four can be
// tried too.
std::string parametersWith(std::string_view bytes) {
  return "{\"tensors\":{\"psi\":{\"data_base64\":\"" + korvello::base64Encode(bytes) + "\"}}}";
}

// Copies each float's four bytes as they lie in memory, so the result has the byte order of the
// test machine. It matches what the decoder reads only on a little-endian one. Two values give
// eight bytes.
std::string floatBytes(std::initializer_list<float> values) {
  std::string bytes;
  for (float v : values) bytes.append(reinterpret_cast<const char*>(&v), 4);
  return bytes;
}

void writeFile(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Turns the expected error into its text so that a whole message can be compared. Only
// OfflineDiarizationError is caught: any other exception leaves this helper and fails the test
// that called it.
std::string decodeFailure(std::string_view json) {
  try {
    OfflineDiarizerModels::decodePldaPsi(json);
  } catch (const OfflineDiarizationError& e) {
    return e.what();
  }
  return "no error";
}

TEST(PldaParameters, DecodesLittleEndianFloatsAndRefusesWhatDoesNotDecode) {
  // The sample values are sums of powers of two, which float and double both hold exactly, so they
  // can be compared without a tolerance.
  EXPECT_THAT(OfflineDiarizerModels::decodePldaPsi(parametersWith(floatBytes({1.5f, -0.25f}))),
              ::testing::ElementsAre(1.5, -0.25));
  // A fifth byte does not make a second value.
  EXPECT_THAT(OfflineDiarizerModels::decodePldaPsi(parametersWith(floatBytes({3.0f}) + "x")), ::testing::ElementsAre(3.0));
  // Characters outside the alphabet (line breaks) are skipped; other keys ignored.
  std::string wrapped = korvello::base64Encode(floatBytes({2.0f, 4.0f}));
  // The two characters inserted are a backslash and an n, which the JSON parser turns into one
  // line break inside the base64 text. A raw line break would not be valid within a JSON string.
  wrapped.insert(4, "\\n");
  EXPECT_THAT(OfflineDiarizerModels::decodePldaPsi("{\"version\":2,\"tensors\":{\"phi\":1,\"psi\":{\"shape\":[2],"
                                                   "\"data_base64\":\"" + wrapped + "\"}}}"),
              ::testing::ElementsAre(2.0, 4.0));

  // Three bytes are sound base64 but too few for one four-byte float, so decoding yields no
  // values. That has a message of its own, apart from the one for broken input below.
  EXPECT_EQ(decodeFailure(parametersWith("abc")), "Processing failed: PLDA psi tensor is empty");
  // In turn: a number where text belongs, a missing key, an array where an object belongs, no
  // tensors at all, an array at the root, and two texts with base64 padding out of place.
  for (const char* broken : {"{\"tensors\":{\"psi\":{\"data_base64\":12}}}", "{\"tensors\":{\"psi\":{}}}",
                             "{\"tensors\":[]}", "{}", "[1]", "{\"tensors\":{\"psi\":{\"data_base64\":\"QUJD=\"}}}",
                             "{\"tensors\":{\"psi\":{\"data_base64\":\"Q=JD\"}}}"}) {
    EXPECT_EQ(decodeFailure(broken), "Processing failed: Failed to decode PLDA psi parameters") << broken;
  }
  // Text that is not JSON at all surfaces as the parser's own exception type, which is why
  // decodeFailure cannot be used here.
  EXPECT_THROW(OfflineDiarizerModels::decodePldaPsi("{not json"), korvello::JsonError);
}

// A compiled model the loader can load: a tiny identity network.
OnnxModelSpec identity() {
  OnnxModelSpec spec;
  spec.inputs = {{"x", OnnxType::float32, {std::int64_t{1}}}};
  spec.outputs = {{"y", OnnxType::float32, {std::int64_t{1}}}};
  spec.nodes = {{"Identity", {"x"}, {"y"}, {}}};
  return spec;
}

// Gives every test a fresh folder with the four models and the plda files in place, but without
// plda-parameters.json. Each test writes that file itself, because where it lies and what it holds
// is what the tests vary.
class OfflineDiarizerModelsTest : public ::testing::Test {
protected:
  OfflineDiarizerModelsTest()
      : scratch_(korvello::PrivateScratchDirectory::create("sondrel-models-test")),
        directory_(fs::path(scratch_.path()) / "Models"),
        repository_(directory_ / "speaker-diarization"),
        network_(std::make_shared<testing::FakeModelHubNetwork>()),
        previous_(korvello::minimumLogLevel()) {
    korvello::setStandardErrorLogging(false);
    // The former level was already read into previous_ by the initializer list. Reading it after
    // this call would make the destructor restore debug.
    korvello::setMinimumLogLevel(LogLevel::debug);
    ModelHub::setNetwork(network_);
    ModelHub::setOfflineMode(true);
    for (const char* name : {"Segmentation", "FBank", "Embedding", "PldaRho"}) {
      testing::writeTestModel(repository_ / (std::string(name) + ".mlmodelc"), identity());
    }
    // Every set holds the published parameter files; this one brings its own
    // FBANK and PldaRho, so they are not read.
    writeFile(repository_ / "plda" / "plda.npz", "unused");
    writeFile(repository_ / "plda" / "xvec_transform.npz", "unused");
  }
  // Undoes the constructor's global changes before the members go, so the next test in the process
  // does not inherit offline mode, the fake network or the debug level.
  ~OfflineDiarizerModelsTest() override {
    ModelHub::setOfflineMode(false);
    ModelHub::setNetwork(nullptr);
    korvello::setMinimumLogLevel(previous_);
    korvello::setStandardErrorLogging(true);
  }

  // Runs the loading coroutine to its end on the calling thread. The lambda may capture by
  // reference because blockingWait returns only when the task has finished, while the
  // configuration is still alive.
  OfflineDiarizerModels load(std::optional<korvello::MLModelConfiguration> configuration = std::nullopt) {
    return blockingWait([&]() -> Task<OfflineDiarizerModels> {
      auto loading = OfflineDiarizerModels::load(directory_, configuration);
      co_return co_await std::move(loading);
    });
  }
  // Filters the captured log by category and keeps the order of logging, so tests can index the
  // first line or take the last.
  std::vector<std::string> lines(std::string_view category) const {
    std::vector<std::string> out;
    for (const auto& line : log_.lines()) {
      if (line.category == category) out.push_back(line.message);
    }
    return out;
  }

  // Order matters here: members are initialized as declared, and directory_ and repository_ are
  // derived from the scratch path. Destruction runs backwards, so the folder outlives the log sink
  // and the network handle.
  korvello::PrivateScratchDirectory scratch_;
  fs::path directory_;
  fs::path repository_;
  std::shared_ptr<testing::FakeModelHubNetwork> network_;
  LogLevel previous_;
  korvello::testing::CapturingLogSink log_;
};

TEST_F(OfflineDiarizerModelsTest, LoadsTheSetAndNamesTheComputeUnits) {
  writeFile(repository_ / "plda-parameters.json", parametersWith(floatBytes({0.5f, 2.0f, 8.0f})));
  const auto models = load();
  EXPECT_THAT(models.pldaPsi, ::testing::ElementsAre(0.5, 2.0, 8.0));
  ASSERT_TRUE(models.segmentationModel && models.fbankModel && models.embeddingModel && models.pldaRhoModel);
  // With no configuration given, only the FBANK model is held to the processor; the others may use
  // all units.
  EXPECT_EQ(models.fbankModel->configuration().computeUnits, korvello::MLComputeUnits::cpuOnly);
  EXPECT_EQ(models.embeddingModel->configuration().computeUnits, korvello::MLComputeUnits::all);
  EXPECT_GT(models.compilationDuration, 0.0);

  const auto own = lines("OfflineDiarizerModels");
  ASSERT_EQ(own.size(), 2u);
  EXPECT_EQ(own[0], "Loading offline diarization models from " + directory_.string());
  // The compile time differs from run to run, so the pattern fixes only its form, such as 0.12s
  // with two decimals.
  EXPECT_TRUE(std::regex_match(own[1], std::regex("Offline diarization models ready \\(compile: [0-9]+\\.[0-9]{2}s, "
                                                  "computeUnits: segmentation/embedding/plda=\\.all, "
                                                  "fbank=\\.cpuOnly\\)")))
      << own[1];

  log_.clear();
  korvello::MLModelConfiguration cpu;
  cpu.computeUnits = korvello::MLComputeUnits::cpuOnly;
  const auto onProcessor = load(cpu);
  EXPECT_EQ(onProcessor.segmentationModel->configuration().computeUnits, korvello::MLComputeUnits::cpuOnly);
  EXPECT_TRUE(std::regex_search(lines("OfflineDiarizerModels").back(),
                                std::regex("segmentation/embedding/plda=\\.cpuOnly, fbank=\\.cpuOnly\\)$")));
  EXPECT_EQ(OfflineDiarizerModels::computeUnitsName(static_cast<korvello::MLComputeUnits>(9)), ".unknown");
}

TEST_F(OfflineDiarizerModelsTest, ParametersFileSearchOrder) {
  // The folder's own file comes before the repository's.
  writeFile(directory_ / "plda-parameters.json", parametersWith(floatBytes({1.0f})));
  // Each location gets a different value, so the number that comes back tells which file was read.
  writeFile(repository_ / "plda-parameters.json", parametersWith(floatBytes({2.0f})));
  EXPECT_THAT(load().pldaPsi, ::testing::ElementsAre(1.0));

  // Only under "speaker-diarization-offline/": the last fallback is used. The
  // file is no part of the published set, so even online the hub fetches
  // nothing for it.
  fs::remove(directory_ / "plda-parameters.json");
  fs::remove(repository_ / "plda-parameters.json");
  writeFile(directory_ / "speaker-diarization-offline" / "plda-parameters.json", parametersWith(floatBytes({4.0f})));
  // Going online gives the hub the chance to download. The fake network would count such an
  // attempt, so the zero below means something.
  ModelHub::setOfflineMode(false);
  EXPECT_THAT(load().pldaPsi, ::testing::ElementsAre(4.0));
  EXPECT_EQ(network_->downloadCount(), 0);

  fs::remove_all(directory_ / "speaker-diarization-offline");
  try {
    load();
    FAIL() << "no error";
  } catch (const OfflineDiarizationError& e) {
    // The message names the folder passed to load, not the repository folder inside it.
    EXPECT_STREQ(e.what(), ("Processing failed: PLDA parameters file not found in " + directory_.string()).c_str());
  }
}

TEST_F(OfflineDiarizerModelsTest, OfflineWithAMissingModelFailsAfterOneAttemptAndDeletesNothing) {
  writeFile(repository_ / "plda-parameters.json", parametersWith(floatBytes({1.0f})));
  fs::remove_all(repository_ / "Embedding.mlmodelc");
  EXPECT_THROW(load(), DownloadError);
  const auto hub = lines("DownloadUtils");
  // Exactly one such line shows that loading was not tried a second time, since a retry would log
  // the missing models again.
  EXPECT_EQ(std::count_if(hub.begin(), hub.end(),
                          [](const std::string& m) { return m.starts_with("Offline mode: required models missing"); }),
            1);
  EXPECT_EQ(std::count_if(hub.begin(), hub.end(),
                          [](const std::string& m) {
                            return m.starts_with("Offline mode: load failed and re-download blocked. ");
                          }),
            1);
  // What was there before the failure must survive it: offline, a deleted model could not be
  // fetched again.
  EXPECT_TRUE(fs::exists(repository_ / "Segmentation.mlmodelc" / "model.onnx"));
  EXPECT_TRUE(fs::exists(repository_ / "plda-parameters.json"));
  EXPECT_EQ(network_->downloadCount(), 0);
  EXPECT_THAT(lines("OfflineDiarizerModels"), ::testing::SizeIs(1));  // no ready line
}

}  // namespace
}  // namespace sondrel
