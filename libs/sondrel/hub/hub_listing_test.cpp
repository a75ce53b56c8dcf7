/*
 * Runs listings, downloads, model loading and asset fetches against a fake hub server. A test
 * publishes tree pages and files, calls ModelHub, `downloadFile` or AssetDownloader, and then
 * checks the files on disk, the captured log and the requests that reached the server. The fixture
 * owns the scratch folder, the server and the environment, and puts the default limits back after
 * each test. `entries` builds the tree pages, and `blockingWait` makes a test wait for a
 * coroutine. Pages and files have to be published before the call that asks for them.
 */
#include <filesystem>
#include <fstream>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/concurrency/testing/blocking_wait.h"
#include "core/json.h"
#include "core/scratch_files.h"
#include "core/sha256.h"
#include "core/testing/capturing_log_sink.h"
#include "libs/sondrel/hub/asset_downloader.h"
#include "libs/sondrel/hub/hub_errors.h"
#include "libs/sondrel/hub/hub_limits.h"
#include "libs/sondrel/hub/hub_tree_lister.h"
#include "libs/sondrel/hub/model_hub.h"
#include "libs/sondrel/hub/model_names.h"
#include "libs/sondrel/hub/repository_download.h"
#include "libs/sondrel/hub/resumable_download.h"
#include "libs/sondrel/testing/fake_hub_server.h"
#include "libs/sondrel/testing/test_files.h"
#include "platform/mlmodel/testing/onnx_model_writer.h"

namespace sondrel {
namespace {

namespace fs = std::filesystem;
using korvello::LogLevel;
using korvello::Task;
using korvello::testing::blockingWait;
using korvello::testing::CapturingLogSink;
using korvello::testing::ServedFile;
using testing::FakeHubServer;
using Response = FakeHubServer::Response;

// Names the repository for tests that work with a plain id; tests that go through a `Repo` value
// publish under `remotePath` of it instead.
constexpr const char* kRepo = "Quenmoor/list-repo";

// A compiled model's network: one identity node.
std::string listingIdentityModel() {
  // Tests that load models need a network that really loads, since other bytes count as a corrupt
  // cache and set off a new download. Tests that only download can use filler text instead.
  korvello::testing::OnnxModelSpec spec;
  spec.inputs = {{"x", korvello::testing::OnnxType::float32, {std::int64_t{1}}}};
  spec.outputs = {{"y", korvello::testing::OnnxType::float32, {std::int64_t{1}}}};
  spec.nodes = {{"Identity", {"x"}, {"y"}, {}}};
  return korvello::testing::encodeOnnxModel(spec);
}

// Builds one tree page from (type, path, size) triples, in the order given. A null size leaves the
// member out altogether, which is how a test lists a folder or a file of unknown size. The size is
// a JSON value, so a test can also pass one that is no whole number, such as 12.5.
std::string entries(const std::vector<std::tuple<std::string, std::string, nlohmann::json>>& items) {
  nlohmann::json page = nlohmann::json::array();
  for (const auto& [type, path, size] : items) {
    nlohmann::json entry{{"type", type}, {"path", path}};
    if (!size.is_null()) entry["size"] = size;
    page.push_back(entry);
  }
  return page.dump();
}

class HubListingTest : public ::testing::Test {
protected:
  HubListingTest()
      : scratch_(korvello::PrivateScratchDirectory::create("hub-listing-test")), hub_(scratch_.path()), environment_(hub_) {}
  // The limits are global, so a test that lowers them would otherwise change the ones after it.
  // Doing this in the destructor also covers a test that ends early on a failed assertion.
  ~HubListingTest() override { setHubLimitsForTesting(HubLimits{}); }

  // Lists `path` of `kRepo` without downloading anything, so a test sees the lister's own result
  // and errors. The rule gets a path and whether it is a folder, and the default one takes
  // everything. The lambda may capture by reference because the wait ends before this function
  // returns.
  std::vector<RemoteFile> list(std::string path, IncludeRule include = [](std::string_view, bool) { return true; }) {
    return blockingWait([&]() -> Task<std::vector<RemoteFile>> {
      Task<std::vector<RemoteFile>> listing = ModelHub::network()->listFiles(kRepo, path, include);
      co_return co_await std::move(listing);
    });
  }

  fs::path dir() const { return scratch_.path(); }

  // The streaming Parakeet set as the hub publishes it: "160ms" over two tree
  // pages holding its three compiled models (`model` and "coremldata.bin"
  // each), a README that no rule takes, and "vocab.json" at the root only.
  // Returns the bundle names.
  std::vector<std::string> serveParakeetEou160(const std::string& model) {
    const std::string id = remotePath(Repo::parakeetEou160);
    std::vector<std::string> bundles;
    // Only the bundles become folders on the server, so the required names are filtered by their
    // suffix. The count of three matters below, where the bundles are split over two pages.
    for (const std::string& name : ModelNames::getRequiredModelNames(Repo::parakeetEou160, std::nullopt)) {
      if (name.ends_with(".mlmodelc")) bundles.push_back(name);
    }
    EXPECT_EQ(bundles.size(), 3u);
    std::vector<std::tuple<std::string, std::string, nlohmann::json>> firstPage, secondPage;
    // Bundles 0 and 1 go on the first page and bundle 2 on the second, so a lister that stops
    // after one page loses a required model.
    for (std::size_t i = 0; i < bundles.size(); ++i) {
      // The hub path carries the "160ms/" prefix, while the required names do not. The download
      // tests look for the files locally without that prefix as well.
      const std::string folder = "160ms/" + bundles[i];
      (i < 2 ? firstPage : secondPage).push_back({"directory", folder, nullptr});
      hub_.setTree(id, folder, {entries({{"file", folder + "/model.onnx", model.size()}, {"file", folder + "/coremldata.bin", 4}})});
      hub_.addFile(id, folder + "/model.onnx", ServedFile{.content = model, .etag = "\"o\""});
      hub_.addFile(id, folder + "/coremldata.bin", ServedFile{.content = "core", .etag = "\"c\""});
    }
    // Listed but given no content on the server, since the download rules are expected to pass
    // over it.
    firstPage.push_back({"file", "160ms/README.md", 5});
    hub_.setTree(id, "160ms", {entries(firstPage), entries(secondPage)});
    hub_.setTree(id, "", {entries({{"directory", "160ms", nullptr}, {"file", "vocab.json", 2}})});
    hub_.addFile(id, "vocab.json", ServedFile{.content = "{}", .etag = "\"v\""});
    return bundles;
  }

