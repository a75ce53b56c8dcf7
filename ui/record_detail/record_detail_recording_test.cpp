// The record detail driven through a recording and its post-recording job
// by a fake session and job queue: which controls are enabled, what they
// show and say, the notices and the status rows, at every step.
#include "ui/record_detail/record_detail_view.h"

#include <gtest/gtest.h>

#include <QLabel>

#include <cstdio>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextEdit>
#include <QToolButton>


#include "core/concurrency/main_actor.h"
#include "records/directory/record_edit_coordinating.h"
#include "records/progressive_transcript_source.h"
#include "records/record.h"
#include "records/testing/temporary_record_library.h"
#include "transcription/core/record_speaker_document.h"
#include "transcription/postrecording/post_recording_failure_reason.h"
#include "ui/button_styles.h"
#include "ui/record_detail/post_recording_processing_view.h"
#include "ui/record_detail/post_recording_transcript_view.h"
#include "presentation/record_detail/record_detail_drafts.h"
#include "ui/testing/qt_test_application.h"
#include "presentation/testing/fake_record_detail_services.h"
#include "ui/testing/fake_record_detail_commands.h"
#include "ui/testing/object_census.h"

namespace korvello {
namespace {

using testing::TemporaryRecordLibrary;

// The window's recording state and commands as the detail reads them.
struct FakeRecordingWorld {
  // These are references into the fakes that RecordDetailRecordingTest owns. Writing
  // world.recording writes the fake window's own field, and world.commands is the fake commands'
  // own call list, so a world must not outlive either fake.
  std::optional<ActiveRecordingState>& recording;
  bool& inputsDisabled;
  std::vector<std::string>& commands;
};

// Members are initialised in declaration order, so the order here is part of the setup: clock
// comes before the services and drafts built on it, window before currentTab, and both window and
// recordingCommands before world, which binds references into them. A new member belongs after
// whatever its initialiser reads.
class RecordDetailRecordingTest : public ::testing::Test {
protected:
  // Each test starts from the same saved record: post-recording still pending, made by the
  // streaming engine, its audio ready. A test then changes only the facts it is about.
  RecordDetailRecordingTest() {
    qtTestApplication();
    coordinator = library.makeDirectory().edits;
    // The services get the coordinator of this library's own directory, so the detail works on the
    // same temporary library as the record made on the next line.
    services.coordinator = coordinator;
    record = library.makeRecord("Standup");
    record->setPostRecordingStatus(PostRecordingStatus::pending);
    // The engine decides how a system audio problem is shown. With this one it is the notice with
    // a retry button; a test that wants the issue card sets another engine.
    record->setAudioRecordingEngineRawValue(std::string(kStreamingRecordingEngine));
    record->setAudioPreparationStatusRawValue("ready");
    library.context().save();
  }

  // Builds a new model and view over the fixture's record, fakes and drafts. Later changes to the
  // fakes reach the view through the render() calls the tests make; what is handed over here by
  // pointer stays shared, so a draft set after show() is still seen.
  std::unique_ptr<RecordDetailView> show(RecordTab tab = RecordTab::transcript) {
    // Written through the reference into the fake window, and before the model is created, so the
    // model starts on the wanted tab.
    currentTab = tab;
    RecordDetailInputs inputs;
    inputs.record = record;
    inputs.strings = strings;
    inputs.window = window;
    inputs.transcriptDraft = drafts.transcriptDraft();
    inputs.failedDrafts = drafts.failedDrafts();
    auto model = RecordDetailModel::create(services, std::move(inputs));
    // The command objects are taken from the members at this moment. A test that wants other
    // library commands has to replace libraryCommands before it calls show().
    auto view = std::make_unique<RecordDetailView>(model, nullptr, AppPalette(AppAppearance::light),
                                                   RecordDetailCommands{recordingCommands, libraryCommands});
    // The view is really shown, because QWidget::isVisible() is false for a child while any of its
    // parents is hidden; without show() each visibility check expecting true would fail.
    view->resize(720, 560);
    view->show();
    // The record's drafts load through the loop, so the view is not ready when its constructor
    // returns. EXPECT is used because gtest's ASSERT macros need a function returning void; on a
    // timeout the test carries on and its later checks may fail as well.
    EXPECT_TRUE(loop.runUntil([&] { return view->model().draftGate().isLoaded(record->id()); }));
    // Rendered once more, so that a caller's first checks see the loaded record and not the state
    // before loading.
    view->render();
    return view;
  }

  std::string text(StringKey key) const { return strings.text(key); }
  static std::string nameOf(const QWidget* widget) { return widget->accessibleName().toStdString(); }

