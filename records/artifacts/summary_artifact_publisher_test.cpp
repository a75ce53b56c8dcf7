/*
 * Exercises a publisher that replaces a transcript file and a record file as a pair, and checks
 * that the pair ends up both old or both new when something goes wrong in between. The fixture
 * keeps the two files in a directory of their own, so a listing of that directory shows the hidden
 * files a publication leaves behind. Two file systems hook into the publisher's steps: one throws
 * at a chosen call, the other ends the process there. The crash test starts this same program
 * again as a child, lets it die, then publishes from the parent to see how the pair is recovered.
 */
#include "records/artifacts/summary_artifact_publisher.h"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <future>
#include <set>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "core/concurrency/cancellation.h"
#include "core/concurrency/task_handle.h"
#include "core/concurrency/testing/blocking_wait.h"
#include "core/file_error.h"
#include "core/file_path.h"
#include "core/posix_file.h"
#include "records/testing/artifact_step_file_system.h"
#include "records/testing/record_files_fixture.h"

namespace korvello {
namespace {

using testing::RecordFilesFixture;

// The production file system, failing the n-th call of one step on request.
class FailingFileSystem final : public testing::ArtifactStepFileSystem {
public:
  // One of the names passed to `count`. Left empty, it matches no step, so the object merely
  // counts.
  std::string failStep;
  int failOnCall = 1;
  // Counts the calls of every named step, including those that do not fail, so a test can also ask
  // how far a publication got.
  std::map<std::string, int> calls;
  // Runs after a replacement has been made, which lets a test act between the two renames.
  std::function<void()> afterReplace;
  // Steps that are not counted here but handed to this one, for a test
  // that fails restores and replaces on two counters.
  std::shared_ptr<FailingFileSystem> restores;

protected:
  void stepBegins(Step step, const FileURL& subject) override {
    // The forwarded step is not counted here. With `restores` set, `calls["restore"]` of this
    // object stays as it was and the other object's `failStep` and `failOnCall` decide.
    if (restores && step == Step::restore) return restores->stepBegins(step, subject);
    switch (step) {
      case Step::stage: count("write"); break;
      case Step::capture: count("capture"); break;
      case Step::replace: count("replace"); break;
      case Step::restore: count("restore"); break;
      // Removals are neither counted nor made to fail by this class.
      case Step::remove: break;
    }
  }
  void stepEnds(Step step, const FileURL&) override {
    if (step == Step::replace && afterReplace) afterReplace();
  }

private:
  void count(const std::string& name) {
    // The increment comes first in the condition, so a call is counted whatever step is set to
    // fail. The comparison is for equality: with `failOnCall` 1 the first call throws and the
    // second one passes, which lets the undoing that follows a failure use the same step again.
    if (++calls[name] == failOnCall && name == failStep) throw std::runtime_error("injected " + name);
  }
};

// Hidden names are included, which is the point: backups, temporary files and publication records
// begin with a dot or sit beside the pair, and the tests compare the whole set.
std::set<std::string> entries(const std::string& directory) {
  std::set<std::string> names;
  DIR* dir = ::opendir(directory.c_str());
  while (dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.insert(name);
  }
  ::closedir(dir);
  return names;
}

class SummaryArtifactPublisherTest : public ::testing::Test {
protected:
  // Both files exist with known old text before each test body runs. A test for a missing
  // destination has to delete one itself.
  SummaryArtifactPublisherTest() {
    dir_ = joinPath(files_.root(), "pub");
    createDirectories(dir_, 0700);
    document_ = joinPath(dir_, "t.md");
    record_ = joinPath(dir_, "r.md");
    RecordFilesFixture::writeFile(document_, "old transcript");
    RecordFilesFixture::writeFile(record_, "old record");
  }

  // Runs a publication to its end on the calling thread. `expected` is the text the document must
  // hold at that moment; a different text makes the publication throw.
  std::shared_ptr<SummaryArtifactPublicationToken> publish(SummaryArtifactPublisher& publisher,
                                                           const std::string& expected) {
    return testing::blockingWait([&]() -> Task<std::shared_ptr<SummaryArtifactPublicationToken>> {
      return publisher.publish("new transcript", expected, FileURL::file(document_), "new record", FileURL::file(record_));
    });
  }
  // Settles a publication through the same interface the token offers: true commits, false rolls
  // back.
  static void resolve(SummaryArtifactPublication& publication, bool commit) {
    testing::blockingWait([&]() -> Task<void> { return commit ? publication.commit() : publication.rollback(); });
  }
  std::string read(const std::string& path) { return RecordFilesFixture::readFile(path); }

