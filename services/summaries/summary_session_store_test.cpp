/*
 * These tests check a store that splits one session state between a JSON file and the keychain,
 * with the secrets on the keychain side. The fixture gives a test its own scratch directory, fake
 * keychain and store, and its helpers read the file and the keychain directly, so a check need not
 * trust what load() reports. Keychain faults are injected with failWhen, and a cleared handler
 * ends them. The power cut test uses an in-memory file system instead, and repeats a save once per
 * possible cut. The last test looks at the generated credentials alone.
 */
#include "services/summaries/summary_session_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <set>

#include "core/file_io.h"
#include "core/file_system.h"
#include "core/scratch_files.h"
#include "core/testing/memory_durable_file_system.h"
#include "platform/keychain/testing/fake_keychain.h"
#include "services/summaries/summary_server_error.h"

namespace korvello {
namespace {

using testing::FakeKeychain;
using State = SummarySessionState;
using Operation = KeychainError::Operation;

// Replaces the whole file, because "wb" truncates it first. A failed ASSERT_NE ends only this
// helper, so the calling test goes on to its next line.
void writeSessionText(const std::string& path, const std::string& text) {
  FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  std::fwrite(text.data(), 1, text.size(), file);
  std::fclose(file);
}

// lstat does not follow a symbolic link, so the mode belongs to the entry itself. The mask drops
// the file type bits but keeps setuid, setgid and sticky, so a comparison with 0600 also requires
// those to be clear. After a failed lstat the zeroed struct gives mode 0.
mode_t modeOf(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
  return status.st_mode & 07777;
}

class SummarySessionStoreTest : public ::testing::Test {
protected:
  // The "Korvello" level does not exist when a test starts. A save creates it, while a test that
  // writes the file by hand has to create it first.
  std::string filePath() const { return joinPath(joinPath(dir_.path(), "Korvello"), "summary-session.json"); }
  std::string fileText() const { return readFileContents(filePath()); }
  // Returns nullopt for an absent item, which keeps it distinct from an item holding an empty
  // string.
  std::optional<std::string> item(const char* account) const {
    auto items = keychain_.items();
    auto found = items.find({SummarySessionStore::kKeychainService, account});
    if (found == items.end()) return std::nullopt;
    return found->second;
  }

  // Requires the storage error itself, not just some SummaryServerError. An exception of another
  // type leaves this helper and fails the test through the framework.
  static void expectStorageFailure(const std::function<void()>& operation) {
    try {
      operation();
      ADD_FAILURE() << "no failure";
    } catch (const SummaryServerError& error) {
      EXPECT_EQ(error, SummaryServerError::storage());
    }
  }

  // Every optional part is filled, so a later save with fewer parts has items to remove. The
  // strings differ from each other, so a leaked one can be named.
  const State signingIn_{"active-secret",
                         State::Pending{"pending-credential-secret", "verifier-secret", "client-state",
                                        Uuid::parse("6a1f3c2e-8b4d-4e7a-9c1b-2d3e4f5a6b7c"), "exchange-secret"},
                         true};

