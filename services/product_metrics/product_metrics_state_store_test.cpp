/*
 * Checks the state store against real files in a scratch directory and against an in-memory file
 * system that can lose power. The fixture plants raw bytes beside the store, runs `update` or
 * `load`, then compares the file's bytes or the decoded state. An update with an empty change
 * serves as a decode and encode of the whole file. The last two tests interrupt an update at
 * successive points, first by ending a child process and then by cutting power, and accept only
 * the old or the new state.
 */
#include "services/product_metrics/product_metrics_state_store.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

#include "core/durable_write.h"
#include "core/file_io.h"
#include "core/file_system.h"
#include "core/json.h"
#include "core/posix_file.h"
#include "core/scratch_files.h"
#include "core/sha256.h"
#include "core/testing/memory_durable_file_system.h"

namespace korvello {
namespace {

using State = ProductMetricsStateStore::State;

// The hex letters are uppercase because the byte comparisons need the same form that `uuidString`
// writes back.
const std::string kNative = "11111111-2222-4333-8444-555555555555";
const std::string kEvent = "AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE";
const std::string kRecord = "01234567-89AB-4CDE-8F01-23456789ABCD";
const std::string kAttempt = "99999999-8888-4777-8666-555555555555";

std::string eventJson(std::string_view kind = "transcript_saved") {
  return R"({"app_build":42,"app_version":"1.2.0","data":{"audio_duration_ms":1500,"record_id":")" + kRecord +
         R"("},"event_id":")" + kEvent + R"(","kind":")" + std::string(kind) + R"(","native_id":")" + kNative +
         R"(","occurred_at":"2026-01-02T03:04:05.006Z"})";
}

// A valid file with every field present, written as the store writes it.
std::string fullFile() {
  // The keys stand in sorted order without spaces, since the round trip compares bytes. The half
  // second in 789012345.5 is exact in a double, so adding and subtracting the reference offset
  // does not round it.
  return R"({"activated":true,"nativeID":")" + kNative +
         R"(","nextAttemptAt":789012345.5,"pendingUpdate":{"attemptID":")" + kAttempt +
         R"(","downloadedAt":"2026-01-02T03:04:05.006Z","downloadedEventID":")" + kEvent +
         R"(","fromBuild":41,"targetBuild":42},"queue":[)" + eventJson() + R"(],"savedRecordIDs":[")" + kRecord +
         R"("],"schemaVersion":1,"summarySaved":false})";
}

class ProductMetricsStateStoreTest : public ::testing::Test {
protected:
  // Declared first because members are initialized in order, and `path_` and then `store_` are
  // built from it.
  PrivateScratchDirectory dir_ = PrivateScratchDirectory::create("metrics-state");
  std::string path_ = joinPath(dir_.path(), "product-metrics-v1.json");
  ProductMetricsStateStore store_{
      path_, [](std::string_view bytes, const std::string& to) { writeDataAtomically(bytes, to); }};

  // Goes around the store, so a test can plant bytes that the store itself would never write.
  void write(const std::string& bytes) { writeDataAtomically(bytes, path_); }
  std::string read() { return readFileContents(path_); }
};

TEST_F(ProductMetricsStateStoreTest, FirstUpdateCreatesAFreshFileAndLoadsNeverWrite) {
  State first = store_.load();
  State second = store_.load();
  EXPECT_NE(first.nativeID, second.nativeID);
  EXPECT_FALSE(pathExists(path_));

  // Even an empty change writes the file, which is what makes the random identity permanent.
  store_.update([](State&) {});
  State created = store_.load();
  EXPECT_EQ(read(), R"({"activated":false,"nativeID":")" + created.nativeID.uuidString() +
                        R"(","queue":[],"savedRecordIDs":[],"schemaVersion":1,"summarySaved":false})");
  // The identity is fixed from now on.
  EXPECT_EQ(store_.load().nativeID, created.nativeID);
}