  RecordFilesFixture files_;
  std::string dir_, document_, record_;
  // Declared before `publisher_`, as is `siblings_`, because members are initialised in
  // declaration order and the publisher is built from both.
  std::shared_ptr<FailingFileSystem> fileSystem_ = std::make_shared<FailingFileSystem>();
  ArtifactHiddenSiblings siblings_;
  SummaryArtifactPublisher publisher_{fileSystem_, siblings_};
};

TEST_F(SummaryArtifactPublisherTest, PublishesThenCommitsOrRollsBack) {
  for (bool commit : {true, false}) {
    SCOPED_TRACE(commit ? "commit" : "rollback");
    // The commit pass leaves the new texts behind, so the rollback pass needs the old ones written
    // again.
    RecordFilesFixture::writeFile(document_, "old transcript");
    RecordFilesFixture::writeFile(record_, "old record");
    auto token = publish(publisher_, "old transcript");
    EXPECT_EQ(read(document_), "new transcript");
    EXPECT_EQ(read(record_), "new record");
    // Five names are the two visible files, one backup for each of them and one publication
    // record.
    EXPECT_EQ(entries(dir_).size(), 5u) << "two backups and the publication record wait for the resolution";
    resolve(*token, commit);
    EXPECT_EQ(read(document_), commit ? "new transcript" : "old transcript");
    EXPECT_EQ(read(record_), commit ? "new record" : "old record");
    EXPECT_EQ(entries(dir_), (std::set<std::string>{"t.md", "r.md"}));
    // The second call asks for the opposite outcome. After a commit it would bring "old
    // transcript" back if the token still acted on it.
    resolve(*token, !commit);  // resolved once: nothing happens
    EXPECT_EQ(read(document_), commit ? "new transcript" : "old transcript");
  }
}

// With no record file beforehand there is no old text to return to, so undoing the publication has
// to delete the new file instead of leaving an empty one.
TEST_F(SummaryArtifactPublisherTest, ANewDestinationIsRemovedAgainByARollback) {
  ::unlink(record_.c_str());
  auto token = publish(publisher_, "old transcript");
  EXPECT_EQ(read(record_), "new record");
  resolve(*token, false);
  EXPECT_FALSE(pathExists(record_));
  EXPECT_EQ(entries(dir_), std::set<std::string>{"t.md"});
}

TEST_F(SummaryArtifactPublisherTest, UnexpectedContentIsRefusedByteForByte) {
  // Both texts display as the same letter, but this one is three bytes and the expected one is
  // two. A comparison that normalised Unicode would accept them as equal.
  RecordFilesFixture::writeFile(document_, "e\xcc\x81");  // e + combining acute
  try {
    publish(publisher_, "\xc3\xa9");  // precomposed é
    FAIL();
  } catch (const FileError& e) {
    EXPECT_EQ(e.errnoValue(), EEXIST);
    // The error names the document, since that is the file whose content was compared, and the
    // record file must not have been touched either.
    EXPECT_EQ(e.path(), document_);
  }
  EXPECT_EQ(read(record_), "old record");
  EXPECT_EQ(entries(dir_), (std::set<std::string>{"t.md", "r.md"}));
}

// A failure injected at each step leaves both files as they were and no
// hidden file behind, and reports the step's error.
TEST_F(SummaryArtifactPublisherTest, AFailureAtEachStepRestoresEverything) {
  struct Case {
    const char* step;
    int call;
  };
  // The number is the call of that step within one publication. "replace" 2, for example, fails
  // when the document has already been replaced, so its old text must be put back.
  for (Case c : {Case{"write", 1}, Case{"write", 2}, Case{"capture", 1}, Case{"capture", 2}, Case{"replace", 1},
                 Case{"replace", 2}}) {
    SCOPED_TRACE(std::string(c.step) + " #" + std::to_string(c.call));
    // A new object for each case starts the counts at zero. The pair is not rewritten between
    // cases because each case must itself leave the old texts in place.
    auto fileSystem = std::make_shared<FailingFileSystem>();
    fileSystem->failStep = c.step;
    fileSystem->failOnCall = c.call;
    SummaryArtifactPublisher publisher(fileSystem, siblings_);
    EXPECT_THROW(publish(publisher, "old transcript"), std::runtime_error);
    EXPECT_EQ(read(document_), "old transcript");
    EXPECT_EQ(read(record_), "old record");
    EXPECT_EQ(entries(dir_), (std::set<std::string>{"t.md", "r.md"}));
  }
}

TEST_F(SummaryArtifactPublisherTest, ACancellationBetweenTheRenamesPutsTheReplacedFileBack) {
  using Token = std::shared_ptr<SummaryArtifactPublicationToken>;
  // The callback needs the handle of a task that may already be running when `spawn` returns it.
  // Waiting on the shared future makes the callback block until the handle has been handed over,
  // however early the first replacement happens.
  std::promise<TaskHandle<Token>> handed;
  std::shared_future<TaskHandle<Token>> handle = handed.get_future().share();
  // The publication's own task is cancelled once the document is replaced.
  fileSystem_->afterReplace = [handle] { handle.get().cancel(); };
  handed.set_value(spawn(TaskPriority::medium, [&]() -> Task<Token> {
    return publisher_.publish("new transcript", "old transcript", FileURL::file(document_), "new record", FileURL::file(record_));
  }));
  EXPECT_THROW(testing::blockingWait([&] { return handle.get().value(); }), CancellationError);
  // One replacement shows that the cancellation was noticed before the second rename. Putting the
  // document back counts as "restore", so it does not disturb this number.
  EXPECT_EQ(fileSystem_->calls["replace"], 1);
  EXPECT_EQ(read(document_), "old transcript");
  EXPECT_EQ(read(record_), "old record");
  EXPECT_EQ(entries(dir_), (std::set<std::string>{"t.md", "r.md"}));
}

TEST_F(SummaryArtifactPublisherTest, AFailedRestoreKeepsItsBackupAndNamesIt) {
  // During publication: the second rename fails, then restoring the first.
  fileSystem_->failStep = "replace";
  // Two separate counters are needed here: this object fails its second replacement, while
  // `restoring` fails its first restore, `failOnCall` being 1 by default.
  fileSystem_->failOnCall = 2;
  auto restoring = std::make_shared<FailingFileSystem>();
  fileSystem_->restores = restoring;
  restoring->failStep = "restore";
  SummaryArtifactPublisher publisher(fileSystem_, siblings_);
  std::vector<std::string> kept;
  try {
    publish(publisher, "old transcript");
    FAIL();
  } catch (const SummaryArtifactPublisherError& e) {
    // The exception carries the paths out of the handler, so the checks below run on a plain
    // vector.
    kept = e.recoverableBackupURLs();
  }
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(read(kept[0]), "old transcript");
  // The three names are the document, the record file and the one backup that could not be put
  // back.
  EXPECT_EQ(entries(dir_).size(), 3u) << "only the named backup stays";

  // The next publication sweeps stale siblings, but never a named backup.
  RecordFilesFixture::writeFile(joinPath(dir_, ".r.md." + Uuid::random().uuidString() + ".tmp"), "crash");
  // Carries a well-formed identifier and so counts as a leftover of a crash. The next name has the
  // same shape without a real identifier and must survive as somebody else's file.
  RecordFilesFixture::writeFile(joinPath(dir_, ".t.md." + Uuid::random().uuidString() + ".backup"), "crash");
  RecordFilesFixture::writeFile(joinPath(dir_, ".t.md.not-a-uuid.tmp"), "foreign");
  SummaryArtifactPublisher healthy(DurableFileSystem::production(), siblings_);
  // The failed restore decides what the document holds now, so the expected text is read from the
  // file instead of being assumed.
  auto token = publish(healthy, read(document_));
  resolve(*token, true);
  EXPECT_EQ(entries(dir_), (std::set<std::string>{"t.md", "r.md", lastPathComponent(kept[0]), ".t.md.not-a-uuid.tmp"}));
}

TEST_F(SummaryArtifactPublisherTest, ARollbackWithAFailedRestoreReportsThatBackup) {
  auto token = publish(publisher_, "old transcript");
  // Taken before the resolution, so that the paths of the backups are known when the rollback
  // fails. Index 0 is the document and index 1 the record file.
  auto originals = testing::blockingWait([&] { return token->originals(); });
  ASSERT_EQ(originals.size(), 2u);
  fileSystem_->failStep = "restore";
  fileSystem_->failOnCall = 1;  // restores run last first: the record file fails
  try {
    resolve(*token, false);
    FAIL();
  } catch (const SummaryArtifactPublisherError& e) {
    EXPECT_EQ(e.recoverableBackupURLs(), std::vector<std::string>{*originals[1].backupURL});
  }
  // The failure did not stop the rollback: the second restore, that of the document, still ran and
  // used up its backup, while the record file's backup stays to be recovered by hand.
  EXPECT_EQ(read(document_), "old transcript");
  EXPECT_EQ(read(*originals[1].backupURL), "old record");
  EXPECT_FALSE(pathExists(*originals[0].backupURL));
}

// Publishes a summary of nothing but white space and then one with an unreadable transcript, to
// check both the rendering and the refusal.
TEST_F(SummaryArtifactPublisherTest, ASummaryRendersTheRecordFileFromTheSnapshot) {
  auto record = files_.makeRecord("s", "my notes", "", "the transcript");
  RecordSummaryArtifactSnapshot snapshot;
  snapshot.summaryURL = *record->summaryFilePath();
  snapshot.recordURL = *record->recordFilePath();
  snapshot.transcriptURL = *record->transcriptFilePath();
  snapshot.title = "s";
  // Built with the flag set to true, while the expected metadata below has `hasSummary` false: the
  // blank text being published decides, not the snapshot.
  snapshot.metadata = RecordMarkdownMetadata(*record, true);
  snapshot.strings = AppStrings(AppLanguage::en);  // record files are Russian whatever this says
  auto publication = testing::blockingWait([&] { return publisher_.publishSummary("  \n", snapshot); });
  resolve(*publication, true);
  EXPECT_EQ(read(record->summaryFilePath()->fileSystemPath()), "  \n");
  RecordMarkdownMetadata expected = snapshot.metadata;
  expected.hasSummary = false;
  EXPECT_EQ(read(record->recordFilePath()->fileSystemPath()), expected.frontMatter("s", "  \n", "", "the transcript"));
  EXPECT_NE(read(record->recordFilePath()->fileSystemPath()).find("## Заметки"), std::string::npos);

  // The byte 0xff occurs nowhere in valid UTF-8, so the transcript cannot be read as text and the
  // publication must stop before the record file changes.
  RecordFilesFixture::writeFile(record->transcriptFilePath()->fileSystemPath(), "\xff");
  std::string before = read(record->recordFilePath()->fileSystemPath());
  EXPECT_THROW(testing::blockingWait([&] { return publisher_.publishSummary("text", snapshot); }), FileError);
  EXPECT_EQ(read(record->recordFilePath()->fileSystemPath()), before);
}

// A crash at each step of a publication and its resolution, by a child
// process that dies there; the next publication finds one consistent pair.
// The child runs the disabled test below in a fresh copy of this program.
constexpr const char* kCrashDirectory = "KORVELLO_TEST_PUBLICATION_CRASH_DIRECTORY";
constexpr const char* kCrashPoint = "KORVELLO_TEST_PUBLICATION_CRASH_POINT";
// Differs from the 0 and 1 that a GoogleTest program returns, so the parent can tell a death at
// the requested point from a child that ran to its end.
constexpr int kCrashed = 42;

// The production file system that ends the process at the n-th call of a step.
class CrashingFileSystem final : public testing::ArtifactStepFileSystem {
public:
  std::string crashStep;
  int crashOnCall = 1;
  // While false, steps are neither counted nor fatal. This lets the child publish normally and
  // start counting at the commit or rollback.
  bool armed = true;

protected:
  void stepBegins(Step step, const FileURL&) override {
    switch (step) {
      case Step::replace: count("replace"); break;
      case Step::remove: count("remove"); break;
      case Step::restore: count("restore"); break;
      case Step::stage:
      case Step::capture: break;
    }
  }

private:
  void count(const std::string& name) {
    // The order of the conditions matters: `calls_` grows for the chosen step alone, and while
    // armed. `_exit` runs no destructors or exit handlers, so the files stay as they were at that
    // instant.
    if (armed && name == crashStep && ++calls_ == crashOnCall) ::_exit(kCrashed);
  }
  int calls_ = 0;
};

// The `DISABLED_` prefix keeps this out of normal runs; the parent asks for it by name. Without
// both environment variables it fails at once.
TEST(SummaryArtifactPublisherCrash, DISABLED_ChildPublishesUntilItDies) {
  const char* directory = std::getenv(kCrashDirectory);
  const char* point = std::getenv(kCrashPoint);
  ASSERT_TRUE(directory && point);
  const std::string crash = point;
  auto fileSystem = std::make_shared<CrashingFileSystem>();
  // "<when> <step> <call>": while publishing, after it, in a commit or in a rollback.
  std::istringstream words(crash);
  std::string when;
  // "rollback restore 2" gives `when` "rollback", step "restore" and call 2. In "published - 0"
  // the step matches no counted name, and the exit after the publication ends the child.
  words >> when >> fileSystem->crashStep >> fileSystem->crashOnCall;
  fileSystem->armed = when == "publish";
  ArtifactHiddenSiblings siblings;
  SummaryArtifactPublisher publisher(fileSystem, siblings);
  auto token = testing::blockingWait([&]() -> Task<std::shared_ptr<SummaryArtifactPublicationToken>> {
    return publisher.publish("new transcript", "old transcript", FileURL::file(joinPath(directory, "t.md")),
                             "new record", FileURL::file(joinPath(directory, "r.md")));
  });
  if (when == "published") ::_exit(kCrashed);
  fileSystem->armed = true;
  // If the chosen call is never reached, the child finishes with the test program's ordinary exit
  // code and the parent's check reports it.
  testing::blockingWait([&]() -> Task<void> { return when == "commit" ? token->commit() : token->rollback(); });
}

TEST_F(SummaryArtifactPublisherTest, ACrashAnywhereLeavesAPairTheNextPublicationMakesWhole) {
  struct Case {
    const char* crash;
    const char* document;  // the pair after recovery: both old or both new
    const char* record;
  };
  const Case cases[] = {
      {"publish replace 1", "old transcript", "old record"},
      {"publish replace 2", "old transcript", "old record"},  // one file new, one old
      {"published - 0", "new transcript", "new record"},       // whole, never resolved: the caller may have saved
      {"rollback restore 1", "new transcript", "new record"},  // the rollback had not touched the pair yet
      {"rollback restore 2", "old transcript", "old record"},  // the record file already restored
      {"commit remove 1", "new transcript", "new record"},     // committed: the backups are leftovers
      {"commit remove 2", "new transcript", "new record"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.crash);
    RecordFilesFixture::writeFile(document_, "old transcript");
    RecordFilesFixture::writeFile(record_, "old record");

    // The child gets a copy of this environment plus the two variables. The vectors hold bare
    // pointers, so the strings behind them have to live until `posix_spawn` has returned.
    pid_t child = 0;
    std::string directoryVariable = std::string(kCrashDirectory) + "=" + dir_;
    std::string pointVariable = std::string(kCrashPoint) + "=" + c.crash;
    std::vector<char*> environment;
    for (char** variable = environ; *variable != nullptr; ++variable) environment.push_back(*variable);
    environment.push_back(directoryVariable.data());
    environment.push_back(pointVariable.data());
    environment.push_back(nullptr);
    // On Linux this link leads to the running executable, so the child is the same build wherever
    // the program lies.
    std::string program = "/proc/self/exe";
    std::string filter = "--gtest_filter=SummaryArtifactPublisherCrash.DISABLED_ChildPublishesUntilItDies";
    std::string disabled = "--gtest_also_run_disabled_tests";
    char* arguments[] = {program.data(), filter.data(), disabled.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Hides the child's own test report, which would otherwise be mixed into the parent's output.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    ASSERT_EQ(::posix_spawn(&child, program.c_str(), &actions, nullptr, arguments, environment.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // `WEXITSTATUS` has a meaning only after a normal exit, hence the order. A child killed by a
    // signal fails here too.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == kCrashed) << "the child did not die where asked";

    // A publication whose expected text matches neither file writes nothing,
    // but the interrupted one is settled first.
    SummaryArtifactPublisher next(DurableFileSystem::production(), siblings_);
    EXPECT_THROW(publish(next, "what the editor loaded"), FileError);
    EXPECT_EQ(read(document_), c.document);
    EXPECT_EQ(read(record_), c.record);
    // Backups and temporary files may still lie here after a refused publication, but a
    // publication record may not, since that would mean the interrupted one is still open.
    std::set<std::string> leftovers = entries(dir_);
    leftovers.erase("t.md");
    leftovers.erase("r.md");
    EXPECT_TRUE(std::none_of(leftovers.begin(), leftovers.end(),
                             [](const std::string& name) { return name.ends_with(".publication"); }));
    // The next publication proper removes whatever hidden file is left.
    auto token = publish(next, c.document);
    // The commit removes this publication's own backups, so the listing below shows whether the
    // child's leftovers are gone as well.
    resolve(*token, true);
    EXPECT_EQ(entries(dir_), (std::set<std::string>{"t.md", "r.md"}));
  }
}

}  // namespace
}  // namespace korvello