  TestMainLoop loop;
  ManualClock clock;
  TemporaryRecordLibrary library;
  std::shared_ptr<RecordEditCoordinating> coordinator;
  // The session and the job queue as the detail reads them.
  FakeRecordDetailServices detailPorts;
  // The services and the drafts share one manual clock, so time moves for both only when a test
  // moves it.
  RecordDetailServices services = detailPorts.services(clock);
  RecordDetailDrafts drafts{clock};
  AppStrings strings{AppLanguage::en};
  std::shared_ptr<FakeRecordDetailWindow> window = std::make_shared<FakeRecordDetailWindow>();
  // A reference to the tab inside the fake window: assigning it switches the tab for the next
  // render(). It stays bound to this window object, so pointing the shared pointer elsewhere would
  // leave it behind.
  std::optional<RecordTab>& currentTab = window->tab;
  std::shared_ptr<Record> record;
  // The lambda is called on the spot, so the commands have their two microphones before world is
  // bound to them and before a view asks for the devices. The first device is the one bothInputs()
  // names as active.
  std::shared_ptr<FakeRecordDetailRecordingCommands> recordingCommands = [] {
    auto commands = std::make_shared<FakeRecordDetailRecordingCommands>();
    commands->devices = {{"usb-1", "USB Microphone"}, {"builtin", "Built-in Audio"}};
    return commands;
  }();
  FakeRecordingWorld world{window->recording, recordingCommands->inputsDisabled, recordingCommands->calls};
  // No library commands by default; a test that needs the Move submenu puts a fake here before
  // show().
  std::shared_ptr<RecordDetailLibraryCommands> libraryCommands = RecordDetailLibraryCommands::none();
};

// The input state of a healthy recording: both inputs chosen and available, nothing paused or in
// transition. Tests also assign it anew to drop whatever an earlier step changed in the state.
RecordingInputControlState bothInputs() {
  RecordingInputControlState state;
  state.inputMode = RecordingInputMode::microphoneAndSystemAudio;
  state.isMicrophoneAvailable = true;
  state.isSystemAudioAvailable = true;
  // Has to equal the uid of the first fake device, since the checks on the microphone menu expect
  // its first entry to carry the mark.
  state.activeMicrophoneUID = "usb-1";
  return state;
}

// One view is taken through all the states in turn, and each step starts from what the one before
// left in the fakes. Steps can't be reordered or removed without checking which fields the
// following ones rely on, and a change to a fake is looked at only after render().
TEST_F(RecordDetailRecordingTest, ARecordingGoesThroughPauseStopProcessingFailureRetryAndCompletion) {
  world.recording = ActiveRecordingState{};
  detailPorts.recording.input = bothInputs();
  auto view = show();
  RecordingControlsView* controls = view->recordingControls();

  // Recording.
  ASSERT_TRUE(controls->isVisible());
  EXPECT_FALSE(view->statusControls()->isVisible());
  EXPECT_EQ(controls->pauseResumeSymbol(), "pause.fill");
  EXPECT_EQ(nameOf(controls->pauseResumeButton()), text(StringKey::pauseRecording));
  EXPECT_EQ(nameOf(controls->microphoneButton()), text(StringKey::disableMicrophone));
  EXPECT_EQ(nameOf(controls->systemAudioButton()), text(StringKey::disableSystemAudio));
  EXPECT_EQ(nameOf(controls->stopButton()), text(StringKey::stopRecording));
  EXPECT_EQ(nameOf(controls->microphoneMenuButton()), text(StringKey::chooseMicrophone));
  // The element type is spelled out because the buttons are not all of one class; a bare braced
  // list of unlike pointers gives the loop no type to deduce.
  for (QWidget* control : std::initializer_list<QWidget*>{controls->pauseResumeButton(), controls->microphoneButton(),
                                                          controls->systemAudioButton(), controls->stopButton(),
                                                          controls->microphoneMenuButton()}) {
    EXPECT_TRUE(control->isEnabled()) << control->objectName().toStdString();
  }
  EXPECT_FALSE(view->notices()->pausedText()->isVisible());
  // Searches the whole view for buttons instead of naming them, so a button added later is covered
  // too. Either a name or a text is enough, as assistive technology can read out both; hidden
  // buttons are passed over.
  for (QAbstractButton* button : view->findChildren<QAbstractButton*>()) {
    if (button->isVisible()) {
      EXPECT_FALSE(button->accessibleName().isEmpty() && button->text().isEmpty()) << button->objectName().toStdString();
    }
  }
  controls->pauseResumeButton()->click();
  controls->microphoneButton()->click();
  // The active device again selects it again.
  ASSERT_EQ(controls->microphoneMenu()->actions().size(), 2);
  // Entry 0 is "usb-1", the active microphone in bothInputs().
  EXPECT_TRUE(controls->microphoneMenu()->actions()[0]->isChecked());
  // Triggering a checked, checkable action first takes its mark away and then emits triggered, so
  // the command goes out although the device does not change. The next render() sets the mark
  // again from the input state.
  controls->microphoneMenu()->actions()[0]->trigger();
  EXPECT_EQ(world.commands, (std::vector<std::string>{"pause", "mute mic", "select usb-1"}));
  // Emptied so that the next comparison sees just the commands of its own step: after the click on
  // resume the list must be exactly "resume".
  world.commands.clear();
  EXPECT_TRUE(view->liveTranscript()->documentView()->isVisible()) << "the transcript tab shows the live transcript";

  // Paused by the user.
  world.recording = ActiveRecordingState{RecordingPauseReason::manual};
  // The pause reason is held in two places, the window's recording and the session's input state.
  // Both are set, so that the sources the detail reads agree.
  detailPorts.recording.input->pauseReason = RecordingPauseReason::manual;
  view->render();
  EXPECT_EQ(controls->pauseResumeSymbol(), "play.fill");
  EXPECT_EQ(nameOf(controls->pauseResumeButton()), text(StringKey::resumeRecording));
  EXPECT_EQ(view->notices()->pausedText()->text().toStdString(), text(StringKey::recordingPaused));
  controls->pauseResumeButton()->click();
  EXPECT_EQ(world.commands, std::vector<std::string>{"resume"});

  // Paused because no input is left: the button cannot resume.
  world.recording = ActiveRecordingState{RecordingPauseReason::noActiveInputs};
  detailPorts.recording.input->pauseReason = RecordingPauseReason::noActiveInputs;
  // With no input left there is nothing to resume to, so this pause must look different from a
  // manual one: the symbol stays "pause.fill" and the button is disabled, where a manual pause
  // gave an enabled "play.fill".
  detailPorts.recording.input->inputMode = RecordingInputMode::none;
  detailPorts.recording.input->isSystemAudioAvailable = false;
  view->render();
  EXPECT_EQ(controls->pauseResumeSymbol(), "pause.fill");
  EXPECT_FALSE(controls->pauseResumeButton()->isEnabled());
  EXPECT_EQ(nameOf(controls->pauseResumeButton()), text(StringKey::pauseRecording));
  EXPECT_EQ(view->notices()->pausedText()->text().toStdString(), text(StringKey::recordingAutomaticallyPaused));
  EXPECT_FALSE(controls->systemAudioButton()->isEnabled());
  EXPECT_EQ(controls->systemAudioButton()->toolTip().toStdString(),
            text(StringKey::systemAudioUnavailableAutomaticPauseMessage));

  // An input change under way keeps the enabled look; a stop shows the disabled one.
  world.recording = ActiveRecordingState{};
  // A whole new input state, which drops the pause reason and brings back the input mode and the
  // system audio of the previous step.
  detailPorts.recording.input = bothInputs();
  detailPorts.recording.input->isTransitioning = true;
  world.inputsDisabled = true;
  view->render();
  EXPECT_FALSE(controls->pauseResumeButton()->isEnabled());
  // std::get by type throws if the button holds another kind of style, so this line checks the
  // kind of style along with the flag.
  EXPECT_TRUE(std::get<RecordCardButtonStyle>(controls->pauseResumeButton()->buttonStyle()).preservesAppearanceWhenDisabled);
  // isTransitioning is still true from the step before, so this shows that a stop wins over a
  // transition: the flag that kept the enabled look must now be false.
  detailPorts.recording.stopping = true;
  recordingCommands->stopDisabled = true;
  view->render();
  EXPECT_FALSE(std::get<RecordCardButtonStyle>(controls->pauseResumeButton()->buttonStyle()).preservesAppearanceWhenDisabled);
  EXPECT_FALSE(controls->stopButton()->isEnabled());

  // Stopping and finalizing: the status controls replace the recording's.
  world.recording.reset();
  // The fakes keep their values from step to step, so all that belonged to the recording is
  // cleared by hand: the input state, the stop under way and both disabled flags. A leftover would
  // mix the recording's state into the job's.
  detailPorts.recording.input.reset();
  detailPorts.recording.stopping = false;
  recordingCommands->stopDisabled = false;
  world.inputsDisabled = false;
  // The record is named by its id as being finalized while no job activity exists yet; the status
  // already has to read as the preparing stage.
  detailPorts.recording.finalizing = {record->id()};
  view->render();
  EXPECT_FALSE(controls->isVisible());
  EXPECT_TRUE(view->statusControls()->processingIndicator()->isVisible());
  EXPECT_EQ(view->processingView()->statusLabel()->text().toStdString(), text(StringKey::postRecordingPreparing));

  // Each stage of the job.
  detailPorts.recording.finalizing.clear();
  detailPorts.jobs.cancellable = true;
  // The first stage has the same text as finalizing, so the user sees no change when the job takes
  // over from the session.
  const std::pair<PostRecordingProcessingStage, StringKey> stages[] = {
      {PostRecordingProcessingStage::preparing, StringKey::postRecordingPreparing},
      {PostRecordingProcessingStage::recognizing, StringKey::postRecordingRecognizing},
      {PostRecordingProcessingStage::diarizing, StringKey::postRecordingDiarizing},
      {PostRecordingProcessingStage::saving, StringKey::postRecordingSaving},
  };
  for (const auto& [stage, key] : stages) {
    // Neither a share nor fragment progress is passed, so nothing is appended to the stage's text
    // and it can be compared with the plain string.
    detailPorts.jobs.currentActivity = PostRecordingProcessingActivity::processing(stage, std::nullopt, std::nullopt);
    view->render();
    EXPECT_EQ(view->processingView()->statusLabel()->text().toStdString(), text(key));
    EXPECT_TRUE(view->statusControls()->cancelButton()->isVisible());
  }
  view->statusControls()->cancelButton()->click();
  // The loop runs until idle before the count is read, so that work the click has posted is done
  // by then.
  loop.runUntilIdle();
  EXPECT_EQ(detailPorts.jobs.cancels, 1);

  // Failed: the error row with its retry; the retry queues the job again.
  detailPorts.jobs.currentActivity.reset();
  // A failure is made of several facts: no activity, nothing to cancel, the queue's failure text
  // and the record's failed status. They are all set before the one render() that is checked.
  detailPorts.jobs.cancellable = false;
  detailPorts.jobs.failure = "The engine stopped.";
  record->setPostRecordingStatus(PostRecordingStatus::failed);
  view->render();
  ASSERT_TRUE(view->notices()->errorRow()->isVisible());
  EXPECT_EQ(view->notices()->errorMessage()->text().toStdString(), "The engine stopped.");
  ASSERT_TRUE(view->notices()->errorRetry()->isVisible());
  EXPECT_FALSE(view->statusControls()->processingIndicator()->isVisible());

  // The fake queue now refuses the retry. The row has to show why that attempt failed in place of
  // the job's old error, or the click would seem to have done nothing.
  detailPorts.jobs.retryThrows = true;
  view->notices()->errorRetry()->click();
  loop.runUntilIdle();
  // The fake counts a refused retry as well: 1 here, and 2 after the accepted one below.
  EXPECT_EQ(detailPorts.jobs.retries, 1);
  EXPECT_NE(view->notices()->errorMessage()->text().toStdString(), "The engine stopped.")
      << "a refused retry shows its own reason";

  detailPorts.jobs.retryThrows = false;
  // Plays what an accepted retry brings about: the record goes back to pending and the queue
  // reports the job as queued. From these facts the next render() has to hide the error row and
  // show the queued text.
  detailPorts.jobs.retryEffect = [this](Record& retried) {
    retried.setPostRecordingStatus(PostRecordingStatus::pending);
    detailPorts.jobs.currentActivity = PostRecordingProcessingActivity{PostRecordingProcessingActivity::Queued{}};
  };
  view->notices()->errorRetry()->click();
  loop.runUntilIdle();
  view->render();
  EXPECT_EQ(detailPorts.jobs.retries, 2);
  EXPECT_FALSE(view->notices()->errorRow()->isVisible());
  EXPECT_EQ(view->processingView()->statusLabel()->text().toStdString(), text(StringKey::postRecordingQueued));

  // Completed: the final transcript is loaded into the editor.
  detailPorts.jobs.currentActivity.reset();
  // The file is written before the status changes and before the announcement, so the text is
  // there by the time the detail is told to read it.
  TemporaryRecordLibrary::writeFile(record->transcriptFilePath()->fileSystemPath(), "the final words");
  record->setPostRecordingStatus(PostRecordingStatus::completed);
  detailPorts.jobs.announceTranscriptWritten();
  view->render();
  // The transcript loads through the loop while the view changes with render(), so the condition
  // renders on each try. The wait ends when the editor has become the tab's content.
  ASSERT_TRUE(loop.runUntil([&] {
    view->render();
    return view->currentContent() == view->editor(RecordTab::transcript);
  }));
  // Looks for the words anywhere in the editor, so that the check does not depend on what
  // formatting stands around them.
  EXPECT_NE(view->editor(RecordTab::transcript)->toPlainText().toStdString().find("the final words"), std::string::npos);
}

// The detail renders about twice a second while it records, and its menus
// are filled again as they open: in every state, doing both many times
// leaves the menus, actions and widgets the first time left.
TEST_F(RecordDetailRecordingTest, RendersAndMenuOpeningsLeaveNothingBehindInEveryState) {
  world.recording = ActiveRecordingState{};
  detailPorts.recording.input = bothInputs();
  // The library offers moves: the actions menu holds the Move submenu.
  libraryCommands = std::make_shared<FakeRecordDetailLibraryCommands>();
  auto view = show();
  // Makes sure the Move submenu is there before anything is counted; without it the test would
  // pass while saying nothing about submenus that are filled again.
  ASSERT_NE(view->actionsMenu()->actionsMenu()->findChild<QMenu*>(), nullptr);
  struct State {
    const char* name;
    // Changes the fakes from the previous state to this one. The functions build on one another,
    // so the states must be entered in the order of the table.
    std::function<void()> enter;
  };
  // The first state needs no change, because the recording was set up before show().
  const State states[] = {
      {"recording", [] {}},
      {"diarizing",
       [&] {
         world.recording.reset();
         detailPorts.recording.input.reset();
         detailPorts.jobs.cancellable = true;
         detailPorts.jobs.currentActivity =
             PostRecordingProcessingActivity::processing(PostRecordingProcessingStage::diarizing, 0.5, std::nullopt);
       }},
      {"failed",
       [&] {
         detailPorts.jobs.currentActivity.reset();
         detailPorts.jobs.failure = "The engine stopped.";
         record->setPostRecordingStatus(PostRecordingStatus::failed);
       }},
      {"completed",
       [&] {
         TemporaryRecordLibrary::writeFile(record->transcriptFilePath()->fileSystemPath(), "the final words");
         record->setPostRecordingStatus(PostRecordingStatus::completed);
         detailPorts.jobs.announceTranscriptWritten();
       }},
  };
  // One round of what happens in use: a render and the opening of both menus. The menus'
  // aboutToShow signals are emitted directly, which runs the filling code without popping up a
  // menu that would wait for input.
  auto cycle = [&] {
    view->render();
    Q_EMIT view->actionsMenu()->actionsMenu()->aboutToShow();
    Q_EMIT view->recordingControls()->microphoneMenu()->aboutToShow();
    // Lets posted work run before anything is counted, so objects waiting for the loop to remove
    // them are not taken for leftovers.
    loop.runUntilIdle();
  };
  for (const State& state : states) {
    state.enter();
    cycle();
    // Counted after a first round, because entering a state may rightly create widgets; growth
    // from then on is what must not happen. The window of the actions menu is counted beside the
    // view.
    const ObjectCensus first = objectCensus({view.get(), view->actionsMenu()->window()});
    // Twenty more rounds make even one object left behind per round stand out as twenty too many.
    // The comparison is for equality, so objects that vanish are noticed as well.
    for (int i = 0; i < 20; ++i) cycle();
    EXPECT_EQ(objectCensus({view.get(), view->actionsMenu()->window()}), first) << state.name;
  }
}

// How far a job is shows in the tab's status and in the toolbar, once the
// job reports it.
TEST_F(RecordDetailRecordingTest, TheJobShowsHowFarItIsWhereItKnows) {
  detailPorts.jobs.cancellable = true;
  auto view = show();
  QLabel* status = view->processingView()->statusLabel();
  QLabel* toolbar = view->statusControls()->processingIndicator();
  using Activity = PostRecordingProcessingActivity;
  using Stage = PostRecordingProcessingStage;
  ProgressiveRecordingActivity progressive;
  // Ordinals count from 0. Fragments 0 and 1 are published, 2 is being recognized, 3 and 4 are
  // waiting, so the work is at the third of five fragments and the text says "fragment 3 of 5".
  progressive.queuedRanges = {{3, 48'000, 96'000}, {4, 96'000, 144'000}};
  progressive.currentRange = RecognitionAudioRange{2, 0, 48'000};
  progressive.publishedThroughOrdinal = 1;
  // One activity with the two texts expected for it: the tab names the stage, the toolbar has a
  // general text, and both get the same progress at the end. A share of 0.42 gives "42%" in both,
  // and with no progress known both stay plain.
  const struct {
    const char* name;
    Activity activity;
    std::string tab;
    std::string header;
  } rows[] = {
      {"a share", Activity::processing(Stage::recognizing, 0.42, std::nullopt), "Recognizing speech… 42%",
       "Processing… 42%"},
      {"no share", Activity::processing(Stage::diarizing, std::nullopt, std::nullopt),
       text(StringKey::postRecordingDiarizing), text(StringKey::recordProcessingInProgress)},
      {"fragments", Activity::processing(Stage::recognizing, std::nullopt, progressive),
       "Recognizing speech… (fragment 3 of 5)", "Processing… (fragment 3 of 5)"},
  };
  for (const auto& row : rows) {
    detailPorts.jobs.currentActivity = row.activity;
    view->render();
    EXPECT_EQ(status->text().toStdString(), row.tab) << row.name;
    EXPECT_EQ(toolbar->text().toStdString(), row.header) << row.name;
    // The toolbar's label must be there in each row, even when the job can't tell how far it is.
    EXPECT_TRUE(toolbar->isVisible()) << row.name;
  }
}

// A completed record whose speakers could not be told apart, or came out as
// one, says so on its transcript tab, as its speaker data tells.
TEST_F(RecordDetailRecordingTest, AFailedSpeakerAttributionShowsItsWarningOnceCompleted) {
  // The record's own speaker file, which its directory's moves carry along.
  std::string speakers = record->recordFilePath()->fileSystemPath();
  // Swaps the ending of the record's path from its last "-record.md" on, so "a-record.md" becomes
  // "a-speakers.json". The path must contain that ending: if it is not found, replace() is called
  // with npos as its position and throws.
  speakers.replace(speakers.rfind("-record.md"), std::string::npos, "-speakers.json");
  record->setSpeakerDataFilePath(FileURL::file(speakers));
  record->setPostRecordingStatus(PostRecordingStatus::completed);
  TemporaryRecordLibrary::writeFile(record->transcriptFilePath()->fileSystemPath(), "the final words");
  library.context().save();
  // Builds the content of a speaker file. A reason makes the attribution unavailable and no reason
  // makes it available; `speakers` adds that many speakers, and 0 leaves the list empty.
  auto documentWith = [](std::optional<RecordSpeakerAttributionReason> reason,
                         std::optional<FullAudioTranscriptionEngineError> error, int speakers = 0) {
    RecordSpeakerDocument document;
    document.attributionStatus =
        reason ? RecordSpeakerAttributionStatus::unavailable : RecordSpeakerAttributionStatus::available;
    document.attributionReason = reason;
    document.attributionEngineError = std::move(error);
    for (int n = 1; n <= speakers; ++n) {
      // The speakers' labels are Russian although the test's strings are English: labels belong to
      // the record's data and do not follow the language of the window.
      const std::string label = "Спикер " + std::to_string(n);
      document.speakers.push_back({label, label, {}, 10.0, std::nullopt, std::nullopt});
    }
    return document.encoded();
  };
  // The expected text for this error is put together by the same strings functions further down,
  // since it carries the engine's own failure text inside the warning.
  const FullAudioTranscriptionEngineError engine = FullAudioTranscriptionEngineError::processingFailed(
      "Whisper", FullAudioTranscriptionEngineError::Component::speakerDiarization);
  // An empty `shown` means the warning row must be hidden. An available attribution warns with
  // exactly one speaker, while none and three stay silent; a file that can't be decoded shows no
  // warning either.
  const struct {
    const char* name;
    std::string file;
    std::optional<std::string> shown;
  } rows[] = {
      {"diarization failed", documentWith(RecordSpeakerAttributionReason::diarizationFailed, std::nullopt),
       "Speakers could not be told apart."},
      {"with the engine's error", documentWith(RecordSpeakerAttributionReason::diarizationFailed, engine),
       strings.postRecordingWarningDetail(StringKey::postRecordingDiarizationWarning,
                                          fullAudioEngineFailureView(engine))},
      {"alignment failed", documentWith(RecordSpeakerAttributionReason::alignmentFailed, std::nullopt),
       "Word timings could not be aligned."},
      {"attributed", documentWith(std::nullopt, std::nullopt), std::nullopt},
      {"one voice told apart", documentWith(std::nullopt, std::nullopt, 1), "Only one speaker was told apart."},
      {"three voices told apart", documentWith(std::nullopt, std::nullopt, 3), std::nullopt},
      {"undecodable", "{ not json", std::nullopt},
  };
  // The file is written first and a new view is then made for each row, so each view loads its own
  // row's data and nothing is carried over from the last one.
  for (const auto& row : rows) {
    TemporaryRecordLibrary::writeFile(record->speakerDataFilePath()->fileSystemPath(), row.file);
    auto view = show();
    // The row is checked apart from its text, as it also holds the warning symbol, which must not
    // stay behind on its own.
    QWidget* warning = view->notices()->attributionWarningRow();
    EXPECT_EQ(warning->isVisible(), row.shown.has_value()) << row.name;
    if (row.shown) {
      EXPECT_EQ(view->notices()->attributionWarning()->text().toStdString(), *row.shown) << row.name;
    }
  }

  // Not while the record is not completed.
  TemporaryRecordLibrary::writeFile(record->speakerDataFilePath()->fileSystemPath(), rows[0].file);
  // The speaker file is again the first row's, which did show a warning on a completed record.
  // Only the status differs now, so only the status can be what hides it.
  record->setPostRecordingStatus(PostRecordingStatus::failed);
  auto view = show();
  EXPECT_FALSE(view->notices()->attributionWarningRow()->isVisible());
}

// A transcribed record whose audio is gone from its folder says it was
// deleted after transcription; a failed one says its audio is missing and
// offers no Try Again, which would need it. The record's files decide, not
// the audio-deletion setting.
TEST_F(RecordDetailRecordingTest, ARecordWithoutItsAudioSaysSoAndOffersNothingThatNeedsIt) {
  const std::string audio = record->audioFilePath()->fileSystemPath();
  // The rows pair both statuses with both states of the audio file. The notice appears exactly
  // where the file is gone, and the retry only where the record has failed and the file is still
  // there.
  const struct {
    const char* name;
    PostRecordingStatus status;
    bool audioKept;
    std::optional<StringKey> said;
    bool retry;
  } rows[] = {
      {"transcribed, audio deleted", PostRecordingStatus::completed, false, StringKey::recordAudioDeletedNotice, false},
      {"transcribed, audio kept", PostRecordingStatus::completed, true, std::nullopt, false},
      {"failed, audio missing", PostRecordingStatus::failed, false, StringKey::postRecordingMissingAudioPath, false},
      {"failed, audio kept", PostRecordingStatus::failed, true, std::nullopt, true},
  };
  for (const auto& row : rows) {
    record->setPostRecordingStatus(row.status);
    library.context().save();
    // Puts the file into the state the row asks for, whatever the previous row left. The result of
    // std::remove is not checked, since the file may already be absent.
    if (row.audioKept) {
      TemporaryRecordLibrary::writeFile(audio, "audio");
    } else {
      std::remove(audio.c_str());
    }
    auto view = show();
    QLabel* absence = view->notices()->audioAbsence();
    EXPECT_EQ(absence->isVisible(), row.said.has_value()) << row.name;
    if (row.said) {
      EXPECT_EQ(absence->text().toStdString(), strings.text(*row.said)) << row.name;
    }
    // isVisible() takes hidden parents into account, so the button also counts as hidden when the
    // whole error row is.
    EXPECT_EQ(view->notices()->errorRetry()->isVisible(), row.retry) << row.name;
  }
}

// The same system audio trouble is shown in one of two places, depending on the record's engine.
// The test changes the engine under a living view, so it also covers going from one display to the
// other.
TEST_F(RecordDetailRecordingTest, TheSystemAudioNoticeBelongsToTheStreamingEngineOnly) {
  world.recording = ActiveRecordingState{};
  detailPorts.recording.input = bothInputs();
  detailPorts.recording.issue = RecordingSessionIssue(RecordingSessionIssue::Kind::systemAudioUnavailable);
  auto view = show();
  // The streaming engine: the red notice, the issue card stays hidden.
  EXPECT_TRUE(view->notices()->systemAudioNotice()->isVisible());
  // One problem must not be told twice, so the card has to stay away while the notice is up.
  EXPECT_FALSE(view->notices()->issueCard()->isVisible());
  EXPECT_TRUE(view->notices()->systemAudioRetry()->isEnabled());
  view->notices()->systemAudioRetry()->click();
  EXPECT_EQ(world.commands, std::vector<std::string>{"retry system"});
  // A transition disables the retry.
  detailPorts.recording.input->isTransitioning = true;
  view->render();
  // The issue is unchanged, so it is the transition alone that disables the button: a retry must
  // not start while the inputs are being changed.
  EXPECT_FALSE(view->notices()->systemAudioRetry()->isEnabled());

  // Another engine: no notice, the card tells of the issue.
  record->setAudioRecordingEngineRawValue("screenCaptureKit");
  // An unconfirmed signal has a notice text of its own. Setting it here shows that the notice
  // stays hidden because of the engine and not for want of something to say.
  detailPorts.recording.recovery = RecordingSystemAudioRecoveryStatus{{}, {SystemAudioRecordingRecoveryEvent::SignalUnconfirmed{}}};
  view->render();
  EXPECT_FALSE(view->notices()->systemAudioNotice()->isVisible());
  ASSERT_TRUE(view->notices()->issueCard()->isVisible());
  EXPECT_EQ(view->notices()->issueTitle()->text().toStdString(), text(StringKey::systemAudioRecordingFailureTitle));
}

// Switching tabs must hide the live transcript and not rebuild it, since a new widget would lose
// the reader's scroll position.
TEST_F(RecordDetailRecordingTest, TheLiveTranscriptStaysAliveBehindTheNotesTabAndKeepsItsPlace) {
  detailPorts.jobs.currentActivity = PostRecordingProcessingActivity::processing(PostRecordingProcessingStage::recognizing, {},
                                                               ProgressiveRecordingActivity{});
  std::string transcript = "<!-- Korvello transcript format=plain -->\n\n";
  // Eighty paragraphs are far more than fit into a view 560 pixels high, so the scroll bar has a
  // range to be moved in; this is asserted before it is used.
  for (int i = 0; i < 80; ++i) transcript += "Line " + std::to_string(i) + " of the meeting.\n\n";
  TemporaryRecordLibrary::writeFile(record->transcriptFilePath()->fileSystemPath(), transcript);
  auto view = show();
  view->model().selectTab(RecordTab::transcript);
  view->render();
  PostRecordingTranscriptDocumentView* live = view->liveTranscript()->documentView();
  ASSERT_EQ(view->currentContent()->objectName().toStdString(), "record-live-transcript-page");
  ASSERT_GT(live->verticalScrollBar()->maximum(), 0);
  // Halfway down, so that both a jump back to the top and a jump to the end would change the
  // value.
  live->verticalScrollBar()->setValue(live->verticalScrollBar()->maximum() / 2);
  const int position = live->verticalScrollBar()->value();
  const PostRecordingTranscriptDocumentView* before = live;

  view->model().selectTab(RecordTab::notes);
  view->render();
  EXPECT_EQ(view->currentContent(), view->editor(RecordTab::notes));
  EXPECT_FALSE(live->isVisible()) << "hidden, so assistive technology does not see it";
  // The address is compared as well as the position: it shows that this is the same widget, and
  // not a new one scrolled to the old place.
  EXPECT_EQ(view->liveTranscript()->documentView(), before);

  view->model().selectTab(RecordTab::transcript);
  view->render();
  EXPECT_TRUE(live->isVisible());
  EXPECT_EQ(live->verticalScrollBar()->value(), position);
}

// A live road slower than the meeting: the window says by how much the text
// trails the recording, and stops saying it once the fragment is published.
TEST_F(RecordDetailRecordingTest, TheLiveTranscriptSaysHowFarItIsBehindTheRecording) {
  world.recording = ActiveRecordingState{};
  ProgressiveRecordingActivity progressive;
  // The range being recognized is also listed among the queued ones, so the fragment is known to
  // both lists while the text waits for it.
  progressive.currentRange = RecognitionAudioRange{2, 0, 480'000};
  progressive.queuedRanges = {{2, 0, 480'000}, {3, 480'000, 880'000}};
  progressive.capturedFrameCount = 1'200'000;  // 75 s; the fragment's audio ended at 30 s
  detailPorts.jobs.currentActivity =
      PostRecordingProcessingActivity::processing(PostRecordingProcessingStage::recognizing, {}, progressive);
  auto view = show();
  view->model().selectTab(RecordTab::transcript);
  view->render();
  // The delay runs from the end of the current fragment to the last captured frame. At 16'000
  // frames a second that is 1'200'000 − 480'000 = 720'000 frames, or 45 s; counted from the
  // fragment's start it would have been 75 s.
  const QString behind = "The live text is 45 s behind the recording.";
  EXPECT_TRUE(view->liveTranscript()->documentView()->document()->toPlainText().contains(behind));

  // The next fragment ends at frame 880'000, which is 55 s, while 60 s are captured. The queued
  // list still holds the published fragment 2, so the text has to go by what is current and
  // published.
  progressive.currentRange = RecognitionAudioRange{3, 480'000, 880'000};
  progressive.publishedThroughOrdinal = 2;
  progressive.capturedFrameCount = 960'000;  // 5 s after the next fragment's audio ended
  detailPorts.jobs.currentActivity =
      PostRecordingProcessingActivity::processing(PostRecordingProcessingStage::recognizing, {}, progressive);
  view->render();
  const QString shown = view->liveTranscript()->documentView()->document()->toPlainText();
  // Searches for the end of the sentence without its number, so that a notice with any other count
  // of seconds would be caught too. The 5 s left here must give the listening text instead.
  EXPECT_FALSE(shown.contains("behind the recording")) << shown.toStdString();
  EXPECT_TRUE(shown.contains(QString::fromStdString(text(StringKey::progressiveListening))));
}

// Two fields have a failed draft at once, so a row that merely asked whether any draft had failed
// would also appear on the transcript tab.
TEST_F(RecordDetailRecordingTest, EachTabShowsOnlyItsOwnFailedDraft) {
  record->setPostRecordingStatus(PostRecordingStatus::completed);
  auto view = show(RecordTab::notes);
  // Set after show(), on the same drafts object the view was given; the render() in the loop below
  // is what picks it up.
  drafts.failedDrafts()->setDraft(record->id(), RecordFailedDrafts::Field::notes,
                                  {"unsaved notes", RecordFailedDrafts::FailureDetail::external("disk full"), std::nullopt});
  drafts.failedDrafts()->setDraft(record->id(), RecordFailedDrafts::Field::summary,
                                  {"unsaved summary", RecordFailedDrafts::FailureDetail::external("disk full"), std::nullopt});
  struct TabCase {
    RecordTab tab;
    bool showsRow;
  };
  for (const TabCase c : {TabCase{RecordTab::notes, true}, TabCase{RecordTab::summary, true},
                          TabCase{RecordTab::transcript, false}}) {
    // Switches the tab in the fake window, where the detail reads it at the next render(), while
    // the view stays the same.
    currentTab = c.tab;
    view->render();
    EXPECT_EQ(view->materialSaveError()->isVisible(), c.showsRow) << rawValue(c.tab);
  }
}

// The speaker labels stand in the transcript file itself and are Russian there, so a window in
// another language has to recognize them too. Matching against the window's own strings would find
// no label here.
TEST_F(RecordDetailRecordingTest, TheReadOnlyTranscriptGroupsSpeakersByTheRussianLabelsWhateverTheLanguage) {
  record->setRealtimeTranscriptionModeRawValue("cloud");
  // Used just for the label in the file; the view still gets the fixture's English strings.
  const AppStrings russian(AppLanguage::ru);
  const std::string me = russian.text(StringKey::transcriptSourceMe);
  TemporaryRecordLibrary::writeFile(record->transcriptFilePath()->fileSystemPath(),
                                    "[00:00:01 - 00:00:02] [" + me + "] first\n" +
                                                                       "[00:00:03 - 00:00:04] [" + me + "] second\n");
  auto view = show();
  ASSERT_EQ(view->currentContent(), view->plainTranscript());
  // Two neighbouring pieces by one speaker become one group. It runs from the start of the first,
  // 00:00:01, to the end of the second, 00:00:04, and the texts are joined with a space.
  EXPECT_EQ(view->plainTranscript()->toPlainText().toStdString(), me + " 00:00:01 - 00:00:04\nfirst second");
}

}  // namespace
}  // namespace korvello