  // The declaration order matters: store_ is built from keychain_ and from filePath(), which reads
  // dir_, so both must be constructed before it.
  PrivateScratchDirectory dir_ = PrivateScratchDirectory::create("summary-session-store-test");
  FakeKeychain keychain_;
  SummarySessionStore store_{keychain_, FileURL::file(filePath())};
};

TEST_F(SummarySessionStoreTest, ASavedStateComesBackWithItsSecretsOnlyInTheKeychain) {
  EXPECT_EQ(store_.load(), std::nullopt);  // no file, no error

  // With the mask cleared, the modes checked below are the ones the store asked for. A mask of 077
  // would turn a requested 0777 into 0700 and hide the difference. The mask belongs to the whole
  // process, so it is put back right after the save.
  const mode_t previousMask = ::umask(0);
  store_.save(signingIn_);
  ::umask(previousMask);

  EXPECT_EQ(modeOf(parentPath(filePath())), 0700u);
  EXPECT_EQ(modeOf(filePath()), 0600u);
  const std::string text = fileText();
  for (const char* secret : {"active-secret", "pending-credential-secret", "verifier-secret", "exchange-secret"}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in " << text;
  }
  // The ID was parsed from lower case and is written in upper case. Not being a secret, it belongs
  // in the file.
  EXPECT_NE(text.find("6A1F3C2E-8B4D-4E7A-9C1B-2D3E4F5A6B7C"), std::string::npos) << text;
  EXPECT_EQ(store_.load(), signingIn_);

  // No pending sign-in and no exchange code: their items go.
  State confirmed{"active-secret", std::nullopt, std::nullopt};
  store_.save(confirmed);
  EXPECT_EQ(store_.load(), confirmed);
  EXPECT_EQ(item(SummarySessionStore::kPendingCredentialAccount), std::nullopt);
  EXPECT_EQ(item(SummarySessionStore::kPendingExchangeCodeAccount), std::nullopt);
  // With both optionals absent the file has nothing left to say, yet it still exists. The active
  // credential comes from the keychain alone.
  EXPECT_EQ(fileText(), "{}");

  // False is kept as false, which differs from absent.
  State unconfirmed{"active-secret", std::nullopt, false};
  store_.save(unconfirmed);
  EXPECT_EQ(store_.load(), unconfirmed);
  EXPECT_NE(*store_.load(), confirmed);

  // Nothing of the temporary siblings stays behind.
  EXPECT_EQ(directoryEntryNames(parentPath(filePath())), std::vector<std::string>{"summary-session.json"});
}

TEST_F(SummarySessionStoreTest, AFileWithSecretsInTheClearIsReadAndItsSecretsMoveToTheKeychain) {
  createDirectories(parentPath(filePath()), 0700);
  writeSessionText(filePath(), "{\"active\":\"legacy-secret\"}");
  // Only writes fail here, so load() can still look items up and fall back to the file's text.
  keychain_.failWhen([](Operation operation, const std::string&) { return operation == Operation::write; });
  // The move fails: the state is still read, the file left as it was.
  EXPECT_EQ(store_.load(), (State{"legacy-secret", std::nullopt, std::nullopt}));
  EXPECT_EQ(fileText(), "{\"active\":\"legacy-secret\"}");

  keychain_.failWhen({});
  // This load also writes: it moves the credential into the keychain and rewrites the file without
  // it. The load after it can therefore find the credential only in the keychain.
  EXPECT_EQ(store_.load(), (State{"legacy-secret", std::nullopt, std::nullopt}));
  EXPECT_EQ(item(SummarySessionStore::kActiveAccount), "legacy-secret");
  EXPECT_EQ(fileText().find("legacy-secret"), std::string::npos);
  EXPECT_EQ(store_.load(), (State{"legacy-secret", std::nullopt, std::nullopt}));

  // A pending sign-in whose verifier is nowhere is dropped from the state.
  writeSessionText(filePath(), "{\"active\":\"a\",\"pending\":{\"credential\":\"c\",\"clientState\":\"s\"}}");
  // The keychain still holds "legacy-secret" from the steps above, so the result "a" shows that a
  // credential in the file wins over the stored item.
  EXPECT_EQ(store_.load(), (State{"a", std::nullopt, std::nullopt}));
}

TEST_F(SummarySessionStoreTest, AFileThatDoesNotDecodeIsAStorageFailureAndStaysAsItIs) {
  createDirectories(parentPath(filePath()), 0700);
  // A pending sign-in without its client state fails the whole load, whereas one without its
  // verifier is merely dropped, as the test above shows.
  for (const std::string text : {"not json", "[]", "{\"active\":5}", "{\"isBootstrapPending\":\"yes\"}",
                                 "{\"active\":\"a\",\"pending\":{\"credential\":\"c\",\"verifier\":\"v\"}}",
                                 "{\"active\":\"a\",\"pending\":{\"clientState\":\"s\",\"attemptID\":\"nope\"}}"}) {
    writeSessionText(filePath(), text);
    expectStorageFailure([&] { (void)store_.load(); });
    EXPECT_EQ(fileText(), text);
  }
  // Nothing anywhere for the active credential: no session.
  writeSessionText(filePath(), "{\"isBootstrapPending\":true}");
  EXPECT_EQ(store_.load(), std::nullopt);
  // The file is the same as for the load before, but now the keychain cannot be read. That must
  // not pass for "no session", or a passing fault would look like a signed-out user.
  keychain_.failWhen([](Operation operation, const std::string&) { return operation == Operation::read; });
  expectStorageFailure([&] { (void)store_.load(); });
}

TEST_F(SummarySessionStoreTest, AKeychainFailureAtAnyStepLeavesThePreviousStateInFileAndKeychain) {
  store_.save(signingIn_);
  const std::string before = fileText();
  const auto itemsBefore = keychain_.items();
  const State next{"new-active", std::nullopt, std::nullopt};
  // One fault point per row. The next state has no pending part, so saving it removes three items
  // besides replacing the active one.
  const std::pair<Operation, const char*> steps[] = {
      {Operation::read, SummarySessionStore::kActiveAccount},
      {Operation::write, SummarySessionStore::kActiveAccount},
      {Operation::remove, SummarySessionStore::kPendingCredentialAccount},
      {Operation::remove, SummarySessionStore::kPendingVerifierAccount},
      {Operation::remove, SummarySessionStore::kPendingExchangeCodeAccount},
  };
  for (const auto& [failing, account] : steps) {
    SCOPED_TRACE(account);
    // The predicate matches every such call, not just the first, so anything the store does to
    // undo its work runs under the same fault.
    keychain_.failWhen([failing, name = std::string(account)](Operation operation, const std::string& which) {
      return operation == failing && which == name;
    });
    expectStorageFailure([&] { store_.save(next); });
    keychain_.failWhen({});
    EXPECT_EQ(fileText(), before);
    // Comparing the whole map shows that items changed before the fault were put back, not only
    // the one that failed.
    EXPECT_EQ(keychain_.items(), itemsBefore);
    EXPECT_EQ(store_.load(), signingIn_);
  }
}

TEST_F(SummarySessionStoreTest, ALeftoverTemporaryFileDisturbsNeitherLoadNorSave) {
  store_.save(signingIn_);
  // The leftover sits beside the real file and its JSON is cut short, so reading it by mistake
  // could not give a valid state. The save must not remove or reuse it either.
  const std::string leftover = joinPath(parentPath(filePath()), ".summary-session.json.6A1F3C2E-8B4D-4E7A-9C1B-2D3E4F5A6B7C.tmp");
  writeSessionText(leftover, "{\"active\":\"half-written\"");
  EXPECT_EQ(store_.load(), signingIn_);
  store_.save(State{"other", std::nullopt, true});
  EXPECT_EQ(store_.load(), (State{"other", std::nullopt, true}));
  EXPECT_EQ(readFileContents(leftover), "{\"active\":\"half-written\"");
}

// A power cut at any call of a save, through the file system the store is
// given, leaves the old state or the new one; once the save returned, the new
// one. The two states share their secrets, so that what the keychain (which
// no cut reaches) holds fits either file.
TEST(SummarySessionStorePowerCutTest, ACutAtAnyCallLeavesTheOldOrTheNewState) {
  const FileURL directory = FileURL::directory("/data/Korvello");
  const FileURL file = directory.appending(SummarySessionStore::kFileName, false);
  const State old{"active", State::Pending{"credential", "verifier", "client-state", std::nullopt, std::nullopt}, true};
  const State next{"active",
                   State::Pending{"credential", "verifier", "other-client-state",
                                  Uuid::parse("6a1f3c2e-8b4d-4e7a-9c1b-2d3e4f5a6b7c"), std::nullopt},
                   false};
  for (const bool hadFile : {true, false}) {
    SCOPED_TRACE(hadFile);
    // Runs one save on a fresh file system and keychain and returns the number of calls it made.
    // Without a cut it serves to count them.
    auto run = [&](std::optional<std::size_t> cut) {
      auto fileSystem = std::make_shared<testing::MemoryDurableFileSystem>();
      fileSystem->createDirectories(directory);
      // Synchronizes each level from the root down, so that the directories are settled before the
      // save under test and a cut concerns that save alone.
      for (const char* level : {"/", "/data", "/data/Korvello"}) {
        fileSystem->synchronizeDirectory(FileURL::directory(level));
      }
      FakeKeychain keychain;
      SummarySessionStore store(keychain, file, fileSystem);
      if (hadFile) store.save(old);
      // The store reports the cut as its own storage failure.
      const auto [returned, saveCalls] = testing::runToPowerCut(*fileSystem, cut, [&] { store.save(next); });
      const std::optional<State> after = store.load();
      // A save that returned has promised the new state, so the old one is no longer accepted
      // here.
      if (returned) {
        EXPECT_EQ(after, next);
      } else if (hadFile) {
        EXPECT_TRUE(after == old || after == next) << (after && after->pending ? after->pending->clientState : "no sign-in");
      } else {
        EXPECT_TRUE(after == std::nullopt || after == next);
      }
      return saveCalls;
    };
    const std::size_t calls = run(std::nullopt);
    // Guards the loop below, which would prove little if the save hardly used the file system.
    ASSERT_GT(calls, 3u);
    // The upper bound is included: if a save made 5 calls, the cuts run from 0 to 5.
    for (std::size_t cut = 0; cut <= calls; ++cut) {
      SCOPED_TRACE(cut);
      run(cut);
    }
  }
}

TEST(SummaryCredentialTest, ACredentialIs43UrlSafeCharactersAndNeverRepeats) {
  // A set drops duplicates, so 64 entries at the end mean 64 different credentials.
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    std::string credential = makeSummaryCredential();
    ASSERT_EQ(credential.size(), 43u);
    for (char c : credential) {
      // The cast is needed because isalnum is undefined for a negative char value.
      EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') << credential;
    }
    seen.insert(credential);
  }
  EXPECT_EQ(seen.size(), 64u);
}

}  // namespace
}  // namespace korvello
