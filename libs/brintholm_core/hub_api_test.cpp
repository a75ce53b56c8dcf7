/*
 * Runs `HubApi` against a fake hub and checks what it sends, what it leaves on disk and which
 * errors it throws. The fixture ties together a fake network path, a private scratch folder and
 * the hub; a test gives the hub a repository, takes a client from `api()` and drives it to
 * completion through a blocking wait. Checks then compare the hub's request log and counts with
 * the files and metadata records under the scratch folder. The token lookup is tested apart from
 * the fixture, in child processes, because it depends on environment variables and the home
 * folder.
 */
#include "libs/brintholm_core/hub_api.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>

#include "core/concurrency/testing/blocking_wait.h"
#include "core/file_io.h"
#include "core/file_system.h"
#include "core/log.h"
#include "core/scratch_files.h"
#include "core/sha256.h"
#include "core/unique_fd.h"
#include "libs/brintholm_core/hub_client_error.h"
#include "libs/brintholm_core/testing/fake_hub.h"
#include "platform/netmonitor/testing/fake_network_monitor.h"

namespace brintholm {
namespace {

namespace fs = std::filesystem;
using korvello::Task;
using testing::FakeHub;
using File = FakeHub::File;

constexpr std::size_t kHubMiB = 1024 * 1024;
// Forty hexadecimal digits, so both values fit `commitHashPattern`; two distinct ones let a test
// move a revision to a new commit.
const std::string kCommit(40, 'c');
const std::string kNewCommit(40, 'd');

// Repeatable bytes: the same size and seed give the same content and so the same SHA-256. Since 13
// and 241 share no factor, `i * 13` alone would repeat every 241 bytes; `i / 1021` shifts the
// pattern so that misplaced blocks show up. Byte 0 is the seed, byte 1 is seed + 13, and byte 1021
// is seed + 19 (13273 + 1 = 13274, modulo 241), where the plain pattern would give seed + 18.
std::string hubBytes(std::size_t size, char seed) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(seed + (i * 13 + i / 1021) % 241);
  return bytes;
}

// Creates missing parent folders and replaces existing content. It must return void, because
// `ASSERT_TRUE` leaves the function with a plain `return`; a failed open therefore ends this
// helper but not the calling test.
void writeRepositoryFile(const std::string& path, std::string_view bytes) {
  korvello::createDirectories(korvello::parentPath(path));
  korvello::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  ASSERT_TRUE(fd);
  korvello::writeAll(fd.get(), bytes, path);
}

// Runs the action and returns a copy of the `E` it throws, so that a test can look at code and
// text afterwards. A different exception is recorded as a failure and passed on. When nothing is
// thrown there is no `E` to return, so the helper records a failure and throws, which ends the
// test.
template <class E>
E thrown(const std::function<void()>& action) {
  try {
    action();
  } catch (const E& error) {
    return error;
  } catch (const std::exception& other) {
    ADD_FAILURE() << "another error: " << other.what();
    throw;
  }
  ADD_FAILURE() << "nothing thrown";
  throw std::runtime_error("nothing thrown");
}

class HubApiTest : public ::testing::Test {
protected:
  HubApiTest() : scratch_(korvello::PrivateScratchDirectory::create("hub-api-test")), hub_(scratch_.path()) {
    // The setting is library-wide, not per client, and the clients speak HTTPS to the fake hub, so
    // its certificate has to be trusted before the first request. The destructor puts the system
    // store back for whatever test runs next in this process.
    HubSettings::setCertificateAuthorityFile(hub_.certificatePath());
    base_ = scratch_.path() + "/base";
  }
  ~HubApiTest() override { HubSettings::setCertificateAuthorityFile(std::nullopt); }

