/*
 * Checks the quit decision from request to reply, using a scripted draft, fake update hooks and a
 * real termination storage. The fixture runs each request on a test main loop, collects the
 * replies in a vector and then compares them with the storage's terminating flag, the flush counts
 * and the recovery file. The delegate refers to the storage, so a test that replaces the storage
 * must release the delegate first. The dirty rule is tested apart from the fixture because it is
 * static and needs no loop.
 */
#include "app/root/app_delegate.h"

#include <gtest/gtest.h>

#include "app/startup/app_termination_storage.h"
#include "app/startup/testing/fake_termination_update_hooks.h"
#include "core/concurrency/main_actor.h"
#include "core/concurrency/run_blocking.h"
#include "core/concurrency/task_handle.h"
#include "core/concurrency/testing/event.h"
#include "core/json.h"
#include "core/posix_file.h"
#include "records/testing/fake_recording_termination_stop.h"

namespace korvello {
namespace {

using Storage = AppTerminationStorage;
using Answer = AppDelegate::TerminationAnswer;

// A draft in memory whose public fields script its behaviour: writing makes it dirty whatever its
// texts say, flushSucceeds decides the outcome of a flush, and flushes counts the attempts.
class FakeDraft final : public AppDelegate::TranscriptDraft {
public:
  FakeDraft(std::string header, std::string persisted, std::string body)
      : header_(std::move(header)), persisted_(std::move(persisted)), body_(std::move(body)) {}

  bool isWriting() const override { return writing; }
  const std::string& persisted() const override { return persisted_; }
  const std::string& header() const override { return header_; }
  const std::string& body() const override { return body_; }
  Task<bool> flush() override {
    ++flushes;
    // A successful flush makes the saved text equal header plus body, so the next isDirty call
    // finds the draft clean. A failed one leaves the old text, and a draft with edits stays dirty.
    if (flushSucceeds) persisted_ = header_ + body_;
    writing = false;
    co_return flushSucceeds;
  }

  bool writing = false;
  bool flushSucceeds = true;
  int flushes = 0;

private:
  std::string header_;
  std::string persisted_;
  std::string body_;
};

class AppDelegateTest : public ::testing::Test {
protected:
  void TearDown() override {
    // Released before the loop drains, so a deferred task that has not started yet finds no
    // delegate and ends without a reply.
    delegate_.reset();
    loop_.runUntilIdle();
  }

  AppDelegate& makeDelegate(AppLaunchMode mode = AppLaunchMode::production) {
    // The callback appends and does not overwrite, so a second reply to the same quit would show
    // up as an extra entry.
    delegate_ = AppDelegate::create(mode, FileURL::directory(dataRoot_), *storage_,
                                    [this](bool terminate) { replies_.push_back(terminate); });
    return *delegate_;
  }

  // Asks on the main actor, as the shell does.
  Answer ask() {
    std::optional<Answer> answer;
    auto handle = spawn(TaskPriority::medium, MainActor::executor(), [&]() -> Task<void> {
      answer = delegate_->applicationShouldTerminate();
      co_return;
    });
    // The task writes to a local by reference, so the loop has to run until the answer is there.
    // If it never comes, the failure is recorded here and the fallback value lets the test go on.
    EXPECT_TRUE(loop_.runUntil([&] { return answer.has_value(); }));
    return answer.value_or(Answer::now);
  }

  // A reply left over from an earlier quit would satisfy this at once, so tests that ask for
  // several replies clear replies_ in between.
  bool awaitReply() {
    return loop_.runUntil([&] { return !replies_.empty(); });
  }

  std::string recoveryPath() const { return joinPath(dataRoot_, "pending_duration_recovery.json"); }