  // The order of these members is needed: the server is built before the environment that takes
  // it, and destruction runs in reverse, so the environment goes first and the scratch folder
  // last.
  korvello::PrivateScratchDirectory scratch_;
  FakeHubServer hub_;
  testing::HubTestEnvironment environment_;
};

// A folder's files appear where the folder stood, so "sub/x.bin" comes between "a.bin" and
// "half.bin", and the second page follows the first. A size of 12.5 and a missing size both become
// -1, and the entry of type "other" is dropped.
TEST_F(HubListingTest, PagesAndFoldersComeBackInHubOrder) {
  hub_.setTree(kRepo, "", {entries({{"file", "a.bin", 3}, {"directory", "sub", nullptr}, {"file", "half.bin", 12.5}}),
                           entries({{"file", "b.bin", nullptr}, {"other", "c", 1}, {"directory", "skip", nullptr}})});
  hub_.setTree(kRepo, "sub", {entries({{"file", "sub/x.bin", 9}})});
  std::vector<RemoteFile> files =
      list("", [](std::string_view path, bool isDirectory) { return !(isDirectory && path == "skip"); });
  EXPECT_EQ(files, (std::vector<RemoteFile>{{"a.bin", 3}, {"sub/x.bin", 9}, {"half.bin", -1}, {"b.bin", -1}}));
  // The result alone cannot show whether the refused folder was listed and its content thrown
  // away; the request count shows that it was never asked for.
  EXPECT_EQ(hub_.requestCount(FakeHubServer::treePath(kRepo, "skip")), 0);

  // A stored file's digest comes from "lfs"."oid", lower-cased; members the
  // listing does not use are passed over, nested or repeated ones too.
  const std::string digest(64, 'A');
  // The "oid" beside "path" is ignored in m.bin, whose digest is the one inside "lfs". The text
  // "short" is no digest of 64 digits, and in o.bin "lfs" is an array instead of an object, so
  // both files end up without one. For o.bin the later "path" and the later "size" count, giving
  // "lfs/o.bin" and 6.
  hub_.setTree(kRepo, "lfs", {R"([{"type":"file","path":"lfs/m.bin","size":4,"oid":"0123","lfs":{"oid":")" + digest +
                              R"(","size":4}},
      {"type":"file","path":"lfs/n.bin","size":5,"lastCommit":{"path":"no","size":1},"xs":[{"path":"no"}],"lfs":{"oid":"short"}},
      {"type":"file","path":"wrong","path":"lfs/o.bin","size":"6","size":6,"lfs":[{"oid":")" + digest + R"("}]}])"});
  EXPECT_EQ(list("lfs"), (std::vector<RemoteFile>{{"lfs/m.bin", 4, std::string(64, 'a')},
                                                  {"lfs/n.bin", 5, std::nullopt},
                                                  {"lfs/o.bin", 6, std::nullopt}}));
}

// The first page links to "?p=2" and that page links back to the first. The lister has to notice
// the address it has already read, keep the files of both pages and log an error, where following
// each link blindly would never end.
TEST_F(HubListingTest, ARepeatingCursorEndsTheFolderAfterTwoPages) {
  CapturingLogSink log;
  const std::string first = FakeHubServer::treePath(kRepo, "");
  hub_.setPage(first, Response{.headers = {{"Link", fmt::format("<{}{}?p=2>; rel=\"next\"", hub_.baseURL(), first)}},
                               .body = entries({{"file", "one", 1}})});
  hub_.setPage(first + "?p=2", Response{.headers = {{"Link", fmt::format("<{}{}>; rel=\"next\"", hub_.baseURL(), first)}},
                                        .body = entries({{"file", "two", 2}})});
  EXPECT_EQ(list(""), (std::vector<RemoteFile>{{"one", 1}, {"two", 2}}));
  EXPECT_TRUE(log.contains(fmt::format("Pagination cursor for repo root repeats {}{}; stopping after 2 page(s).",
                                       hub_.baseURL(), first),
                           LogLevel::error));
}

// One folder gets four answers in turn. A 503 is a rate limit even with an HTML body, so the
// status decides before the body does. A 404 is split by its body: JSON gives invalidResponse, and
// HTML gives htmlErrorResponse. An empty 200 answer passes both checks and fails in the JSON
// reader.
TEST_F(HubListingTest, ErrorPagesFailWithTheirCase) {
  struct Case {
    Response page;
    std::optional<DownloadError::Case> expected;  // nullopt: the JSON reader's error
  };
  const Case cases[] = {
      {Response{.status = 503, .body = "<html>busy</html>"}, DownloadError::Case::rateLimited},
      {Response{.status = 404, .body = "{\"error\":\"not found\"}"}, DownloadError::Case::invalidResponse},
      {Response{.status = 404, .body = "<!DOCTYPE html><p>no</p>"}, DownloadError::Case::htmlErrorResponse},
      {Response{.status = 200, .body = ""}, std::nullopt},
  };
  for (const Case& c : cases) {
    hub_.setPage(FakeHubServer::treePath(kRepo, "f"), c.page);
    try {
      list("f");
      FAIL() << c.page.body;
    } catch (const DownloadError& error) {
      // Ends the test before the dereference below when the row expected the JSON reader's error
      // and has no case to compare.
      ASSERT_TRUE(c.expected) << error.what();
      EXPECT_EQ(error.errorCase(), *c.expected) << c.page.body;
      if (*c.expected == DownloadError::Case::rateLimited) {
        EXPECT_STREQ(error.what(), "ModelHub rate limit encountered: Rate limited while listing files in f (HTTP 503)");
      }
    } catch (const korvello::JsonError&) {
      EXPECT_FALSE(c.expected) << c.page.body;
    }
  }
}

