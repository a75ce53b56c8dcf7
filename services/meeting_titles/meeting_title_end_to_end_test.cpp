// A record whose transcription completed, titled through the real record
// directory coordinator by a title service on loopback.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/concurrency/main_actor.h"
#include "core/file_system.h"
#include "core/json.h"
#include "core/testing/capturing_log_sink.h"
#include "platform/http/testing/loopback_https_server.h"
#include "platform/store/model_context.h"
#include "records/testing/temporary_record_library.h"
#include "services/meeting_titles/meeting_title_client.h"
#include "services/meeting_titles/meeting_title_coordinator.h"
#include "services/meeting_titles/record_directory_title_operations.h"
#include "services/meeting_titles/testing/fake_meeting_title_ports.h"
#include "services/summaries/summary_access_controller.h"

namespace korvello {
namespace {

using testing::LoopbackHttpsServer;

// Provides the credential that the fixture's server demands; with another one the server answers
// 401 and the record keeps its title.
class SessionAccess final : public SummaryAccessProviding {
public:
  Task<std::string> ensureSession() override { co_return "session-credential"; }
  Task<void> refreshSnapshot() override { co_return; }
  // With nothing stored, the credential the server sees has to come from `ensureSession`.
  std::optional<std::string> storedCredential() override { return std::nullopt; }
};

// Every path below the data root, directories included, sorted.
std::vector<std::string> treeOf(const std::string& root) {
  std::vector<std::string> found;
  // Directories still to be read. The root starts the walk but is not itself part of the result.
  std::vector<std::string> pending{root};
  while (!pending.empty()) {
    std::string directory = pending.back();
    pending.pop_back();
    for (const std::string& name : directoryEntryNames(directory)) {
      std::string path = joinPath(directory, name);
      found.push_back(path);
      // `lstat` does not follow links, so a link to a directory is listed but not entered. The
      // walk thus stays below the root and cannot run in circles.
      auto status = lstatPath(path);
      if (status && S_ISDIR(status->st_mode)) pending.push_back(path);
    }
  }
  // The order of the walk depends on the stack and on the file system; sorting makes two snapshots
  // comparable.
  std::sort(found.begin(), found.end());
  return found;
}

class MeetingTitleEndToEndTest : public ::testing::Test {
protected:
  TestMainLoop loop_;
  testing::TemporaryRecordLibrary library_;
  // Declared before the server, which takes its path on construction, and so destroyed after it.
  PrivateScratchDirectory serverDirectory_ = PrivateScratchDirectory::create("title-service");
  LoopbackHttpsServer server_{serverDirectory_.path()};
  SessionAccess access_;
  std::string answeredTitle_ = "Quarterly Budget Review";
  // The title operations hold the directory weakly, so this pointer keeps it alive for the test.
  // Without an owner a claim would answer nothing and no title would be asked for.
  std::shared_ptr<RecordTitleOperations> directories_ = library_.makeDirectory().titles;
  std::shared_ptr<MeetingTitleClient> client_;
  std::shared_ptr<MeetingTitleCoordinator> titles_;

  void SetUp() override {
    // The title is read at each request, so a test may set `answeredTitle_` after `SetUp` has run.
    server_.handle("POST", "/v1/meeting-titles", [this](const LoopbackHttpsServer::Request& request) {
      if (request.header("Authorization") != "Bearer session-credential") return LoopbackHttpsServer::Response{.status = 401};
      Json body;
      body["title"] = answeredTitle_;
      return LoopbackHttpsServer::Response{.body = dumpCompact(body)};
    });
    std::string origin = server_.url("");
    // The server's own certificate serves as the CA file, so the client can verify the loopback
    // connection.
    client_ = std::make_shared<MeetingTitleClient>(SummaryServerConfiguration{origin}, access_,
                                                   MeetingTitleClientOptions{.caFile = server_.certificatePath()});
    titles_ = std::make_shared<MeetingTitleCoordinator>(std::make_shared<RecordDirectoryTitleOperations>(directories_),
                                                        std::make_shared<testing::FakeMeetingTitleSetting>(), client_);
  }

