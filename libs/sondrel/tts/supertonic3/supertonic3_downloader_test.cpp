#include "libs/sondrel/tts/supertonic3/supertonic3_resource_downloader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>

#include "core/concurrency/testing/blocking_wait.h"
#include "core/file_io.h"
#include "core/json.h"
#include "core/scratch_files.h"
#include "core/testing/capturing_log_sink.h"
#include "libs/sondrel/hub/model_hub.h"
#include "libs/sondrel/hub/model_names.h"
#include "libs/sondrel/testing/fake_hub_server.h"

namespace sondrel {
namespace {

namespace fs = std::filesystem;
constexpr const char* kSupertonic3Repo = "Quenmoor/supertonic-3-coreml";

// Every file of a small repository: the fixed models, the companions, each
// estimator form and two voices. Bundles hold a stand-in "model.onnx" only:
// these tests look at transfers, not at loading.
std::map<std::string, std::string> supertonic3RepositoryFiles() {
  std::map<std::string, std::string> files;
  const auto bundle = [&](const std::string& name) {
    files[name + "/model.onnx"] = "onnx:" + name;
    files[name + "/coremldata.bin"] = "meta";
  };
  bundle("TextEncoder.mlmodelc");
  bundle("DurationPredictor.mlmodelc");
  bundle("Vocoder.mlmodelc");
  bundle("VectorEstimator.mlmodelc");
  for (const char* q : {"int4", "int8"}) {
    bundle(std::string("VectorEstimatorVariants/VectorEstimator_") + q + ".mlmodelc");
    for (int b : {128, 256, 512}) {
      bundle("VectorEstimatorVariants/" + ModelNames::Supertonic3::vectorEstimatorName(q, b) + ".mlmodelc");
    }
  }
  files["tts.json"] = R"({"ae":{"sample_rate":44100,"base_chunk_size":512},"ttl":{"chunk_compress_factor":6,"latent_dim":24}})";
  files["unicode_indexer.json"] = "[0,1,2]";
  files["voice_styles/F1.json"] = "{\"f\":1}";
  files["voice_styles/F2.json"] = "{\"f\":2}";
  return files;
}

class Supertonic3DownloaderTest : public ::testing::Test {
protected:
  Supertonic3DownloaderTest()
      : scratch_(korvello::PrivateScratchDirectory::create("sondrel-supertonic3-hub")),
        hub_(scratch_.path()),
        environment_(hub_) {}

  // Serves the files with a listing of every folder on the way.
  void serve(const std::map<std::string, std::string>& files) {
    std::map<std::string, korvello::Json> trees;
    std::map<std::string, std::set<std::string>> listedFolders;
    for (const auto& [path, content] : files) {
      hub_.addFile(kSupertonic3Repo, path, korvello::testing::ServedFile{.content = content, .etag = "\"e\""});
      fs::path child(path);
      bool isFile = true;
      while (true) {
        const std::string parent = child.parent_path().string();
        if (isFile) {
          trees[parent].push_back({{"type", "file"}, {"path", child.string()}, {"size", content.size()}});
        } else if (listedFolders[parent].insert(child.string()).second) {
          trees[parent].push_back({{"type", "directory"}, {"path", child.string()}});
        }
        if (parent.empty()) break;
        child = parent;
        isFile = false;
      }
    }
    for (const auto& [folder, items] : trees) hub_.setTree(kSupertonic3Repo, folder, {items.dump()});
  }
  void place(const std::map<std::string, std::string>& files) {
    for (const auto& [path, content] : files) {
      fs::create_directories((repo() / path).parent_path());
      korvello::writeFileContents((repo() / path).string(), content);
    }
  }
  fs::path root() const { return fs::path(scratch_.path()) / "Models"; }
  fs::path repo() const { return root() / "supertonic-3"; }
  fs::path ensure(std::optional<std::string> variant) {
    return korvello::testing::blockingWait([&]() -> korvello::Task<fs::path> {
      co_return co_await Supertonic3ResourceDownloader::ensureModels(root(), variant);
    });
  }
  fs::path voice(Supertonic3Voice which) {
    return korvello::testing::blockingWait([&]() -> korvello::Task<fs::path> {
      co_return co_await Supertonic3ResourceDownloader::downloadVoiceStyle(which, root());
    });
  }
  std::set<std::string> fetchedFiles() const {
    std::set<std::string> fetched;
    const std::string prefix = "/" + std::string(kSupertonic3Repo) + "/resolve/main/";
    for (const auto& request : hub_.requests()) {
      if (request.path.starts_with(prefix)) fetched.insert(request.path.substr(prefix.size()));
    }
    return fetched;
  }
  template <typename F>
  static std::string failureOf(F&& f) {
    try {
      f();
    } catch (const Supertonic3Error& error) {
      return error.errorDescription();
    }
    return "(no error)";
  }