TEST_F(HubListingTest, AHubListingAFolderInsideItselfStopsAtTheDepthLimit) {
  HubLimits limits;
  limits.maxListingDepth = 3;
  setHubLimitsForTesting(limits);
  CapturingLogSink log;
  std::string folder;
  // Publishes six levels, each holding one more "loop", which is deeper than the limit of 3. The
  // failure therefore comes from the limit and not from a page that does not exist. Folders one to
  // three below the start are within the bound, and the fourth, "loop/loop/loop/loop", is the one
  // named in the log.
  for (int depth = 0; depth <= 5; ++depth) {
    std::string child = folder.empty() ? "loop" : folder + "/loop";
    hub_.setTree(kRepo, folder, {entries({{"directory", child, nullptr}})});
    folder = child;
  }
  EXPECT_THROW(list(""), DownloadError);
  EXPECT_TRUE(log.contains("Listing of loop/loop/loop/loop is nested deeper than 3 folders", LogLevel::error));
}

// The bounds are reached through a real download, not just a listing, to show that a listing is
// judged as a whole before the first file is requested. An empty sub-folder name makes this
// overload start at the root.
TEST_F(HubListingTest, ListingsPastTheEntryOrPathDepthBoundFailBeforeAnyFileIsFetched) {
  HubLimits limits;
  limits.maxListingEntries = 50;
  limits.maxListingDepth = 3;
  setHubLimitsForTesting(limits);
  const std::string id = remotePath(Repo::parakeetEou160);
  auto files = [](int count, const std::string& prefix) {
    std::vector<std::tuple<std::string, std::string, nlohmann::json>> page;
    for (int i = 0; i < count; ++i) page.push_back({"file", prefix + std::to_string(i) + ".json", 2});
    return entries(page);
  };
  // Holds 51 elements, one empty object and 50 files without a path, so it is one past the bound
  // of 50 although it names no file at all.
  std::string pathless = "[{}";
  for (int i = 0; i < 50; ++i) pathless += R"(,{"type":"file"})";
  pathless += "]";
  struct Case {
    const char* name;
    std::vector<std::string> rootPages;
    std::vector<std::string> folderPages;  // of "160ms"
    const char* warning;
  };
  // In the first row the root has 30 files and one folder, and "160ms" has 21 files: 52 entries,
  // although neither folder alone passes 50. In the second row "e.json" lies under four folders,
  // so its path breaks the limit of 3 even though a, b, c and d are never listed themselves.
  const Case cases[] = {
      {"entries over pages and folders",
       {files(30, "a"), entries({{"directory", "160ms", nullptr}})},
       {files(21, "160ms/b")},
       "Listing of 160ms runs past 50 entries; giving up"},
      {"a path nesting folders it never lists", {entries({{"file", "a/b/c/d/e.json", 2}})}, {},
       "Listing of repo root names a path deeper than 3 folders; giving up"},
      // Elements the listing cannot use count all the same.
      {"entries without a path", {pathless}, {}, "Listing of repo root runs past 50 entries; giving up"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CapturingLogSink log;
    hub_.setTree(id, "", c.rootPages);
    hub_.setTree(id, "160ms", c.folderPages);
    try {
      blockingWait([&]() -> Task<void> {
        Task<void> downloading = ModelHub::download(Repo::parakeetEou160, "", dir() / c.name,
                                                    DownloadConfig::defaultConfig(), {}, {});
        co_await std::move(downloading);
      });
      FAIL() << "the listing was taken";
    } catch (const DownloadError& error) {
      EXPECT_EQ(error.errorCase(), DownloadError::Case::invalidResponse);
    }
    EXPECT_TRUE(log.contains(c.warning, LogLevel::error));
    // File contents are requested under "/resolve/", so a single such path would mean that a
    // download began before the listing was accepted.
    for (const auto& request : hub_.requests()) EXPECT_EQ(request.path.find("/resolve/"), std::string::npos) << request.path;
  }
  // At the bound a listing is taken.
  hub_.setTree(kRepo, "", {files(50, "c")});
  // Exactly 50 entries still pass, which fixes the bound as inclusive.
  EXPECT_EQ(list("").size(), 50u);
}

// The set lives under "160ms", but its vocabulary is only listed at the root, so the download has
// to look in both places. The models are 100 bytes of filler, as nothing loads them here.
TEST_F(HubListingTest, RepositoryDownloadTakesTheRequiredFilesAndTheRootVocabulary) {
  const Repo repo = Repo::parakeetEou160;
  const std::set<std::string> required = ModelNames::getRequiredModelNames(repo, std::nullopt);
  const std::vector<std::string> bundles = serveParakeetEou160(std::string(100, 'o'));
  // Progress may be reported from any thread, so each append to the list takes this lock.
  std::mutex mutex;
  std::vector<double> fractions;
  auto download = [&] {
    blockingWait([&]() -> Task<void> {
      Task<void> downloading = ModelHub::download(repo, dir(), std::nullopt, {}, DownloadConfig::defaultConfig(),
                                                  [&](const DownloadProgress& progress) {
                                                    std::lock_guard lock(mutex);
                                                    fractions.push_back(progress.fractionCompleted);
                                                  });
      co_await std::move(downloading);
    });
  };
  download();
  const fs::path folder = dir() / folderName(repo);
  for (const std::string& bundle : bundles) {
    EXPECT_EQ(testing::readTestFile(folder / bundle / "coremldata.bin"), "core");
    EXPECT_EQ(fs::file_size(folder / bundle / "model.onnx"), 100u);
  }
  EXPECT_EQ(testing::readTestFile(folder / "vocab.json"), "{}");
  EXPECT_FALSE(fs::exists(folder / "README.md"));
  // Fractions may repeat but must not fall. They end at 0.5 because downloading fills the first
  // half of the scale; the second half belongs to loading the models, which this test does not do.
  EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));
  EXPECT_DOUBLE_EQ(fractions.back(), 0.5);
  EXPECT_TRUE(ModelHub::missingOrIncompleteFiles(folder, required).empty());

  const std::size_t before = hub_.requests().size();
  download();  // everything is in place: only the listing is asked again
  const auto requests = hub_.requests();
  // Without this check the loop below would also pass when the second run sent nothing at all.
  ASSERT_GT(requests.size(), before);
  for (std::size_t i = before; i < requests.size(); ++i) {
    // The second run still asks for the tree pages, but no file content, because the files already
    // in the folder are kept.
    EXPECT_TRUE(requests[i].path.starts_with("/api/models/")) << requests[i].path;
  }
}