  // The defaults shut out the surroundings: `false` forces online mode whatever the network
  // monitor says, and an empty token, unlike an absent one, stops the constructor from searching
  // the environment. Pass `std::nullopt` for either to test exactly that lookup.
  HubApi api(std::optional<bool> offline = false, std::optional<std::string> token = std::string()) const {
    HubApi api(base_, token, hub_.endpoint(), false, offline);
    // Retries follow at once, so failing transfers do not slow the tests by the default second per
    // pause.
    api.transferOptions.retryPause = std::chrono::milliseconds(0);
    return api;
  }

  // Blocks until the snapshot ends, which keeps `api` and the arguments captured by reference
  // alive for the whole await. Exceptions of the task are expected to surface here, where `thrown`
  // catches them.
  std::string snapshot(const HubApi& api, std::vector<std::string> globs = {}, std::string revision = "main",
                       HubApi::ProgressHandler handler = nullptr) const {
    return korvello::testing::blockingWait([&]() -> Task<std::string> {
      Task<std::string> snapshotting = api.snapshot(HubApi::Repo{"o/r"}, revision, globs, handler);
      std::string folder = co_await std::move(snapshotting);
      co_return folder;
    });
  }

  // A 24 MiB file stored by content hash behind an absolute redirect, a
  // nested file and a small one.
  std::vector<File> repository() {
    // At 24 MiB the file is larger than two default transfer chunks of 10 MiB. The bytes stay in
    // `big_` for later comparison, and a second call builds the same content and thus the same
    // tags.
    big_ = hubBytes(24 * kHubMiB, 'a');
    return {{.path = "big.bin", .content = big_, .etag = korvello::sha256Hex(big_),
             .etagForm = File::EtagForm::linked, .redirect = File::Redirect::absolute},
            {.path = "sub/dir/x.bin", .content = "nested", .etag = "v-sub"},
            {.path = "config.json", .content = "{}", .etag = "w1", .etagForm = File::EtagForm::weak}};
  }

  // `Repo{"o/r"}` keeps the default type, hence the `models` part of the path.
  std::string repoFolder() const { return base_ + "/models/o/r"; }
  // The record's path repeats the file's relative path, so `sub/dir/x.bin` has its record in
  // `sub/dir` below the hidden download folder.
  std::string record(const std::string& path) const {
    return korvello::readFileContents(repoFolder() + "/.cache/modelhub/download/" + path + ".metadata");
  }