TEST_F(ProductMetricsStateStoreTest, FullStateRoundTripsToTheSameBytes) {
  write(fullFile());
  State state = store_.load();
  EXPECT_TRUE(state.activated);
  ASSERT_EQ(state.queue.size(), 1u);
  EXPECT_EQ(state.queue[0].data.audioDurationMs, 1500);
  ASSERT_TRUE(state.nextAttemptAt);
  EXPECT_DOUBLE_EQ(secondsSinceReferenceDate(*state.nextAttemptAt), 789012345.5);
  ASSERT_TRUE(state.pendingUpdate);
  EXPECT_EQ(state.pendingUpdate->targetBuild, 42);
  // Sends every field through `decode` and `encode`, so a member lost or reformatted on either
  // side shows up as a byte difference.
  store_.update([](State&) {});
  EXPECT_EQ(read(), fullFile());
}

TEST_F(ProductMetricsStateStoreTest, OptionalKeysMayBeMissingOrNullAndUnknownKeysGo) {
  std::string minimal = R"({"activated":false,"nativeID":")" + kNative +
                        R"(","queue":[],"savedRecordIDs":[],"schemaVersion":1,"summarySaved":false})";
  // Holds the same values as `minimal`, but with reversed keys, explicit nulls and an unknown
  // member. One update must bring it to the same bytes as `minimal`.
  std::string withExtras = R"({"zeta":1,"summarySaved":false,"schemaVersion":1,"savedRecordIDs":[],"queue":[],)"
                           R"("pendingUpdate":null,"nextAttemptAt":null,"nativeID":")" +
                           kNative + R"(","activated":false})";
  for (const std::string& file : {minimal, withExtras}) {
    write(file);
    State state = store_.load();
    EXPECT_FALSE(state.nextAttemptAt);
    EXPECT_FALSE(state.pendingUpdate);
    store_.update([](State&) {});
    EXPECT_EQ(read(), minimal);
  }
}