// Three loads share one folder: the first finds it empty, the second finds it complete, and the
// third finds a damaged model. The request count of the first bundle's model tells them apart,
// going from 1, staying there, and rising to 2 after the damage.
TEST_F(HubListingTest, LoadingOnlineFetchesOnceAndReplacesACorruptModel) {
  CapturingLogSink log;
  const Repo repo = Repo::parakeetEou160;
  const std::string id = remotePath(repo);
  const std::string model = listingIdentityModel();
  const std::vector<std::string> bundles = serveParakeetEou160(model);
  const std::string firstModel = FakeHubServer::filePath(id, "160ms/" + bundles[0] + "/model.onnx");
  std::mutex mutex;
  std::vector<DownloadProgress> reports;  // guarded by `mutex`
  auto load = [&] {
    // Cleared for each load, so the checks on order and on the last value see one run only.
    reports.clear();
    return blockingWait([&]() -> Task<ModelHub::ModelMap> {
      Task<ModelHub::ModelMap> loading = ModelHub::loadModels(
          repo, bundles, dir(), korvello::MLComputeUnits::cpuOnly, std::nullopt, DownloadConfig::defaultConfig(),
          [&](const DownloadProgress& progress) {
            std::lock_guard lock(mutex);
            reports.push_back(progress);
          });
      co_return co_await std::move(loading);
    });
  };

  EXPECT_EQ(load().size(), 3u);
  bool compiling = false;
  double last = 0;
  // Checks the reports as one sequence: the fraction never falls, it stays at or below 0.5 until
  // the first Compiling report, and no other phase follows that report. A listing counts as part
  // of the download here.
  for (const DownloadProgress& report : reports) {
    const bool isCompiling = std::holds_alternative<DownloadPhase::Compiling>(report.phase.value);
    if (!isCompiling) {
      EXPECT_FALSE(compiling) << "a download report after the models began to load";
      EXPECT_LE(report.fractionCompleted, 0.5);
    }
    compiling = compiling || isCompiling;
    EXPECT_GE(report.fractionCompleted, last);
    last = report.fractionCompleted;
  }
  EXPECT_TRUE(compiling);
  ASSERT_FALSE(reports.empty());
  EXPECT_DOUBLE_EQ(reports.back().fractionCompleted, 1.0);
  EXPECT_EQ(hub_.requestCount(firstModel), 1);

  const std::size_t sent = hub_.requests().size();
  // Unlike a repeated `download`, which asks for the listing again, loading a complete set sends
  // no request whatever.
  EXPECT_EQ(load().size(), 3u);
  EXPECT_EQ(hub_.requests().size(), sent) << "a cached set went to the hub";

  // The file is still there, so the damage shows only when the model is loaded. The recovery then
  // deletes the cache and downloads again, and the file must end up with the published bytes.
  const fs::path cached = dir() / folderName(repo) / bundles[0] / "model.onnx";
  std::ofstream(cached, std::ios::binary | std::ios::trunc) << "not a network";
  EXPECT_EQ(load().size(), 3u);
  EXPECT_TRUE(log.contains("First load failed: ", LogLevel::error));
  EXPECT_TRUE(log.contains("Deleting cache and re-downloading\u2026", LogLevel::info));
  EXPECT_EQ(hub_.requestCount(firstModel), 2);
  EXPECT_EQ(testing::readTestFile(cached), model);

  // The diagnosis compares the cache with what the hub now publishes.
  const std::string folder = "160ms/" + bundles[0];
  // Only the listing changes, to a size of 1000 for the model, while the cached copy is cut to 10
  // bytes. The "coremldata.bin" beside it still has its 4 bytes, so exactly one file is reported
  // as too small.
  hub_.setTree(id, folder, {entries({{"file", folder + "/model.onnx", 1000}, {"file", folder + "/coremldata.bin", 4}})});
  std::ofstream(cached, std::ios::binary | std::ios::trunc) << std::string(10, 'x');
  blockingWait([&]() -> Task<void> {
    Task<void> diagnosis =
        ModelHub::logCacheSizeDiagnosis(repo, dir(), ModelNames::getRequiredModelNames(repo, std::nullopt));
    co_await std::move(diagnosis);
  });
  EXPECT_TRUE(log.contains("1 " + folderName(repo) + " file(s) are smaller than their published ModelHub size", LogLevel::error));
  EXPECT_TRUE(log.contains(bundles[0] + "/model.onnx (10/1000 bytes)", LogLevel::error));
}