  TestMainLoop loop_;
  // Declared before delegate_, so it is destroyed after it, as the delegate's reference requires.
  std::shared_ptr<Storage> storage_ = Storage::make();
  PrivateScratchDirectory dir_ = PrivateScratchDirectory::create("korvello-delegate-test");
  std::string dataRoot_ = joinPath(dir_.path(), "Korvello");
  std::shared_ptr<AppDelegate> delegate_;
  std::vector<bool> replies_;
};

TEST_F(AppDelegateTest, ATestHostEndsAtOnceAndClosingTheLastWindowNeverEnds) {
  AppDelegate& delegate = makeDelegate(AppLaunchMode::hostedTests);
  EXPECT_EQ(AppDelegate::shared(), &delegate);
  EXPECT_FALSE(delegate.applicationShouldTerminateAfterLastWindowClosed());
  // The hosted mode returns before drafts or storage are looked at, which is why the terminating
  // flag stays false below.
  EXPECT_EQ(ask(), Answer::now);
  EXPECT_FALSE(storage_->isTerminating());
  delegate_.reset();
  EXPECT_EQ(AppDelegate::shared(), nullptr);
}

TEST_F(AppDelegateTest, NothingPendingEndsAtOnceWithoutARecoveryFile) {
  makeDelegate();
  EXPECT_EQ(ask(), Answer::now);
  EXPECT_TRUE(storage_->isTerminating());
  EXPECT_FALSE(pathExists(recoveryPath()));
  // An immediate answer must not be followed by a callback as well.
  EXPECT_TRUE(replies_.empty());
}

TEST_F(AppDelegateTest, ARecordingAndACleanupAreSettledBeforeTheOneReply) {
  AppDelegate& delegate = makeDelegate();
  const Uuid recordID = *Uuid::parse("0F5C2A1E-3B7D-4E8F-9A6B-1C2D3E4F5A6B");
  std::vector<std::string> events;
  testing::Event releaseCleanup;
  std::optional<Storage::RecordingCleanupToken> recording;
  std::optional<Storage::CleanupToken> cleanup;
  // The scripted stop reports 42.5 as the recording's duration, the value expected in the recovery
  // file at the end.
  auto stop = std::make_shared<testing::ScriptedRecordingTerminationStop>([&](Uuid) -> Task<std::optional<double>> {
    events.push_back("recording stopped");
    co_return 42.5;
  });
  auto setUp = spawn(TaskPriority::medium, MainActor::executor(), [&]() -> Task<void> {
    recording = storage_->beginRecording(recordID, stop);
    // Together with the recording, this cleanup makes hasPendingTerminationWork true, so the quit
    // takes the path through terminationWithPendingWork.
    cleanup = storage_->registerCleanup(Storage::CleanupToken::Kind::documentSync, [&]() -> Task<void> {
      // Held until the test lets it go, so the answer stays pending.
      co_await runBlocking([&] { releaseCleanup.wait(); });
      events.push_back("documents written");
    });
    co_return;
  });
  ASSERT_TRUE(loop_.runUntil([&] { return recording && cleanup; }));

  EXPECT_EQ(ask(), Answer::later);
  EXPECT_TRUE(delegate.terminationReplyPending());
  // A second request while the answer is on its way changes nothing.
  EXPECT_EQ(ask(), Answer::later);
  EXPECT_TRUE(replies_.empty());
  EXPECT_FALSE(pathExists(recoveryPath())) << "written after the cleanups";

  releaseCleanup.set();
  ASSERT_TRUE(awaitReply());
  // Draining the loop gives a wrongly sent second reply the chance to arrive before the count is
  // checked.
  loop_.runUntilIdle();
  EXPECT_EQ(replies_, std::vector<bool>{true}) << "exactly one reply";
  EXPECT_FALSE(delegate.terminationReplyPending());
  EXPECT_EQ(events, (std::vector<std::string>{"recording stopped", "documents written"}));
  Json recovery = parseJson(readFileContents(recoveryPath()));
  EXPECT_EQ(recovery["recordID"], recordID.uuidString());
  EXPECT_EQ(recovery["duration"], 42.5);
}

TEST_F(AppDelegateTest, DirtyDraftsAreFlushedOneAtATimeBeforeTheProcessEnds) {
  AppDelegate& delegate = makeDelegate();
  auto clean = std::make_shared<FakeDraft>("# Title\n", "# Title\nSaved", "Saved");
  // The saved text after the header is "Old" and the body is "New", so this one is dirty. One
  // flush makes them equal, and the second look over the drafts finds nothing left to do.
  auto dirty = std::make_shared<FakeDraft>("# Title\n", "# Title\nOld", "New");
  delegate.addTranscriptDraft(clean);
  delegate.addTranscriptDraft(dirty);

  EXPECT_EQ(ask(), Answer::later);
  ASSERT_TRUE(awaitReply());
  EXPECT_EQ(replies_, std::vector<bool>{true});
  EXPECT_EQ(clean->flushes, 0);
  EXPECT_EQ(dirty->flushes, 1);
  EXPECT_TRUE(storage_->isTerminating());
}

TEST_F(AppDelegateTest, ADraftThatCannotBeSavedCancelsAndTheApplicationKeepsWorking) {
  AppDelegate& delegate = makeDelegate();
  auto draft = std::make_shared<FakeDraft>("H", "HOld", "New");
  // With no question set, the failed flush falls back to keepRunning and the reply is false.
  draft->flushSucceeds = false;
  delegate.addTranscriptDraft(draft);

  EXPECT_EQ(ask(), Answer::later);
  ASSERT_TRUE(awaitReply());
  EXPECT_EQ(replies_, std::vector<bool>{false});
  EXPECT_FALSE(delegate.terminationReplyPending());
  EXPECT_FALSE(storage_->isTerminating());
  EXPECT_TRUE(storage_->allowsNewWork());

  // A released draft no longer holds termination up.
  draft.reset();
  replies_.clear();
  // The delegate's weak pointer has expired, so no dirty draft is found and nothing else is
  // pending.
  EXPECT_EQ(ask(), Answer::now);
}

TEST_F(AppDelegateTest, ADraftThatCannotBeSavedAsksAndFollowsTheAnswer) {
  using Choice = AppDelegate::UnsavedQuitChoice;
  struct Case {
    std::vector<Choice> answers;  // one per failed flush
    bool savesOnTheLastTry;
    std::vector<bool> replies;
    int flushes;
  };
  // In the third row two flushes fail and each is answered with tryAgain; the second answer also
  // lets saving succeed, so the third flush works and the reply is true after 3 flushes. In the
  // fourth row the second failure is answered with quitAnyway, which ends the process after 2
  // flushes.
  const Case cases[] = {
      {{Choice::keepRunning}, false, {false}, 1},
      {{Choice::quitAnyway}, false, {true}, 1},
      {{Choice::tryAgain, Choice::tryAgain}, true, {true}, 3},
      {{Choice::tryAgain, Choice::quitAnyway}, false, {true}, 2},
  };
  for (const Case& c : cases) {
    AppDelegate& delegate = makeDelegate();
    replies_.clear();
    auto draft = std::make_shared<FakeDraft>("H", "HOld", "New");
    draft->flushSucceeds = false;
    delegate.addTranscriptDraft(draft);
    std::size_t asked = 0;
    delegate.setUnsavedEditsQuestion([&]() -> Task<Choice> {
      EXPECT_FALSE(storage_->isTerminating()) << "nothing stops before the user answers";
      // An unexpected extra question gets keepRunning, which ends the retry loop; the count of
      // questions below then reports the mismatch.
      const Choice answer = asked < c.answers.size() ? c.answers[asked] : Choice::keepRunning;
      ++asked;
      if (asked == c.answers.size() && c.savesOnTheLastTry) draft->flushSucceeds = true;
      co_return answer;
    });

    EXPECT_EQ(ask(), Answer::later);
    ASSERT_TRUE(awaitReply());
    EXPECT_EQ(replies_, c.replies);
    EXPECT_EQ(asked, c.answers.size());
    EXPECT_EQ(draft->flushes, c.flushes);
    // The flag is raised only on the way to a true reply, so the expected reply serves as the
    // expected flag too.
    EXPECT_EQ(storage_->isTerminating(), c.replies.front());
    EXPECT_FALSE(delegate.terminationReplyPending());
    // The delegate goes first because it refers to the storage. A new storage is needed since a
    // case that quits leaves the terminating flag set.
    delegate_.reset();
    storage_ = Storage::make();
  }
}

TEST_F(AppDelegateTest, APendingSkipCancellationAsksTheUpdateCoordinatorFirst) {
  struct Case {
    const char* name;
    std::optional<bool> prepareForQuit;  // none: no hook installed
    bool expectedReply;
  };
  // A missing prepare hook must count as a refusal, so the second case expects the same result as
  // the first.
  for (const Case& c : {Case{"coordinator refuses", false, false}, Case{"no prepare hook", std::nullopt, false},
                        Case{"coordinator agrees", true, true}}) {
    SCOPED_TRACE(c.name);
    delegate_.reset();
    storage_ = Storage::make();
    replies_.clear();
    AppDelegate& delegate = makeDelegate();
    // Dirty on purpose: its flush count shows whether the deferred task got past the coordinator's
    // answer.
    auto draft = std::make_shared<FakeDraft>("H", "HOld", "New");
    delegate.addTranscriptDraft(draft);
    auto hooks = std::make_shared<testing::FakeTerminationUpdateHooks>();
    hooks->pendingSkipCancellation = true;
    hooks->mayQuit = c.prepareForQuit;
    storage_->setUpdateHooks(hooks);
    EXPECT_EQ(ask(), Answer::later);
    ASSERT_TRUE(awaitReply());
    EXPECT_EQ(replies_, std::vector<bool>{c.expectedReply});
    EXPECT_EQ(draft->flushes, c.expectedReply ? 1 : 0) << "drafts are flushed only when the coordinator agrees";
    EXPECT_EQ(storage_->isTerminating(), c.expectedReply);
  }
}

TEST(AppDelegateDraftTest, DirtyRule) {
  struct Case {
    const char* name;
    const char* header;
    const char* persisted;
    const char* body;
    bool writing;
    bool dirty;
  };
  // In the combining row the header is 2 characters in 4 bytes, while the saved text spells the
  // same 2 characters in 3 bytes. Cutting after 2 characters leaves "body"; cutting after 4 bytes
  // would leave "ody" and report a false edit. In the last two rows the saved text is shorter than
  // the header, so the rest is empty and the body alone decides.
  const Case cases[] = {
      {"saved", "# A\n", "# A\nbody", "body", false, false},
      {"edited", "# A\n", "# A\nbody", "body!", false, true},
      {"write in flight", "# A\n", "# A\nbody", "body", true, true},
      // The header counts characters, not bytes: "é" as e + combining acute is one.
      {"combining header", "e\xCC\x81:", "\xC3\xA9:body", "body", false, false},
      {"header longer than the saved text", "# Long header\n", "# L", "", false, false},
      {"nothing saved yet", "# A\n", "", "text", false, true},
  };
  for (const Case& c : cases) {
    FakeDraft draft(c.header, c.persisted, c.body);
    draft.writing = c.writing;
    EXPECT_EQ(AppDelegate::isDirty(draft), c.dirty) << c.name;
  }
}

}  // namespace
}  // namespace korvello