  std::shared_ptr<Record> completedRecord() {
    std::shared_ptr<Record> record = library_.makeRecord("Meeting");
    record->setMeetingTitleStateRawValue("eligible");
    record->setPostRecordingStatusRawValue("completed");
    library_.context().save();
    // The real directory reads the transcript from the record's own file, so the text has to be
    // there before the record is offered.
    testing::TemporaryRecordLibrary::writeFile(record->transcriptFilePath()->fileSystemPath(),
                                               "We planned the quarterly budget.");
    return record;
  }

  void complete(const std::shared_ptr<Record>& record) {
    titles_->handleCompletedRecord(record);
    // The time limit keeps a stuck task from hanging the run. A failed `ASSERT_TRUE` leaves only
    // this helper, not the test that called it.
    ASSERT_TRUE(loop_.runUntil([&] { return titles_->tasks().empty(); }, std::chrono::seconds(30)));
    loop_.runUntilIdle();
  }
};

TEST_F(MeetingTitleEndToEndTest, TheServicesTitleRenamesTheRecordDirectoryAndFiles) {
  auto record = completedRecord();
  // Taken before the title arrives, because the rename moves the directory and the record then
  // answers the new path.
  std::string before = testing::TemporaryRecordLibrary::recordDirectory(*record);
  complete(record);
  EXPECT_EQ(record->title(), "Quarterly Budget Review");
  EXPECT_EQ(record->meetingTitleStateRawValue(), "attempted");
  std::string after = testing::TemporaryRecordLibrary::recordDirectory(*record);
  EXPECT_EQ(lastPathComponent(after), "2025-03-05-Quarterly Budget Review");
  EXPECT_FALSE(pathExists(before));
  std::vector<std::string> files = directoryEntryNames(after);
  // Guards the loop below, which would pass without checking anything if the directory were empty.
  EXPECT_GE(files.size(), 5u);
  for (const std::string& name : files) {
    EXPECT_TRUE(name.starts_with("2025-03-05-Quarterly Budget Review-")) << name;
  }
  ASSERT_EQ(server_.requests().size(), 1u);
  Json sent = parseJson(server_.requests()[0].body);
  EXPECT_EQ(sent["transcript"], "We planned the quarterly budget.");
}

TEST_F(MeetingTitleEndToEndTest, ATitleThatNamesAPathChangesNothing) {
  testing::CapturingLogSink log;
  setMinimumLogLevel(LogLevel::debug);
  // The server delivers this title as a normal answer, so the refusal has to come from the
  // client's side. Used as part of a directory name, its separators and parent steps would lead
  // out of the record's place.
  answeredTitle_ = "../../x y z";
  auto record = completedRecord();
  std::string directory = testing::TemporaryRecordLibrary::recordDirectory(*record);
  std::vector<std::string> before = treeOf(library_.root());
  complete(record);
  setMinimumLogLevel(LogLevel::info);
  EXPECT_EQ(record->title(), "Meeting");
  // A refused title uses up the attempt just as a failed request does.
  EXPECT_EQ(record->meetingTitleStateRawValue(), "attempted");
  EXPECT_EQ(testing::TemporaryRecordLibrary::recordDirectory(*record), directory);
  std::vector<std::string> after = treeOf(library_.root());
  // Only the directory coordinator's own bookkeeping may differ, and only
  // inside "records".
  for (const std::string& path : after) {
    if (std::find(before.begin(), before.end(), path) != before.end()) continue;
    // The added slash makes this a test for being inside the directory: a sibling such as
    // "records-old" shares the bare prefix but does not pass.
    EXPECT_TRUE(path.starts_with(library_.recordsDirectory() + "/")) << path;
  }
  // The reverse direction: nothing that existed before may have been moved or removed.
  for (const std::string& path : before) {
    EXPECT_TRUE(pathExists(path)) << path;
  }
  int lines = 0;
  for (const auto& line : log.lines()) {
    if (line.message == "Automatic meeting title was unavailable" && line.level == LogLevel::debug) ++lines;
  }
  EXPECT_EQ(lines, 1);
}

}  // namespace
}  // namespace korvello