TEST_F(HubListingTest, RepositoryDownloadEdges) {
  // Silero's set has no sub-path: the listing starts at the root.
  CapturingLogSink log;
  const Repo repo = Repo::vad;
  const std::string id = remotePath(repo);
  const std::set<std::string> required = ModelNames::getRequiredModelNames(repo, std::nullopt);
  ASSERT_EQ(required.size(), 1u);
  const std::string bundle = *required.begin();
  ASSERT_TRUE(bundle.ends_with(".mlmodelc"));
  // Two size cases meet here: "empty.json" is listed with 0 bytes, and the file inside the bundle
  // is listed without a size, so its length is known only once it has arrived.
  hub_.setTree(id, "", {entries({{"directory", bundle, nullptr}, {"file", "empty.json", 0}})});
  hub_.setTree(id, bundle, {entries({{"file", bundle + "/coremldata.bin", nullptr}})});
  hub_.addFile(id, bundle + "/coremldata.bin", ServedFile{.content = "unsized"});
  const fs::path folder = dir() / folderName(repo);
  fs::create_directories(folder);
  // Puts a plain file where the bundle's folder has to go. The download must remove it, with a log
  // entry, before it can create the folder.
  std::ofstream(folder / bundle) << "in the way";
  try {
    blockingWait([&]() -> Task<void> {
      // "extra.bin" is asked for but listed nowhere, so the call has to fail with modelNotFound
      // and name it.
      Task<void> downloading =
          ModelHub::download(repo, dir(), std::nullopt, {"extra.bin"}, DownloadConfig::defaultConfig(), {});
      co_await std::move(downloading);
    });
    FAIL() << "a required name the hub never listed went unnoticed";
  } catch (const DownloadError& error) {
    EXPECT_EQ(error.errorCase(), DownloadError::Case::modelNotFound);
    EXPECT_EQ(error.path(), "extra.bin");
  }
  EXPECT_TRUE(log.contains("Removing file blocking directory creation: " + (folder / bundle).string(), LogLevel::error));
  // The call failed because of the missing name, yet the files that were listed have been fetched
  // and stay in place.
  EXPECT_EQ(testing::readTestFile(folder / bundle / "coremldata.bin"), "unsized");
  EXPECT_TRUE(fs::exists(folder / "empty.json"));
  EXPECT_EQ(fs::file_size(folder / "empty.json"), 0u);
  // A file listed with 0 bytes is created locally as it is, without asking the hub for its
  // content.
  EXPECT_EQ(hub_.requestCount(FakeHubServer::filePath(id, "empty.json")), 0);

  // The plain fetch hands back an error page as it came.
  const HubBody answer = blockingWait([&]() -> Task<HubBody> {
    Task<HubBody> fetching = ModelHub::fetchWithAuth(hub_.baseURL() + "/nowhere");
    co_return co_await std::move(fetching);
  });
  EXPECT_EQ(answer.response.status, 404);
  EXPECT_FALSE(answer.body.empty());
}

TEST_F(HubListingTest, AFreshInstallFetchesTheAdditionalNamesToo) {
  // A root-listed set, loaded with recovery: the extra bundle is not among the
  // repository's required names, only among the caller's.
  const std::string model = listingIdentityModel();
  const Repo vad = Repo::vad;
  const std::string vadId = remotePath(vad);
  const std::string vadBundle = *ModelNames::getRequiredModelNames(vad, std::nullopt).begin();
  const std::string extra = "Extra.mlmodelc";
  // Both bundles are listed at the root. Only the caller's list names the extra one, so a download
  // that went by the repository's own names would leave it behind.
  hub_.setTree(vadId, "", {entries({{"directory", vadBundle, nullptr}, {"directory", extra, nullptr}})});
  for (const std::string& bundle : {vadBundle, extra}) {
    hub_.setTree(vadId, bundle, {entries({{"file", bundle + "/model.onnx", model.size()}})});
    hub_.addFile(vadId, bundle + "/model.onnx", ServedFile{.content = model, .etag = "\"m\""});
  }
  const fs::path vadFolder = dir() / folderName(vad);
  // The callback returns 1 only if the extra model is on disk when it runs, so the result shows
  // that the download came before the load, not merely that both took place.
  const int loaded = blockingWait([&]() -> Task<int> {
    Task<int> loading = ModelHub::loadWithRecovery<int>(
        vad, dir(), {vadBundle, extra}, std::nullopt, DownloadConfig::defaultConfig(), {}, [&]() -> Task<int> {
          co_return fs::exists(vadFolder / extra / "model.onnx") ? 1 : 0;
        });
    co_return co_await std::move(loading);
  });
  EXPECT_EQ(loaded, 1);
  EXPECT_EQ(testing::readTestFile(vadFolder / extra / "model.onnx"), model);
  EXPECT_TRUE(ModelHub::missingOrIncompleteFiles(vadFolder, {vadBundle, extra}).empty());

  // A set under a sub-path: the extra bundle sits beside the required ones.
  const Repo eou = Repo::parakeetEou160;
  const std::string eouId = remotePath(eou);
  const std::vector<std::string> bundles = serveParakeetEou160(model);
  std::vector<std::tuple<std::string, std::string, nlohmann::json>> folders;
  // Replaces the two pages that `serveParakeetEou160` published for "160ms" with one page of four
  // folders. The trees inside the three required bundles stay as they were.
  for (const std::string& bundle : bundles) folders.push_back({"directory", "160ms/" + bundle, nullptr});
  folders.push_back({"directory", "160ms/" + extra, nullptr});
  hub_.setTree(eouId, "160ms", {entries(folders)});
  hub_.setTree(eouId, "160ms/" + extra, {entries({{"file", "160ms/" + extra + "/model.onnx", model.size()}})});
  hub_.addFile(eouId, "160ms/" + extra + "/model.onnx", ServedFile{.content = model, .etag = "\"m\""});
  blockingWait([&]() -> Task<void> {
    Task<void> downloading =
        ModelHub::download(eou, dir(), std::nullopt, {extra}, DownloadConfig::defaultConfig(), {});
    co_await std::move(downloading);
  });
  const fs::path eouFolder = dir() / folderName(eou);
  EXPECT_EQ(testing::readTestFile(eouFolder / extra / "model.onnx"), model);
  // The required bundles must still arrive: an additional name extends the set and does not
  // replace it.
  EXPECT_EQ(testing::readTestFile(eouFolder / bundles[0] / "model.onnx"), model);
}