  korvello::PrivateScratchDirectory scratch_;
  testing::FakeHubServer hub_;
  testing::HubTestEnvironment environment_;
};

std::map<std::string, std::string> supertonic3Only(const std::map<std::string, std::string>& files,
                                                   const std::set<std::string>& required) {
  std::map<std::string, std::string> kept;
  for (const auto& [path, content] : files) {
    for (const std::string& name : required) {
      if (path == name || path.starts_with(name + "/")) kept[path] = content;
    }
  }
  return kept;
}

TEST_F(Supertonic3DownloaderTest, FetchesOnlyTheVariantsFilesAndThenFindsThemInCache) {
  serve(supertonic3RepositoryFiles());
  EXPECT_EQ(ensure("ane-int4"), repo());
  std::set<std::string> expected;
  for (const auto& [path, content] : supertonic3Only(supertonic3RepositoryFiles(),
                                                     ModelNames::Supertonic3::requiredFiles("ane-int4"))) {
    expected.insert(path);
  }
  EXPECT_EQ(fetchedFiles(), expected);
  EXPECT_FALSE(fs::exists(repo() / "VectorEstimator.mlmodelc"));
  EXPECT_FALSE(fs::exists(repo() / "voice_styles"));

  const int connections = hub_.connectionCount();
  korvello::testing::CapturingLogSink log;
  EXPECT_EQ(ensure("ane-int4"), repo());
  EXPECT_EQ(hub_.connectionCount(), connections);
  EXPECT_TRUE(log.contains("Supertonic-3 assets found in cache at " + repo().string(), korvello::LogLevel::info));
}

TEST_F(Supertonic3DownloaderTest, MissingCompanionsAndCutShortBundlesAreCompleted) {
  serve(supertonic3RepositoryFiles());
  const auto required = supertonic3Only(supertonic3RepositoryFiles(), ModelNames::Supertonic3::requiredFiles());
  for (const std::string companion : {"tts.json", "unicode_indexer.json"}) {
    fs::remove_all(repo());
    auto partial = required;
    partial.erase(companion);
    place(partial);
    ensure(std::nullopt);
    EXPECT_EQ(korvello::readFileContents((repo() / companion).string()), required.at(companion)) << companion;
  }
  // An interrupted transfer left a ".partial" inside an existing bundle.
  fs::remove_all(repo());
  auto interrupted = required;
  interrupted.erase("Vocoder.mlmodelc/model.onnx");
  interrupted["Vocoder.mlmodelc/model.onnx.partial"] = "onnx:";
  place(interrupted);
  ensure(std::nullopt);
  EXPECT_EQ(korvello::readFileContents((repo() / "Vocoder.mlmodelc/model.onnx").string()), "onnx:Vocoder.mlmodelc");
  EXPECT_TRUE(ModelHub::missingOrIncompleteFiles(repo(), ModelNames::Supertonic3::requiredFiles()).empty());
}

TEST_F(Supertonic3DownloaderTest, OfflineRefusalIsADownloadFailureThatTouchesNothing) {
  auto files = supertonic3Only(supertonic3RepositoryFiles(), ModelNames::Supertonic3::requiredFiles());
  files.erase("tts.json");
  place(files);
  ModelHub::setOfflineMode(true);
  EXPECT_EQ(failureOf([&] { ensure(std::nullopt); }),
            "Supertonic3 download failed: Sondrel offline mode: download(supertonic-3) blocked");
  EXPECT_EQ(failureOf([&] { voice(Supertonic3Voice::f2); }).rfind("Supertonic3 download failed: voice F2: ", 0), 0u);
  EXPECT_EQ(hub_.connectionCount(), 0);
  EXPECT_TRUE(fs::exists(repo() / "TextEncoder.mlmodelc/model.onnx"));
}

TEST_F(Supertonic3DownloaderTest, AVoiceArrivesAloneOnce) {
  serve(supertonic3RepositoryFiles());
  EXPECT_EQ(voice(Supertonic3Voice::f2), repo() / "voice_styles/F2.json");
  EXPECT_EQ(fetchedFiles(), std::set<std::string>{"voice_styles/F2.json"});
  EXPECT_FALSE(fs::exists(repo() / "voice_styles/F1.json"));
  const int connections = hub_.connectionCount();
  // Every model is missing, yet the voice needs nothing more.
  EXPECT_EQ(voice(Supertonic3Voice::f2), repo() / "voice_styles/F2.json");
  EXPECT_EQ(hub_.connectionCount(), connections);

  EXPECT_EQ(failureOf([&] { voice(Supertonic3Voice::m4); }),
            "Supertonic3 download failed: voice M4 missing after download");
}

}  // namespace
}  // namespace sondrel