  // Order matters here: members are built from top to bottom, so the fake network path is in place
  // before any client exists, and `scratch_` has a path by the time `hub_` is constructed from it.
  // Destruction runs the other way, so the hub goes before its folder.
  korvello::testing::FakeNetworkPath path_{true};
  korvello::PrivateScratchDirectory scratch_;
  FakeHub hub_;
  std::string base_;
  std::string big_;
};

TEST_F(HubApiTest, ASnapshotFetchesEachFileOnceAndThenOnlyRefreshesRecords) {
  hub_.setRepository("o/r", "main", kCommit, repository());
  std::vector<double> fractions;
  HubApi client = api();
  std::string folder = snapshot(client, {}, "main", [&](const std::shared_ptr<korvello::Progress>& progress) {
    fractions.push_back(progress->fractionCompleted());
  });

  EXPECT_EQ(folder, repoFolder());
  EXPECT_TRUE(korvello::readFileContents(folder + "/big.bin") == big_);
  EXPECT_EQ(korvello::readFileContents(folder + "/sub/dir/x.bin"), "nested");
  EXPECT_EQ(korvello::readFileContents(folder + "/config.json"), "{}");
  std::string bigRecord = record("big.bin");
  // Only the first two lines, commit and tag, are predictable; the third is the time of writing,
  // so the check stops before it.
  EXPECT_TRUE(bigRecord.starts_with(kCommit + "\n" + korvello::sha256Hex(big_) + "\n")) << bigRecord;
  EXPECT_TRUE(record("config.json").starts_with(kCommit + "\nw1\n"));
  EXPECT_TRUE(record("sub/dir/x.bin").starts_with(kCommit + "\nv-sub\n"));
  ASSERT_FALSE(fractions.empty());
  EXPECT_DOUBLE_EQ(fractions.back(), 1.0);
  int gets = hub_.fileGetCount();
  // `config.json` and `sub/dir/x.bin` take one GET each and `big.bin` takes two, one at the hub
  // and one at the redirect's target: 1 + 1 + 2 = 4.
  EXPECT_EQ(gets, 4) << "three files, the big one through its redirect";

  // The same commit: nothing fetched, no record rewritten.
  std::string xRecord = record("sub/dir/x.bin");
  snapshot(client);
  EXPECT_EQ(hub_.fileGetCount(), gets);
  // Comparing the whole text includes the timestamp line, which is what would give away a record
  // rewritten with the same commit and tag.
  EXPECT_EQ(record("big.bin"), bigRecord);
  EXPECT_EQ(record("sub/dir/x.bin"), xRecord);

  // A new commit with the same tags: only the records change.
  hub_.setRepository("o/r", "main", kNewCommit, repository());
  snapshot(client);
  EXPECT_EQ(hub_.fileGetCount(), gets);
  EXPECT_TRUE(record("big.bin").starts_with(kNewCommit + "\n"));
  EXPECT_TRUE(record("sub/dir/x.bin").starts_with(kNewCommit + "\nv-sub\n"));

  // Without records, a file stored by content hash is hashed and kept; a
  // small one is fetched again.
  fs::remove_all(repoFolder() + "/.cache");
  // The patterns leave `sub/dir/x.bin` out, so its missing record plays no part in the count
  // below.
  snapshot(client, {"big.bin", "config.json"});
  std::vector<std::string> ranges = hub_.fileGetRanges();
  // The one extra GET is for `config.json`: its tag `w1` is not a SHA-256, so the local bytes
  // cannot be checked against it. The tag of `big.bin` is the hash of its content, so hashing the
  // local file is enough to write a new record.
  EXPECT_EQ(hub_.fileGetCount(), gets + 1);
  EXPECT_TRUE(record("big.bin").starts_with(kNewCommit + "\n"));
  EXPECT_TRUE(korvello::pathExists(repoFolder() + "/.cache/modelhub/download/config.json.metadata"));
}

// After the first snapshot the file and its record are both in place and nothing would need
// fetching. The second one still asks for the metadata, finds no commit and must fail rather than
// fall back on the old record.
TEST_F(HubApiTest, AHeadWithoutCommitFailsTheCompletenessGuardEvenForKeptFiles) {
  hub_.setRepository("o/r", "main", kCommit, {{.path = "a.txt", .content = "a", .etag = "t"}});
  HubApi client = api();
  snapshot(client);
  hub_.setModes({.omittedHeader = "X-Repo-Commit"});
  auto error = thrown<EnvironmentError>([&] { snapshot(client); });
  EXPECT_EQ(error.errorCode(), EnvironmentError::Code::invalidMetadataError);
  EXPECT_EQ(error.text(), "File metadata must have been retrieved from server");
}

TEST_F(HubApiTest, ARevisionWithSlashesIsOnePathSegment) {
  hub_.setRepository("o/r", "refs/pr/1", kCommit, {{.path = "a.txt", .content = "a", .etag = "t"}});
  HubApi client = api();
  snapshot(client, {}, "refs/pr/1");
  std::vector<std::string> paths;
  for (const auto& request : hub_.requests()) paths.push_back(request.method + " " + request.path);
  // The exact list pins both the encoding, where each `/` of the revision becomes `%2F`, and the
  // order: listing, then HEAD, then GET, with no further request.
  EXPECT_EQ(paths, (std::vector<std::string>{"GET /api/models/o/r/revision/refs%2Fpr%2F1",
                                             "HEAD /o/r/resolve/refs%2Fpr%2F1/a.txt",
                                             "GET /o/r/resolve/refs%2Fpr%2F1/a.txt"}));
}

TEST_F(HubApiTest, HostileNamesAndTagsWriteNothingOutsideTheFolder) {
  HubApi client = api();
  for (const char* name : {"../x", "/etc/x", "a//b", "./a", "a/../../x"}) {
    SCOPED_TRACE(name);
    // The bad name is listed beside the valid `fine.txt`, so a client that checked names one by
    // one while fetching could already have downloaded something.
    hub_.setRepository("o/r", "main", kCommit, {{.path = "fine.txt", .content = "f", .etag = "t"}}, {name});
    auto error = thrown<EnvironmentError>([&] { snapshot(client); });
    EXPECT_EQ(error.errorCode(), EnvironmentError::Code::invalidMetadataError);
    EXPECT_EQ(hub_.fileGetCount(), 0) << "the whole listing is checked first";
  }
  // A tag, unlike a file name, may hold any text and is not refused. It appears unchanged inside
  // the record, but used as the name of a partial file it would climb out of the download folder.
  hub_.setRepository("o/r", "main", kCommit, {{.path = "t.txt", .content = "tagged", .etag = "../../x"}});
  snapshot(client);
  EXPECT_EQ(korvello::readFileContents(repoFolder() + "/t.txt"), "tagged");
  EXPECT_TRUE(record("t.txt").starts_with(kCommit + "\n../../x\n"));
  // The walk starts at the scratch folder, above the download base, because a path with `..` would
  // land in one of the parent folders.
  for (const auto& entry : fs::recursive_directory_iterator(scratch_.path())) {
    EXPECT_NE(entry.path().filename(), "x") << entry.path();
  }
}

// The tag has the form of a SHA-256, so it is taken as the hash of the content, and "wrong" does
// not hash to the value for "right". Neither the file nor a record may remain, since a record
// would let a later snapshot accept the bad bytes.
TEST_F(HubApiTest, ADownloadThatDoesNotHashToItsTagIsRefused) {
  hub_.setRepository("o/r", "main", kCommit,
                     {{.path = "w.bin", .content = "wrong", .etag = korvello::sha256Hex("right")}});
  HubApi client = api();
  auto error = thrown<EnvironmentError>([&] { snapshot(client); });
  EXPECT_EQ(error.errorCode(), EnvironmentError::Code::fileIntegrityError);
  EXPECT_FALSE(korvello::pathExists(repoFolder() + "/w.bin"));
  EXPECT_FALSE(korvello::pathExists(repoFolder() + "/.cache/modelhub/download/w.bin.metadata"));
}

TEST_F(HubApiTest, RequestStatusesBecomeHubErrors) {
  hub_.setRepository("o/r", "main", kCommit, {{.path = "a.txt", .content = "a", .etag = "t"}});
  HubApi client = api();
  struct Case {
    int status;
    HubClientError::Code code;
  };
  // Each status is tried at two stages, the listing and the HEAD of a file, and has to give the
  // same error code at both.
  for (const Case& c : {Case{401, HubClientError::Code::authorizationRequired},
                        Case{403, HubClientError::Code::authorizationRequired},
                        Case{404, HubClientError::Code::fileNotFound},
                        Case{500, HubClientError::Code::httpStatusCode}}) {
    SCOPED_TRACE(c.status);
    hub_.setModes({.listingStatus = c.status});
    auto listing = thrown<HubClientError>([&] { snapshot(client); });
    EXPECT_EQ(listing.errorCode(), c.code);
    if (c.status == 404) {
      // For a missing listing the error names the revision that was asked for.
      EXPECT_EQ(listing.text(), "main");
    }
    if (c.status == 500) {
      EXPECT_EQ(listing.statusCode(), 500);
    }
    // These modes leave the listing status at its default, so the snapshot gets past the listing
    // and fails at the file's HEAD.
    hub_.setModes({.headStatus = c.status});
    EXPECT_EQ(thrown<HubClientError>([&] { snapshot(client); }).errorCode(), c.code);
  }
}

TEST_F(HubApiTest, HeadFollowsOnlyRelativeRedirects) {
  hub_.setRepository("o/r", "main", kCommit,
                     {{.path = "rel.bin", .content = "12345", .etag = "r", .redirect = File::Redirect::relative},
                      {.path = "abs.bin", .content = "123", .etag = "a", .etagForm = File::EtagForm::linked,
                       .redirect = File::Redirect::absolute}});
  HubApi client = api(false, std::string("tok"));
  auto head = [&](const std::string& path) {
    return korvello::testing::blockingWait([&]() -> Task<HubApi::FileMetadata> {
      Task<HubApi::FileMetadata> reading = client.fetchFileMetadata(hub_.server().url(FakeHub::resolvePath("o/r", "main", path)));
      HubApi::FileMetadata metadata = co_await std::move(reading);
      co_return metadata;
    });
  };
  HubApi::FileMetadata relative = head("rel.bin");
  // Five is the length of `12345`, read from the answer of the redirect's target.
  EXPECT_EQ(relative.size, 5);
  EXPECT_EQ(relative.etag, "r");
  auto requests = hub_.requests();
  // One request for the original URL and one for the relative target. The second keeps the token,
  // as the origin has not changed, and carries its own full URL in a `Location` header.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].path, "/relative/0?v=1");
  EXPECT_EQ(requests[1].header("Location"), hub_.server().url("/relative/0?v=1"));
  EXPECT_EQ(requests[1].header("Authorization"), "Bearer tok");
  // Without `identity` a server may compress the answer, and `Content-Length` would then give the
  // compressed size instead of the file's.
  EXPECT_EQ(requests[1].header("Accept-Encoding"), "identity");

  HubApi::FileMetadata absolute = head("abs.bin");
  // Two requests from before plus one HEAD make 3. As the target is never asked, the location,
  // size and commit checked below all come from the redirecting answer itself.
  EXPECT_EQ(hub_.requests().size(), 3u) << "an absolute redirect is the answer";
  EXPECT_EQ(absolute.location, hub_.server().url("/cdn/1"));
  EXPECT_EQ(absolute.size, 3);
  EXPECT_EQ(absolute.commitHash, kCommit);
}

TEST_F(HubApiTest, EntityTagsAndSizesAreCleaned) {
  EXPECT_EQ(HubApi::cleanedEtag(std::nullopt), std::nullopt);
  // Both the weak marker `W/` and the quotes go, leaving the bare tag; the next case shows that a
  // doubled quote is stripped as well.
  EXPECT_EQ(HubApi::cleanedEtag("W/\"abc\""), "abc");
  EXPECT_EQ(HubApi::cleanedEtag("\"\"abc\""), "abc");
  hub_.setRepository("o/r", "main", kCommit, {{.path = "a.txt", .content = "a", .etag = "t"}});
  // Without a length the size is absent, and the same completeness check that demands a commit
  // refuses the file.
  hub_.setModes({.omittedHeader = "Content-Length"});
  HubApi client = api();
  EXPECT_EQ(thrown<EnvironmentError>([&] { snapshot(client); }).text(),
            "File metadata must have been retrieved from server");
}

TEST_F(HubApiTest, OfflineSnapshotsAreCheckedAgainstTheirRecords) {
  hub_.setRepository("o/r", "main", kCommit,
                     {{.path = "big.bin", .content = hubBytes(kHubMiB, 'z'), .etag = korvello::sha256Hex(hubBytes(kHubMiB, 'z'))},
                      {.path = "sub/x.bin", .content = "x", .etag = "t"}});
  snapshot(api());
  // Taken after the online snapshot that fills the folder, as the base for the count at the end.
  std::size_t requests = hub_.requests().size();
  HubApi offline = api(true);
  EXPECT_EQ(snapshot(offline), repoFolder());
  EXPECT_EQ(snapshot(offline, {"sub/*"}), repoFolder());

  auto offlineError = [&](std::vector<std::string> globs) {
    return thrown<EnvironmentError>([&] { snapshot(offline, globs); });
  };
  // Files exist but none match, which is reported differently from a repository folder without
  // files further down.
  EXPECT_EQ(offlineError({"*.gguf"}).text(), "No files matching the requested patterns are available locally");
  std::string outside = scratch_.path() + "/outside.bin";
  writeRepositoryFile(outside, "o");
  // A link to a file is listed like a file, so it needs a record too and has none. The message
  // gives only the last part of the path, as the `x.bin` case below shows for `sub/x.bin`.
  fs::create_symlink(outside, repoFolder() + "/link.bin");
  EXPECT_EQ(offlineError({}).text(), "Metadata not available for link.bin");
  fs::remove(repoFolder() + "/link.bin");
  fs::remove(repoFolder() + "/.cache/modelhub/download/sub/x.bin.metadata");
  EXPECT_EQ(offlineError({}).text(), "Metadata not available for x.bin");
  // Goes online once to restore the record removed above, so that the next check fails on the
  // content and not on a missing record.
  snapshot(api());
  // The new content has the same size and the record is untouched, so only hashing the file can
  // reveal the change.
  writeRepositoryFile(repoFolder() + "/big.bin", hubBytes(kHubMiB, 'y'));
  auto mismatch = offlineError({});
  EXPECT_EQ(mismatch.errorCode(), EnvironmentError::Code::fileIntegrityError);
  EXPECT_EQ(mismatch.text(), "Hash mismatch for big.bin");
  // The hidden `.cache` folder with its records stays behind, and it must not count as local
  // files.
  fs::remove_all(repoFolder() + "/sub");
  fs::remove(repoFolder() + "/big.bin");
  EXPECT_EQ(offlineError({}).text(), "No files available locally for this repository");
  fs::remove_all(base_);
  EXPECT_EQ(offlineError({}).text(), "Repository not available locally");
  // The four come from the one online snapshot in between: a listing, a HEAD for each of the two
  // files, and a GET for `sub/x.bin`, whose tag `t` is no content hash. `big.bin` still had its
  // record and was kept.
  EXPECT_EQ(hub_.requests().size(), requests + 4) << "offline snapshots send nothing";
}

TEST_F(HubApiTest, TheNetworkVerdictDecidesOnlyWithoutAForcedMode) {
  hub_.setRepository("o/r", "main", kCommit, {{.path = "a.txt", .content = "a", .etag = "t"}});
  snapshot(api());
  std::size_t requests = hub_.requests().size();
  path_.set(false);
  // An absent mode leaves the decision to the network monitor, which now reports no connection.
  HubApi undecided = api(std::nullopt);
  snapshot(undecided);
  EXPECT_EQ(hub_.requests().size(), requests) << "no connection: offline";
  snapshot(api(false));
  EXPECT_GT(hub_.requests().size(), requests) << "forced online";
  path_.set(true);
  fs::remove_all(base_);
  // The same client goes online again, so the verdict is read per snapshot and not fixed at
  // construction. The folder was removed first, so the file can only come from the hub.
  snapshot(undecided);
  EXPECT_TRUE(korvello::pathExists(repoFolder() + "/a.txt"));
}

TEST_F(HubApiTest, ListingFiltersByPatternsOnce) {
  hub_.setRepository("o/r", "main", kCommit,
                     {{.path = "config.json", .content = "{}", .etag = "1"},
                      {.path = "b/tokenizer.json", .content = "{}", .etag = "2"},
                      {.path = "w.bin", .content = "w", .etag = "3"}});
  HubApi client = api();
  auto list = [&](std::vector<std::string> globs) {
    return korvello::testing::blockingWait([&]() -> Task<std::vector<std::string>> {
      Task<std::vector<std::string>> listing = client.listFiles(HubApi::Repo{"o/r"}, "main", globs);
      std::vector<std::string> names = co_await std::move(listing);
      co_return names;
    });
  };
  EXPECT_EQ(list({}), (std::vector<std::string>{"config.json", "b/tokenizer.json", "w.bin"}));
  // `*` also matches across `/`, which is how `b/tokenizer.json` gets in, and `config.json` fits
  // both patterns yet appears once.
  EXPECT_EQ(list({"*.json", "config.json"}), (std::vector<std::string>{"b/tokenizer.json", "config.json"}));
  // An empty endpoint counts as given, so the environment is not consulted and the client is left
  // without a base URL.
  HubApi noEndpoint(base_, std::string(), std::string(), false, false);
  auto error = thrown<HubClientError>([&] {
    korvello::testing::blockingWait([&]() -> Task<std::vector<std::string>> {
      Task<std::vector<std::string>> listing = noEndpoint.listFiles(HubApi::Repo{"o/r"}, "main", {});
      std::vector<std::string> names = co_await std::move(listing);
      co_return names;
    });
  });
  EXPECT_EQ(error.errorCode(), HubClientError::Code::unexpectedError);
}

TEST_F(HubApiTest, AListingOfTooManyFilesIsRefusedBeforeAnyIsFetched) {
  // Names are counted as they are read; the snapshot fetches one file after
  // another, so a listing past the bound must not start.
  std::vector<std::string> names;
  // Together with `a.txt` these 100,000 names make a listing of 100,001, one past the bound.
  for (int i = 0; i < 100'000; ++i) names.push_back("n/" + std::to_string(i));
  hub_.setRepository("o/r", "main", kCommit, {{.path = "a.txt", .content = "a", .etag = "t"}}, names);
  HubApi client = api();
  auto error = thrown<HubClientError>([&] { snapshot(client); });
  EXPECT_EQ(error.errorCode(), HubClientError::Code::parseError) << error.what();
  for (const auto& request : hub_.requests()) {
    // File requests, HEAD as well as GET, go through `/resolve/`, so its absence shows that the
    // client stopped at the listing.
    EXPECT_EQ(request.path.find("/resolve/"), std::string::npos) << request.method << " " << request.path;
  }
  // At the bound the listing is taken.
  names.pop_back();
  // Now 99,999 names and `a.txt` make exactly 100,000. The check lists instead of taking a
  // snapshot, which would fetch the files one by one.
  hub_.setRepository("o/r", "main", kCommit, {{.path = "a.txt", .content = "a", .etag = "t"}}, names);
  const std::vector<std::string> listed = korvello::testing::blockingWait([&]() -> Task<std::vector<std::string>> {
    Task<std::vector<std::string>> listing = client.listFiles(HubApi::Repo{"o/r"}, "main", {});
    std::vector<std::string> all = co_await std::move(listing);
    co_return all;
  });
  EXPECT_EQ(listed.size(), 100'000u);
}

TEST_F(HubApiTest, TokensTravelTrimmedAndNeverWithALineBreak) {
  hub_.setRepository("o/r", "main", kCommit, {{.path = "a.txt", .content = "a", .etag = "t"}});
  writeRepositoryFile(scratch_.path() + "/token", "tok\n");
  ::setenv("MODEL_HUB_TOKEN_PATH", (scratch_.path() + "/token").c_str(), 1);
  ::setenv("MODEL_HUB_TOKEN", "a\r\nX-Injected: 1", 1);
  // The constructor reads the environment here and keeps the token, so the variables can be unset
  // straight away. `MODEL_HUB_TOKEN` comes first in the search but holds a line break and is
  // skipped; the file's `tok` with its newline is trimmed and used.
  HubApi client = api(false, std::nullopt);
  ::unsetenv("MODEL_HUB_TOKEN_PATH");
  ::unsetenv("MODEL_HUB_TOKEN");
  EXPECT_EQ(client.hubToken, "tok");
  snapshot(client);
  for (const auto& request : hub_.requests()) {
    // Covers the listing, the HEAD and the GET. A line break inside the token would have ended
    // this header early and turned the rest into an `X-Injected` header.
    EXPECT_EQ(request.header("Authorization"), "Bearer tok") << request.path;
    EXPECT_EQ(request.header("X-Injected"), std::nullopt);
  }
}

// Each source in a process of its own, so the environment of one case never
// leaks into another. Each child runs the test afresh up to its case, with a
// scratch folder of its own that it removes before it ends (its _Exit runs
// no destructor).
TEST(HubTokenTest, SourcesAreTriedInOrder) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  korvello::PrivateScratchDirectory scratch = korvello::PrivateScratchDirectory::create("hub-token-test");
  const std::string home = scratch.path() + "/home";
  // The two home files hold different texts, so the cases that expect `cached` also prove that
  // this file is tried before `~/.modelhub/token`. The blank before the newline has to be trimmed
  // too.
  writeRepositoryFile(home + "/.cache/modelhub/token", "cached \n");
  writeRepositoryFile(home + "/.modelhub/token", "legacy");
  writeRepositoryFile(scratch.path() + "/hubhome/token", "from-home");
  writeRepositoryFile(scratch.path() + "/path-token", "from-path\r\n");
  // The break is in the middle, where trimming the end cannot remove it, so this candidate is
  // passed over and the search goes on to the cache file.
  writeRepositoryFile(scratch.path() + "/bad-token", "a\nb");
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, std::string>> environment;
    const char* expected;
  };
  const Case cases[] = {
      {"first variable", {{"MODEL_HUB_TOKEN", "one"}, {"MODEL_HUB_ACCESS_TOKEN", "two"}}, "one"},
      {"empty variable skipped", {{"MODEL_HUB_TOKEN", ""}, {"MODEL_HUB_ACCESS_TOKEN", "two"}}, "two"},
      {"file named by a variable", {{"MODEL_HUB_TOKEN_PATH", scratch.path() + "/path-token"}}, "from-path"},
      {"line break inside", {{"MODEL_HUB_TOKEN_PATH", scratch.path() + "/bad-token"}}, "cached"},
      {"hub home", {{"MODEL_HUB_HOME", scratch.path() + "/hubhome"}}, "from-home"},
      {"cache file", {}, "cached"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The child reports the token on standard error, where the parent matches it with a regular
    // expression; that is why the brackets are escaped. They also expose white space left at the
    // end: an untrimmed `cached ` would not match. Logging to standard error is turned off, so the
    // note about a skipped candidate cannot mix with the output. The four variables are cleared
    // before those of the case are set, as the child inherits the parent's environment.
    EXPECT_EXIT(
        {
          korvello::setStandardErrorLogging(false);
          ::setenv("HOME", home.c_str(), 1);
          for (const char* name : {"MODEL_HUB_TOKEN", "MODEL_HUB_ACCESS_TOKEN", "MODEL_HUB_TOKEN_PATH", "MODEL_HUB_HOME"}) {
            ::unsetenv(name);
          }
          for (const auto& [name, value] : c.environment) ::setenv(name, value.c_str(), 1);
          std::cerr << "token=[" << HubApi::tokenFromEnvironment().value_or("<none>") << "]" << std::endl;
          std::error_code ignored;
          std::filesystem::remove_all(scratch.path(), ignored);
          std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "token=\\[" + std::string(c.expected) + "\\]");
  }
  // With no variable set and a home folder that was never created, no source is left and the
  // search gives an absent value instead of an error.
  EXPECT_EXIT(
      {
        ::setenv("HOME", (scratch.path() + "/nobody").c_str(), 1);
        for (const char* name : {"MODEL_HUB_TOKEN", "MODEL_HUB_ACCESS_TOKEN", "MODEL_HUB_TOKEN_PATH", "MODEL_HUB_HOME"}) {
          ::unsetenv(name);
        }
        std::cerr << "token=[" << HubApi::tokenFromEnvironment().value_or("<none>") << "]" << std::endl;
        std::error_code ignored;
        std::filesystem::remove_all(scratch.path(), ignored);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "token=\\[<none>\\]");
}

}  // namespace
}  // namespace brintholm