TEST_F(HubListingTest, OnlyBytesThatHashToTheListedDigestAreKept) {
  // Of the listed size, yet not the published bytes: a whole answer of
  // another file, and a resume whose range is right but whose bytes are
  // another file's. Each is discarded and the file fetched again whole.
  const std::string id = remotePath(Repo::fsmnVad);
  // The pattern gives 'a' at 0, 'h' at 1 and, with the i / 97 term adding 1, 'e' at 97. Without
  // that term the text would repeat every 26 bytes, and a piece taken from a wrong offset could
  // look right.
  std::string truth(8192, '\0');
  for (std::size_t i = 0; i < truth.size(); ++i) truth[i] = static_cast<char>('a' + (i * 7 + i / 97) % 26);
  const std::string other(8192, 'o');
  nlohmann::json page = nlohmann::json::array();
  for (const char* path : {"w/whole.bin", "w/resumed.bin"}) {
    // Both files list the digest of the true content, so a wrong answer of the right length can be
    // told from a right one only by hashing it.
    page.push_back({{"type", "file"}, {"path", path}, {"size", 8192},
                    {"lfs", {{"oid", korvello::sha256Hex(truth)}, {"size", 8192}}}});
    hub_.addFile(id, path, ServedFile{.content = truth, .etag = "\"e\""});
  }
  hub_.setTree(id, "w", {page.dump()});
  // The queued answer is used before the published file. It has the right length and the right
  // ETag, and the next request for the path gets the true bytes.
  hub_.queueAnswer(id, "w/whole.bin", Response{.headers = {{"ETag", "\"e\""}}, .body = other});
  const fs::path target = dir() / "t";
  // Prepares a resume: the first 4096 of 8192 bytes are on disk with their ETag beside them. That
  // half is correct, and the answer below covers 4096 to 8191 as asked, so only the hash over the
  // joined file reveals the foreign second half.
  testing::writeTestFile(target / "w" / "resumed.bin.partial", truth.substr(0, 4096));
  testing::writeTestFile(target / "w" / "resumed.bin.partial.etag", "\"e\"");
  hub_.queueAnswer(id, "w/resumed.bin",
                   Response{.status = 206, .headers = {{"Content-Range", "bytes 4096-8191/8192"}, {"ETag", "\"e\""}},
                            .body = other.substr(4096)});
  blockingWait([&]() -> Task<void> {
    // A stall window and a byte minimum of 0 switch the stall watchdog off, and 2 lets both files
    // be in flight together.
    Task<void> downloading =
        ModelHub::download(Repo::fsmnVad, "w", target, DownloadConfig{1800, 0, 0, 2}, {}, {}, std::nullopt);
    co_await std::move(downloading);
  });
  for (const char* path : {"w/whole.bin", "w/resumed.bin"}) {
    EXPECT_TRUE(testing::readTestFile(target / path) == truth) << path;
    std::vector<std::optional<std::string>> ranges;
    for (const auto& request : hub_.requests()) {
      if (request.path == FakeHubServer::filePath(id, path)) ranges.push_back(request.header("Range"));
    }
    // Each file takes two requests, the refused one and its repetition. The second must carry no
    // Range header, as a resume would build on the bytes that were just refused.
    ASSERT_EQ(ranges.size(), 2u) << path;
    EXPECT_EQ(ranges[1], std::nullopt) << path << ": the second attempt resumed the refused bytes";
  }
}

// The listing offers a path through the parent folder, an absolute path and one with an empty
// component beside an ordinary one. The first three are passed over without failing the download.
// All four are served, so a file that stays away was refused by the client.
TEST_F(HubListingTest, ListedPathsNeverLeaveTheTargetFolder) {
  hub_.setTree(remotePath(Repo::fsmnVad), "sub", {entries({{"file", "../x", 1}, {"file", "/etc/x", 1}, {"file", "sub//b", 1}, {"file", "sub/ok", 1}})});
  for (const char* path : {"../x", "/etc/x", "sub//b", "sub/ok"}) hub_.addFile(remotePath(Repo::fsmnVad), path, ServedFile{.content = "!"});
  // The target lies two folders down, so "../x" would land in "inner", still within the scratch
  // folder, where the test can look for it.
  const fs::path target = dir() / "inner" / "target";
  blockingWait([&]() -> Task<void> {
    Task<void> downloading =
        ModelHub::download(Repo::fsmnVad, "sub", target, DownloadConfig::defaultConfig(), {}, {}, std::nullopt);
    co_await std::move(downloading);
  });
  EXPECT_EQ(testing::readTestFile(target / "sub" / "ok"), "!");
  EXPECT_FALSE(fs::exists(dir() / "inner" / "x"));
  EXPECT_FALSE(fs::exists(target / "sub" / "b"));
  EXPECT_EQ(hub_.requests().size(), 2u);  // the listing and "sub/ok"
}