// Files the store must refuse and leave exactly as they are.
TEST_F(ProductMetricsStateStoreTest, RefusedFilesKeepTheirBytes) {
  std::string full = fullFile();
  auto without = [&](std::string_view key) {
    Json object = parseJson(full);
    object.erase(std::string(key));
    return dumpCompact(object);
  };
  // Replaces the first match only. The text must occur in the file, since `replace` throws
  // `std::out_of_range` when `find` returns no position.
  auto replacing = [&](std::string from, std::string to) {
    std::string text = full;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  struct Case {
    const char* name;
    std::string bytes;
    bool schema;
  };
  // The record ID occurs twice in the full file: in the event, followed by a quote and a brace,
  // and in `savedRecordIDs`, followed by a quote and a bracket. Including the bracket in the "bad
  // UUID" search picks the second one.
  const std::vector<Case> cases = {
      {"schema 2", replacing(R"("schemaVersion":1)", R"("schemaVersion":2)"), true},
      {"no queue", without("queue"), false},
      {"no nativeID", without("nativeID"), false},
      {"flag as text", replacing(R"("activated":true)", R"("activated":"yes")"), false},
      {"unknown kind", replacing("transcript_saved", "app_opened"), false},
      {"bad UUID", replacing(kRecord + "\"]", "not-a-uuid\"]"), false},
      {"not JSON", full.substr(0, full.size() / 2), false},
      {"empty", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write(c.bytes);
    const std::string digest = sha256Hex(c.bytes);
    if (c.schema) {
      EXPECT_THROW(store_.update([](State&) {}), ProductMetricsStateStore::StateError);
      EXPECT_THROW(store_.load(), ProductMetricsStateStore::StateError);
    } else {
      EXPECT_THROW(store_.update([](State&) {}), JsonError);
      EXPECT_THROW(store_.load(), JsonError);
    }
    // Compared after both calls, so neither the refused update nor the refused load may have
    // touched the file.
    EXPECT_EQ(sha256Hex(read()), digest);
  }
}

TEST_F(ProductMetricsStateStoreTest, AFailingChangeWritesNothing) {
  write(fullFile());
  // The flag is altered before the throw to show that a half-made change lives only in the
  // in-memory copy and is dropped with it.
  EXPECT_THROW(store_.update([](State& state) {
    state.activated = false;
    throw std::runtime_error("no");
  }),
               std::runtime_error);
  EXPECT_EQ(read(), fullFile());
}

TEST_F(ProductMetricsStateStoreTest, AMissingParentDirectoryIsCreated) {
  // Two levels, `a` and `a/b`, are missing, so the store has to create the whole chain before its
  // writer can place the file.
  std::string nested = joinPath(dir_.path(), "a/b/product-metrics-v1.json");
  ProductMetricsStateStore store(nested, [](std::string_view bytes, const std::string& to) { writeDataAtomically(bytes, to); });
  store.update([](State& state) { state.activated = true; });
  EXPECT_TRUE(store.load().activated);
}

TEST_F(ProductMetricsStateStoreTest, ADownloadIsCountedOncePerPairOfBuilds) {
  Date moment = dateFromSecondsSince1970(1'767'323'045.0);  // 2026-01-02T03:04:05Z
  store_.update([&](State& state) { state.recordUpdateDownloaded(41, 42, "1.2.0", moment); });
  store_.update([&](State& state) { state.recordUpdateDownloaded(41, 42, "1.2.0", moment); });
  State once = store_.load();
  ASSERT_EQ(once.queue.size(), 1u);
  const ProductMetricsEvent& event = once.queue[0];
  EXPECT_EQ(event.kind, ProductMetricsEvent::Kind::updateDownloaded);
  // The event carries the build that did the downloading, 41, and not the target 42.
  EXPECT_EQ(event.appBuild, 41);
  EXPECT_EQ(event.occurredAt, "2026-01-02T03:04:05.000Z");
  ASSERT_TRUE(once.pendingUpdate);
  EXPECT_EQ(once.pendingUpdate->downloadedAt, event.occurredAt);
  EXPECT_EQ(once.pendingUpdate->downloadedEventID, event.eventID);
  EXPECT_EQ(once.pendingUpdate->attemptID, event.data.attemptID);
  EXPECT_EQ(event.data.fromBuild, 41);
  EXPECT_EQ(event.data.targetBuild, 42);

  // The same starting build with a new target is another pair, so a second event is queued and the
  // pending update moves to a new attempt.
  store_.update([&](State& state) { state.recordUpdateDownloaded(41, 43, "1.2.0", moment); });
  State twice = store_.load();
  ASSERT_EQ(twice.queue.size(), 2u);
  EXPECT_EQ(twice.pendingUpdate->targetBuild, 43);
  EXPECT_EQ(twice.pendingUpdate->attemptID, twice.queue[1].data.attemptID);
  EXPECT_NE(twice.pendingUpdate->attemptID, once.pendingUpdate->attemptID);
}

// A process that dies at any step of an update leaves the old file or the
// new one, never a torn one. The writer takes the production write's steps
// one by one so the child can end between any two of them.
TEST_F(ProductMetricsStateStoreTest, AnUpdateKilledAtAnyStepLeavesTheOldOrTheNewFile) {
  write(fullFile());
  const std::string before = read();
  for (int step = 0; step <= 4; ++step) {
    SCOPED_TRACE(step);
    // A round that ends after the rename leaves the new file, so each round first puts the old one
    // back.
    write(before);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      auto exitAt = [step](int here) {
        // `_exit` runs no destructors or exit handlers, so the child leaves the fixture objects it
        // inherited from the parent alone.
        if (here == step) _exit(0);
      };
      ProductMetricsStateStore store(path_, [&](std::string_view bytes, const std::string& destination) {
        exitAt(1);
        std::string temporary = writeTemporarySibling(bytes, destination);
        exitAt(2);
        renameItemPOSIX(temporary, destination);
        exitAt(3);
        fsyncPath(parentPath(destination));
      });
      store.update([&](State& state) {
        exitAt(0);
        state.summarySaved = true;
      });
      exitAt(4);
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    std::string after = read();
    State state = store_.load();
    // Steps 0 to 2 end inside the change, before the temporary file and before the rename, so the
    // old bytes must remain. Steps 3 and 4 come after the rename, which the parent sees even
    // without the directory sync, because only the process died and not the system.
    if (step <= 2) {
      EXPECT_EQ(after, before);
      EXPECT_FALSE(state.summarySaved);
    } else {
      EXPECT_TRUE(state.summarySaved);
      EXPECT_EQ(state.queue, State::decode(before).queue);
    }
  }
}

// A power cut at any call of an update, through the file system the store is
// given, leaves the old state or the new one; once the update returned, the
// new one. Both with a file there before and with none yet.
TEST(ProductMetricsStateStorePowerCutTest, ACutAtAnyCallLeavesTheOldOrTheNewState) {
  const FileURL directory = FileURL::directory("/data");
  const FileURL file = directory.appending(ProductMetricsStateStore::kFileName, false);
  for (const bool hadFile : {true, false}) {
    SCOPED_TRACE(hadFile);
    // Builds a new file system for each run, so no cut inherits the effects of another. Without a
    // cut the update runs to its end, and the returned call count sets the range of cuts to try.
    auto run = [&](std::optional<std::size_t> cut) {
      auto fileSystem = std::make_shared<testing::MemoryDurableFileSystem>();
      fileSystem->createDirectories(directory);
      if (hadFile) {
        fileSystem->writeFile(file, fullFile());
        fileSystem->synchronizeFile(file);
      }
      // The starting point has to be durable itself: the file's bytes, its entry in the directory
      // and the directory's entry in the root. Otherwise a cut could take away the old state and
      // the comparison below would mean nothing.
      fileSystem->synchronizeDirectory(directory);
      fileSystem->synchronizeDirectory(FileURL::directory("/"));
      ProductMetricsStateStore store(
          file.fileSystemPath(),
          [fileSystem](std::string_view bytes, const std::string& to) {
            // The writer uses the same file system as the store, so cuts can fall in the read, the
            // directory creation or the write.
            writeDataAtomically(*fileSystem, bytes, FileURL::file(to));
          },
          fileSystem);
      const auto [returned, updateCalls] = testing::runToPowerCut(
          *fileSystem, cut, [&] { store.update([](State& state) { state.summarySaved = true; }); });
      const State old = State::decode(fullFile());
      State updated = old;
      updated.summarySaved = true;
      State after = store.load();
      // An update that returned must have kept its change. One that was cut off may show either
      // state, so `summarySaved` decides which comparison applies.
      if (returned || after.summarySaved) {
        EXPECT_TRUE(after.summarySaved);
        // Without an earlier file the identity is random, so there is no expected state to compare
        // in full.
        if (hadFile) EXPECT_EQ(after, updated);
      } else if (hadFile) {
        EXPECT_EQ(after, old);
      } else {
        // `load` reports a fresh state for a missing file, so this looks at the file system
        // directly to make sure that no partial file is there.
        EXPECT_FALSE(fileSystem->contents(file).has_value());
      }
      return updateCalls;
    };
    const std::size_t calls = run(std::nullopt);
    // Keeps the loop below from passing with hardly any cuts tried, as it would if the update's
    // calls were not being counted.
    ASSERT_GT(calls, 3u);
    // The bound is inclusive: with a count of 10, cuts 0 through 10 are tried.
    for (std::size_t cut = 0; cut <= calls; ++cut) {
      SCOPED_TRACE(cut);
      run(cut);
    }
  }
}

}  // namespace
}  // namespace korvello