TEST_F(HubListingTest, SubfolderDownloadKeepsItsBoundOfFilesInFlight) {
  // Files are listed with the sub-folder in their path and requested whole.
  CapturingLogSink log;
  std::vector<std::tuple<std::string, std::string, nlohmann::json>> listed;
  for (int i = 0; i < 10; ++i) {
    const std::string path = fmt::format("voices/v{}.bin", i);
    listed.push_back({"file", path, 4096});
    hub_.addFile(remotePath(Repo::fsmnVad), path, ServedFile{.content = std::string(4096, 'v')});
  }
  hub_.setTree(remotePath(Repo::fsmnVad), "voices", {entries(listed)});
  struct Case {
    std::int64_t maxConcurrentFiles;
    int bound;
  };
  // A setting of 0 must behave like 1 instead of stopping the download. It runs first because the
  // server keeps its highest count: after a run with four in flight, a bound of 1 could no longer
  // be checked.
  for (const Case c : {Case{0, 1}, Case{4, 4}}) {
    // Both runs log the same lines, so those of the first would otherwise satisfy the checks of
    // the second. A target folder for each run likewise keeps the second from finding its files
    // already there.
    log.clear();
    const fs::path target = dir() / fmt::format("run{}", c.maxConcurrentFiles);
    // Takes the peak reached so far, as the server's count covers its whole life. The check below
    // allows the larger of this peak and the bound of the run.
    const int before = hub_.server().mostRequestsInFlight();
    blockingWait([&]() -> Task<void> {
      Task<void> downloading = ModelHub::download(Repo::fsmnVad, "voices", target,
                                                  DownloadConfig{1800, 0, 0, c.maxConcurrentFiles},
                                                  [](const DownloadProgress&) {}, {}, std::nullopt);
      co_await std::move(downloading);
    });
    for (int i = 0; i < 10; ++i) EXPECT_EQ(fs::file_size(target / fmt::format("voices/v{}.bin", i)), 4096u);
    EXPECT_LE(hub_.server().mostRequestsInFlight(), std::max(before, c.bound));
    // With ten files the count is logged at five and at the last one.
    EXPECT_TRUE(log.contains("Downloaded 5/10 voices files", LogLevel::info));
    EXPECT_TRUE(log.contains("Downloaded 10/10 voices files", LogLevel::info));
  }
}

TEST_F(HubListingTest, ASubfolderSkipRuleIsAskedForFoldersAndFiles) {
  // The rule a synthesizer gives for one voice: everything else is skipped.
  const std::string id = remotePath(Repo::fsmnVad);
  hub_.setTree(id, "styles", {entries({{"file", "styles/a.json", 1}, {"file", "styles/b.json", 1},
                                       {"directory", "styles/more", nullptr}})});
  hub_.setTree(id, "styles/more", {entries({{"file", "styles/more/c.json", 1}})});
  for (const char* path : {"styles/a.json", "styles/b.json", "styles/more/c.json"}) {
    hub_.addFile(id, path, ServedFile{.content = "s"});
  }
  std::vector<std::string> asked;
  blockingWait([&]() -> Task<void> {
    Task<void> downloading = ModelHub::download(Repo::fsmnVad, "styles", dir(), DownloadConfig::defaultConfig(), {},
                                                [&](std::string_view path) {
                                                  // The rule returns true for what is to be skipped,
                                                  // the opposite of the rule that `list` takes. It
                                                  // also notes each path, so the test can check which
                                                  // ones were asked about and in what order.
                                                  asked.emplace_back(path);
                                                  return path != "styles/a.json";
                                                });
    co_await std::move(downloading);
  });
  // "styles/more/c.json" is missing from this list because its folder was skipped: the rule is
  // asked about the folder once, and nothing inside is looked at.
  EXPECT_EQ(asked, (std::vector<std::string>{"styles/a.json", "styles/b.json", "styles/more"}));
  EXPECT_EQ(testing::readTestFile(dir() / "styles" / "a.json"), "s");
  EXPECT_FALSE(fs::exists(dir() / "styles" / "b.json"));
  EXPECT_EQ(hub_.requestCount(FakeHubServer::treePath(id, "styles/more")), 0);
  EXPECT_EQ(hub_.requestCount(FakeHubServer::filePath(id, "styles/b.json")), 0);
}

TEST_F(HubListingTest, ASubfolderFailureCancelsTheRest) {
  std::vector<std::tuple<std::string, std::string, nlohmann::json>> listed;
  for (int i = 0; i < 20; ++i) {
    const std::string path = fmt::format("set/f{}.bin", i);
    listed.push_back({"file", path, 3});
    // File 1 is listed but never served, so its request fails while 18 more files are still to
    // come.
    if (i != 1) hub_.addFile(remotePath(Repo::fsmnVad), path, ServedFile{.content = "abc"});
  }
  hub_.setTree(remotePath(Repo::fsmnVad), "set", {entries(listed)});
  try {
    blockingWait([&]() -> Task<void> {
      Task<void> downloading = ModelHub::download(Repo::fsmnVad, "set", dir() / "t", DownloadConfig{1800, 0, 0, 2}, {},
                                                  {}, std::nullopt);
      co_await std::move(downloading);
    });
    FAIL() << "the failing file went unnoticed";
  } catch (const DownloadError& error) {
    EXPECT_EQ(error.errorCase(), DownloadError::Case::downloadFailed);
  }
  // The listing and all 20 files would make 21 requests. Fewer than that shows that files not yet
  // started were given up after the failure.
  EXPECT_LT(hub_.requests().size(), 21u);
}

TEST_F(HubListingTest, AssetsInBothModesAndTheirStatusText) {
  CapturingLogSink log;
  const AppLogger logger("AssetTest");
  hub_.server().route("/assets/lexicon.json", Response{.body = "{\"a\":1}"});
  for (auto mode : {AssetDownloader::TransferMode::data(), AssetDownloader::TransferMode::file()}) {
    const fs::path destination = dir() / "cache" / (mode.kind == AssetDownloader::TransferMode::Kind::data ? "d" : "f") / "lexicon.json";
    // An old file is in place and skipIfExists is false below, so each mode has to replace
    // existing content and not just create a file.
    fs::create_directories(destination.parent_path());
    std::ofstream(destination) << "old";
    fs::path where = blockingWait([&]() -> Task<fs::path> {
      Task<fs::path> ensuring = AssetDownloader::ensure(
          {"lexicon", hub_.baseURL() + "/assets/lexicon.json", destination, false, mode}, logger);
      co_return co_await std::move(ensuring);
    });
    EXPECT_EQ(where, destination);
    EXPECT_EQ(testing::readTestFile(destination), "{\"a\":1}");
    // One entry in the folder means that neither mode left a temporary file beside the
    // destination.
    EXPECT_EQ(std::distance(fs::directory_iterator(destination.parent_path()), fs::directory_iterator()), 1);
    EXPECT_TRUE(log.contains("Cached lexicon at " + destination.string(), LogLevel::info));
  }
  for (auto mode : {AssetDownloader::TransferMode::data(), AssetDownloader::TransferMode::file()}) {
    const fs::path destination = dir() / "missing" / "x.bin";
    try {
      blockingWait([&]() -> Task<fs::path> {
        Task<fs::path> ensuring =
            AssetDownloader::ensure({"voice x", hub_.baseURL() + "/assets/none", destination, true, mode}, logger);
        co_return co_await std::move(ensuring);
      });
      FAIL() << "a 404 was cached";
    } catch (const AssetDownloaderError& error) {
      EXPECT_STREQ(error.what(), "Unexpected response (status 404) while downloading voice x");
    }
    // The folder is created before the request, so it exists even after a 404, but it must hold
    // neither the error page nor a temporary. Both modes use the same destination, which works
    // because the first leaves nothing there.
    EXPECT_TRUE(fs::is_empty(destination.parent_path()));
  }

  // fetchData hands the body back, and its status text is the same.
  const std::string fetched = blockingWait([&]() -> Task<std::string> {
    Task<std::string> fetching = AssetDownloader::fetchData(hub_.baseURL() + "/assets/lexicon.json", "lexicon", logger);
    co_return co_await std::move(fetching);
  });
  EXPECT_EQ(fetched, "{\"a\":1}");
  EXPECT_THROW(blockingWait([&]() -> Task<std::string> {
                 Task<std::string> fetching = AssetDownloader::fetchData(hub_.baseURL() + "/assets/none", "x", logger);
                 co_return co_await std::move(fetching);
               }),
               AssetDownloaderError);

  // Bodies held in memory stop at the cap; nothing is written.
  HubLimits limits;
  // The body {"a":1} has 7 bytes and passes the cap of 4.
  limits.maxInMemoryBodyBytes = 4;
  setHubLimitsForTesting(limits);
  const fs::path capped = dir() / "capped" / "lexicon.json";
  // The first pass goes through `ensure` in data mode and the second through `fetchData`, as both
  // hold the body in memory and have to keep the same cap.
  for (int fetchOnly = 0; fetchOnly < 2; ++fetchOnly) {
    try {
      blockingWait([&]() -> Task<void> {
        if (fetchOnly) {
          Task<std::string> fetching = AssetDownloader::fetchData(hub_.baseURL() + "/assets/lexicon.json", "l", logger);
          co_await std::move(fetching);
        } else {
          Task<fs::path> ensuring = AssetDownloader::ensure(
              {"l", hub_.baseURL() + "/assets/lexicon.json", capped, false, AssetDownloader::TransferMode::data()}, logger);
          co_await std::move(ensuring);
        }
      });
      FAIL() << "a body past the cap was taken";
    } catch (const HubTransportError& error) {
      EXPECT_EQ(error.transportCode(), HubTransportError::Code::badServerResponse);
    }
  }
  EXPECT_FALSE(fs::exists(capped));
}

TEST_F(HubListingTest, OfflineEveryOperationRefusesAndSendsNothing) {
  ModelHub::setOfflineMode(true);
  const AppLogger logger("AssetTest");
  const std::string url = hub_.baseURL() + "/x";
  struct Case {
    std::string operation;
    std::function<Task<void>()> run;
  };
  // Each row pairs a call with the operation text its error must carry. The text for a repository
  // with a sub-path includes that path, as in "parakeet-eou-streaming/160ms". The asset row has
  // skipIfExists set, but its file does not exist, so the call gets as far as the offline check.
  const std::vector<Case> cases = {
      {"download(parakeet-eou-streaming/160ms)",
       [&]() -> Task<void> {
         Task<void> step = ModelHub::download(Repo::parakeetEou160, dir(), std::nullopt, {}, DownloadConfig::defaultConfig(), {});
         co_await std::move(step);
       }},
      {"download(" + folderName(Repo::fsmnVad) + "/voices)",
       [&]() -> Task<void> {
         Task<void> step = ModelHub::download(Repo::fsmnVad, "voices", dir(), DownloadConfig::defaultConfig(), {}, {});
         co_await std::move(step);
       }},
      {"fetchFile(vocab)", [&]() -> Task<void> {
         Task<std::string> step = ModelHub::fetchFile(url, "vocab", 4, 1.0);
         co_await std::move(step);
       }},
      {"fetchWithAuth(" + url + ")", [&]() -> Task<void> {
         Task<HubBody> step = ModelHub::fetchWithAuth(url);
         co_await std::move(step);
       }},
      {"listTree(/api/models/" + std::string(kRepo) + "/tree/main)", {}},
      {"download(f.bin)",
       [&]() -> Task<void> {
         Task<DownloadOutcome> step =
             downloadFile("f.bin", 3, kRepo, dir() / "f.bin", DownloadConfig::defaultConfig(), std::nullopt, {});
         co_await std::move(step);
       }},
      {"ensure(lexicon)",
       [&]() -> Task<void> {
         Task<fs::path> step = AssetDownloader::ensure(
             {"lexicon", url, dir() / "l.json", true, AssetDownloader::TransferMode::data()}, logger);
         co_await std::move(step);
       }},
      {"fetchData(lexicon)", [&]() -> Task<void> {
         Task<std::string> step = AssetDownloader::fetchData(url, "lexicon", logger);
         co_await std::move(step);
       }},
  };
  for (const Case& c : cases) {
    try {
      // This row has no function to run, because `list` does its own waiting and returns a
      // finished result instead of a task.
      if (c.operation.starts_with("listTree")) {
        list("");
      } else {
        blockingWait(c.run);
      }
      FAIL() << c.operation;
    } catch (const DownloadError& error) {
      EXPECT_EQ(error.errorCase(), DownloadError::Case::networkDisabled);
      EXPECT_EQ(error.operation(), c.operation);
    }
  }
  // Counts connections, not requests, so even a call that connected and then gave up would be
  // noticed.
  EXPECT_EQ(hub_.connectionCount(), 0);
}

}  // namespace
}  // namespace sondrel
