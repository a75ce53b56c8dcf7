// The record detail in the window's detail column: a selected record gets
// its view, another selection a new one, and leaving a record hands its
// waiting saves over so that they still reach the files.
#include <gtest/gtest.h>

// First: its mocks name ::testing from inside namespace korvello, where the
// library fixture declares korvello::testing.
#include "ui/testing/fake_window_environment.h"

#include <time.h>

#include <algorithm>

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QToolButton>

#include "presentation/content_view_state.h"
#include "presentation/library_queries.h"
#include "presentation/record_detail/record_detail_drafts.h"
#include "presentation/testing/fake_model_resources.h"
#include "presentation/testing/fake_record_detail_services.h"
#include "records/record.h"
#include "records/testing/temporary_record_library.h"
#include "ui/audio_preparation_notice.h"
#include "ui/content_view.h"
#include "ui/library_sidebar.h"
#include "ui/model_installation_prompt.h"
#include "ui/qt_main_actor.h"
#include "ui/record_detail/duration_metadata_chip.h"
#include "ui/record_detail/record_detail_view.h"
#include "ui/record_detail/transcript_window_close_guard.h"
#include "ui/record_title_editor.h"
#include "ui/testing/qt_test_application.h"

namespace korvello {
namespace {

using testing::TemporaryRecordLibrary;

class RecordDetailWindowTest : public ::testing::Test {
protected:
  RecordDetailWindowTest() {
    qtTestApplication();
    services.coordinator = library.makeDirectory().edits;
    detailPorts.model.context = &library.context();
    ContentViewEnvironment environment = fake.environment(
        {.recordDeletion = &deletion, .library = &queries, .recordDetail = &services, .recordDetailDrafts = drafts.get()});
    state = std::make_shared<ContentViewState>(std::move(environment));
    view = std::make_unique<ContentView>(*state, fake.desktop);
  }
  ~RecordDetailWindowTest() override {
    view.reset();
    state.reset();
  }
  bool waitFor(const std::function<bool()>& condition) { return QTest::qWaitFor(condition, 5000); }

  struct IgnoredDeletion final : RecordDeletion {
    void deletePendingRecords(std::vector<PendingRecordDeletion>) override {}
  } deletion;
  QtMainActor mainActor;
  FakeWindowEnvironment fake;
  TemporaryRecordLibrary library;
  LibraryQueries queries{library.context()};
  SystemContinuousClock clock;
  FakeRecordDetailServices detailPorts;
  RecordDetailServices services = detailPorts.services(clock);
  std::shared_ptr<RecordDetailDrafts> drafts = std::make_shared<RecordDetailDrafts>(clock);
  std::shared_ptr<ContentViewState> state;
  std::unique_ptr<ContentView> view;
};

// The sidebar's main button keeps its whole label however wide the window
// is: the pane is made as wide as its header row needs.
TEST_F(RecordDetailWindowTest, TheNewRecordingButtonShowsItsWholeLabelAtEveryWindowWidth) {
  library.makeRecord("Weekly");
  queries.reload();
  view->show();
  QToolButton* button = view->librarySidebar()->newRecordingButton();
  ASSERT_EQ(button->text().toStdString(), "New Recording");
  for (const int width : {640, 900, 1100, 1400}) {
    view->resize(width, 700);
    ASSERT_TRUE(waitFor([&] { return view->width() == width; }));
    QApplication::processEvents();
    EXPECT_GE(button->width(), button->sizeHint().width()) << "window " << width;
    // The room its label gets holds the whole text: the width less the
    // paddings (12 leading, 6 trailing), the symbol and the 6 after it.
    const QFontMetrics metrics = button->fontMetrics();
    const int room = button->width() - 12 - 6 - button->iconSize().width() - 6;
    EXPECT_EQ(metrics.elidedText(button->text(), Qt::ElideRight, room), button->text()) << "window " << width;
    QWidget* pane = view->sidebar()->viewport();
    EXPECT_LE(button->mapTo(pane, QPoint(button->width(), 0)).x(), pane->width()) << "window " << width;
  }
}

TEST_F(RecordDetailWindowTest, TheSelectedRecordIsShownAndLeavingItSavesItsNotes) {
  auto weekly = library.makeRecord("Weekly");
  weekly->setDuration(3599.5);
  auto review = library.makeRecord("Review");
  queries.reload();
  EXPECT_NE(view->findChild<TranscriptWindowCloseGuard*>(), nullptr);
  EXPECT_EQ(view->recordDetail(), nullptr);

  state->selection().setCurrent(SidebarDestination{weekly->id()});
  RecordDetailView* detail = view->recordDetail();
  ASSERT_NE(detail, nullptr);
  // The audio notice over the detail, the title and its actions in the header row.
  EXPECT_TRUE(view->detailColumn()->widget()->isAncestorOf(detail));
  EXPECT_TRUE(view->detailColumn()->widget()->isAncestorOf(view->audioPreparationNotice()));
  EXPECT_EQ(detail->titleBarItems()->parentWidget()->objectName().toStdString(), "record-titlebar-content");
  EXPECT_EQ(detail->objectName().toStdString(), "record-detail-" + weekly->id().uuidString());
  ASSERT_TRUE(waitFor([&] { return detail->model().draftGate().isLoaded(weekly->id()); }));
  EXPECT_EQ(detail->editor(RecordTab::notes)->toPlainText(), "Notes of Weekly");
  EXPECT_EQ(detail->durationChip()->accessibleName(), "01:00:00");
  // The default tab went to the window's binding and back into the view.
  EXPECT_EQ(state->selection().detailTabSelection(), (DetailTabSelection{weekly->id(), RecordTab::notes}));
  EXPECT_TRUE(detail->tabButton(RecordTab::notes)->isChecked());

  detail->editor(RecordTab::notes)->setPlainText("typed in the window");
  EXPECT_TRUE(detail->model().hasPendingNotesSave());

  state->selection().setCurrent(SidebarDestination{review->id()});
  ASSERT_NE(view->recordDetail(), nullptr);
  EXPECT_EQ(view->recordDetail()->model().recordID(), review->id());
  ASSERT_TRUE(waitFor([&] { return !drafts->failedDrafts()->hasExitSaves(weekly->id()); }));
  EXPECT_EQ(TemporaryRecordLibrary::readFile(weekly->notesFilePath()->fileSystemPath()), "typed in the window");

  state->selection().setCurrent(std::nullopt);
  EXPECT_EQ(view->recordDetail(), nullptr);
}

// A live-transcribed record needs no pass after its recording: once the
// window's recording of it ends, the detail takes the final transcript.
TEST_F(RecordDetailWindowTest, TheFinalTranscriptIsLoadedWhenTheWindowsRecordingOfTheShownRecordEnds) {
  auto live = library.makeRecord("Live");
  live->setRealtimeTranscriptionModeRawValue(std::string(rawValue(RecordTranscriptionMode::realtimeLocal)));
  live->setPostRecordingStatus(PostRecordingStatus::notRequired);
  library.context().save();
  queries.reload();
  state->recording().setActiveRecording(ActiveRecording{live->id(), ActiveRecordingState{}});
  state->selection().setCurrent(SidebarDestination{live->id()});
  ASSERT_NE(view->recordDetail(), nullptr);
  ASSERT_TRUE(waitFor([&] { return view->recordDetail()->model().draftGate().isLoaded(live->id()); }));
  ASSERT_FALSE(view->recordDetail()->model().isTranscriptSettled());

  TemporaryRecordLibrary::writeFile(live->transcriptFilePath()->fileSystemPath(), "the final words");
  state->recording().setActiveRecording(std::nullopt);
  ASSERT_TRUE(waitFor([&] { return view->recordDetail()->model().transcriptText() == "the final words"; }));
  EXPECT_EQ(view->recordDetail()->model().recordID(), live->id());
}

TEST(AudioPreparationNoticeTest, TheNoticeFollowsTheStatusTheEngineAndTheRetrySet) {
  qtTestApplication();  // the view below is a widget; run alone, nothing else made the application
  using Kind = AudioPreparationNoticeContent::Kind;
  const AppStrings en(AppLanguage::en);
  const std::string title = en.text(StringKey::audioPreparationFailedTitle);
  const std::string fallback = en.text(StringKey::audioFinalizationFailureMessage);
  const std::string diagnostic =
      en.audioPreparationDiagnostic("screenCaptureKit", SegmentedCaptureAudioEngineStage::assembly);
  using S = AudioPreparationStatus;
  auto facts = [](S status, std::optional<std::string> engine = std::nullopt,
                  std::optional<std::string> path = std::nullopt, std::optional<std::string> message = std::nullopt,
                  bool active = false, bool retrying = false, bool issue = false, bool keepsAudio = false) {
    return AudioPreparationNoticeFacts{status, std::move(engine), std::move(path), std::move(message),
                                       active, retrying, issue, keepsAudio};
  };
  auto content = [](Kind kind, std::optional<std::string> detail = std::nullopt, bool hint = false,
                    bool retry = false) { return AudioPreparationNoticeContent{kind, std::move(detail), hint, retry}; };
  struct NoticeCase {
    const char* name;
    AudioPreparationNoticeFacts facts;
    AudioPreparationNoticeContent expected;
  };
  const std::optional<std::string> segmented = "screenCaptureKit", direct = "coreAudioStreamingAAC";
  const std::vector<NoticeCase> cases = {
      {"not captured, whatever the engine", facts(S::notCaptured, "vinyl"), AudioPreparationNoticeContent{}},
      {"no engine, ready", facts(S::ready), AudioPreparationNoticeContent{}},
      {"no engine, preparing", facts(S::preparing, std::nullopt, "/a", "Broke"), content(Kind::failed, "Broke")},
      {"unknown engine, ready", facts(S::ready, "vinyl"), content(Kind::invalidEngine)},
      {"empty engine is unknown", facts(S::failed, ""), content(Kind::invalidEngine)},
      {"ready", facts(S::ready, direct), AudioPreparationNoticeContent{}},
      {"preparing, recorded now", facts(S::preparing, direct, {}, {}, true), AudioPreparationNoticeContent{}},
      {"preparing", facts(S::preparing, direct), content(Kind::preparing)},
      {"segmented with its files", facts(S::failed, segmented, "/tmp/parts", "Broke"), content(Kind::failed, diagnostic, false, true)},
      {"segmented, empty artifact path", facts(S::failed, segmented, "", "Broke"), content(Kind::failed, "Broke")},
      {"segmented while retrying", facts(S::failed, segmented, "/tmp/parts", " Broke ", false, true), content(Kind::failed, "Broke")},
      {"direct capture without its audio", facts(S::failed, direct, "/tmp/parts", {}), content(Kind::failed, fallback)},
      // Its kept audio can be saved again: the message says so and stays.
      {"direct capture keeping its audio", facts(S::failed, direct, {}, "Kept", false, false, false, true),
       content(Kind::failed, "Kept", false, true)},
      {"direct capture keeping its audio, retrying", facts(S::failed, direct, {}, "Kept", false, true, false, true),
       content(Kind::failed, "Kept")},
      {"message equal to the title", facts(S::failed, direct, {}, " " + title + "\n"), content(Kind::failed, std::nullopt)},
      {"blank message", facts(S::failed, direct, {}, "  \n"), content(Kind::failed, fallback)},
      {"feedback issue", facts(S::failed, direct, {}, "Broke", false, false, true), content(Kind::failed, "Broke", true)},
  };
  for (const NoticeCase& c : cases) EXPECT_EQ(audioPreparationNoticeContent(c.facts, en), c.expected) << c.name;

  AudioPreparationNoticeView view;
  int retries = 0;
  view.onRetry = [&] { ++retries; };
  view.render(cases[8].expected, en, AppPalette(AppAppearance::light));
  EXPECT_FALSE(view.isHidden());
  EXPECT_EQ(view.detail()->objectName().toStdString(), "audio-preparation-failure-detail");
  view.retryButton()->click();
  EXPECT_EQ(retries, 1);
  view.render({}, en, AppPalette(AppAppearance::light));
  EXPECT_TRUE(view.isHidden());
}

TEST_F(RecordDetailWindowTest, TheDetailsCommandsFollowTheWindowsStateAndLibrary) {
  auto outer = library.makeFolder("Outer");
  auto inner = library.makeFolder("Inner", outer);
  auto record = library.makeRecord("Standup");
  auto filed = library.makeRecord("Filed", inner);
  queries.reload();
  state->selection().setCurrent(SidebarDestination{record->id()});
  RecordDetailView* detail = view->recordDetail();
  ASSERT_NE(detail, nullptr);
  RecordDetailRecordingCommands& commands = detail->recordingCommands();
  RecordDetailLibraryCommands& libraryCommands = detail->libraryCommands();
  // Not recorded: no input state, so the inputs are disabled; no runtime
  // token, so the stop is not.
  EXPECT_FALSE(detail->model().recordingState().has_value());
  EXPECT_TRUE(commands.areRecordingInputControlsDisabled());
  EXPECT_FALSE(commands.isStopRecordingDisabled());
  EXPECT_EQ(libraryCommands.folderDestinations().size(), 2u);

  // Deleting a record at the top level expects no folder.
  ASSERT_TRUE(libraryCommands.offersDeletion());
  libraryCommands.deleteRecord();
  EXPECT_EQ(state->library().pendingRecordDeletion(),
            (std::vector<PendingRecordDeletion>{{record->id(), "Standup", std::nullopt}}));

  // A folder tree in a cycle gives no destinations, and no error.
  outer->setParentID(inner->id());
  library.context().save();
  queries.reload();
  EXPECT_TRUE(libraryCommands.folderDestinations().empty());
  outer->setParentID(std::nullopt);
  library.context().save();
  queries.reload();

  // The model settings open on the record's own engine and model; an
  // unreadable configuration opens the section without one.
  commands.openModelSettings();
  EXPECT_EQ(state->settings().settingsSection(), SettingsSection::recording);
  EXPECT_EQ(state->settings().settingsModelConfiguration(),
            ModelResourceConfiguration(FullAudioTranscriptionEngineID::whisperCppSondrel, WhisperModel::largeV3TurboQ8_0,
                                       LomarindModel::largeV3TurboF16));
  state->settings().closeSettings();
  record->setFullAudioWhisperCppModelRawValue("tiny");
  commands.openModelSettings();
  EXPECT_EQ(state->settings().settingsSection(), SettingsSection::recording);
  EXPECT_FALSE(state->settings().settingsModelConfiguration().has_value());
  (void)filed;
}

TEST_F(RecordDetailWindowTest, WithoutARecordToShowTheColumnShowsTheModelPrompt) {
  view.reset();
  ContentViewEnvironment environment = state->environment();
  environment.modelResources =
      ModelResourceSettings::make(std::make_shared<FakeModelSelections>(), std::make_shared<FakeModelInstallation>());
  state = std::make_shared<ContentViewState>(std::move(environment));
  view = std::make_unique<ContentView>(*state, fake.desktop);
  ASSERT_NE(view->firstScreen(), nullptr);
  EXPECT_EQ(view->detailColumn()->widget(), view->firstScreen());

  auto record = library.makeRecord("Standup");
  queries.reload();
  state->selection().setCurrent(SidebarDestination{record->id()});
  ASSERT_NE(view->recordDetail(), nullptr);
  EXPECT_NE(view->detailColumn()->widget(), view->firstScreen());
  // The selected record goes: the prompt comes back.
  library.context().deleteModel(record);
  library.context().save();
  queries.reload();
  EXPECT_EQ(view->recordDetail(), nullptr);
  EXPECT_EQ(view->detailColumn()->widget(), view->firstScreen());
  EXPECT_EQ(view->firstScreen()->inputs().context, ModelInstallationPromptContext::firstScreen());
  // Its settings open on the recording section, with no model preselected.
  view->firstScreen()->onOpenSettings();
  EXPECT_EQ(state->settings().settingsSection(), SettingsSection::recording);
  EXPECT_FALSE(state->settings().settingsModelConfiguration().has_value());
}

// A long title typed into the title editor, key by key with the window's
// events handled between the keys, then Return: no key costs the main thread
// more than linear time in the title's length (a render that left its
// observations behind made every key dearer and the rename minutes long:
// the observations on the record stay as many as before the first key),
// and the title is saved once, with the rename at the end. Measured as the
// main thread's processor time, which a loaded machine does not stretch.
TEST_F(RecordDetailWindowTest, ALongTitleTypedIntoTheEditorCostsTheMainThreadLinearTime) {
  auto threadSeconds = [] {
    timespec now {};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
  };
  const std::string words = "Quarterly planning review with the design team ";
  view->show();
  for (const std::size_t length : {300u, 2000u, 4000u}) {
    auto record = library.makeRecord("Weekly " + std::to_string(length));
    queries.reload();
    state->selection().setCurrent(SidebarDestination{record->id()});
    RecordDetailView* detail = view->recordDetail();
    ASSERT_NE(detail, nullptr);
    ASSERT_TRUE(waitFor([&] { return detail->model().draftGate().isLoaded(record->id()); }));
    std::string title;
    while (title.size() < length) title += words[title.size() % words.size()];
    if (title.back() == ' ') title.back() = '.';  // a title is saved trimmed
    // A save writes the title it saves (the rename may write it more than
    // once); a save at some key would write a shorter one first.
    std::vector<std::string> savedTitles;
    auto writes = record->observationRegistrar().observe(Record::kTitle, [&] {
      if (savedTitles.empty() || savedTitles.back() != record->title()) savedTitles.push_back(record->title());
    });

    const double start = threadSeconds();
    RecordTitleEditor* editor = detail->titleEditor();
    editor->setFocus();
    editor->selectAll();
    // The observations on the record, counted at each key: every render
    // ends those of the render before, so the count stays where it was
    // however many keys were typed, and the rename's write tells a few
    // observers, not a set per key.
    const std::size_t observedBefore = record->observationRegistrar().observationCount();
    std::size_t observedMost = observedBefore;
    for (char c : title) {
      QTest::keyClick(editor, c);
      QApplication::processEvents();
      observedMost = std::max(observedMost, record->observationRegistrar().observationCount());
    }
    EXPECT_LE(observedMost, observedBefore + 8)
        << length << " characters: " << observedBefore << " observations on the record before the first key";
    QTest::keyClick(editor, Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return record->title() == title && !detail->model().hasPendingTitleSave(); },
                                60000))
        << length;
    const double seconds = threadSeconds() - start;
    RecordProperty("mainThreadSeconds" + std::to_string(length), std::to_string(seconds));
    // Each key costs at most linear time in the title's length (the line
    // is laid out anew), so a title of n keys at most a + b·n per key.
    const double perKey = 0.003 + 0.0000015 * static_cast<double>(length);
    EXPECT_LT(seconds, perKey * static_cast<double>(length)) << length << " characters";
    EXPECT_EQ(savedTitles, std::vector<std::string>{title}) << length << " characters: saved once";
    EXPECT_EQ(editor->text().toStdString(), title);
  }
}

// The window draws itself again at each change of its state (here the
// history toggled, 300 times): the record on screen keeps as many
// observations as after its first drawing, so a later write of the record
// tells a few observers, not a set per drawing since it was selected.
TEST_F(RecordDetailWindowTest, RedrawingTheWindowLeavesNoObservationsBehindOnTheRecordShown) {
  auto record = library.makeRecord("Weekly");
  queries.reload();
  view->show();
  state->selection().setCurrent(SidebarDestination{record->id()});
  RecordDetailView* detail = view->recordDetail();
  ASSERT_NE(detail, nullptr);
  ASSERT_TRUE(waitFor([&] { return detail->model().draftGate().isLoaded(record->id()); }));
  QApplication::processEvents();
  const std::size_t observedBefore = record->observationRegistrar().observationCount();
  for (int redraw = 0; redraw < 300; ++redraw) {
    state->selection().toggleHistory();
    QApplication::processEvents();
  }
  EXPECT_EQ(view->recordDetail(), detail);
  EXPECT_LE(record->observationRegistrar().observationCount(), observedBefore + 8)
      << observedBefore << " observations on the record before";
  // The last drawing's observations still bring the next one.
  ASSERT_TRUE(view->audioPreparationNotice()->isHidden());
  record->setAudioPreparationStatusRawValue(std::string(rawValue(AudioPreparationStatus::preparing)));
  EXPECT_TRUE(waitFor([&] { return view->audioPreparationNotice()->isVisible(); }));
}

// A screen reader names the detail after its record: after a rename through
// the title editor, by the new title, not the one it was opened with.
TEST_F(RecordDetailWindowTest, TheDetailIsNamedByTheRecordsTitleAfterARename) {
  auto record = library.makeRecord("New Recording");
  queries.reload();
  view->show();
  state->selection().setCurrent(SidebarDestination{record->id()});
  RecordDetailView* detail = view->recordDetail();
  ASSERT_NE(detail, nullptr);
  ASSERT_TRUE(waitFor([&] { return detail->model().draftGate().isLoaded(record->id()); }));
  EXPECT_EQ(detail->accessibleName().toStdString(), "New Recording");
  RecordTitleEditor* editor = detail->titleEditor();
  editor->setFocus();
  editor->selectAll();
  QTest::keyClicks(editor, "Budget review");
  QTest::keyClick(editor, Qt::Key_Return);
  ASSERT_TRUE(waitFor([&] { return record->title() == "Budget review" && !detail->model().hasPendingTitleSave(); }));
  EXPECT_TRUE(waitFor([&] { return detail->accessibleName().toStdString() == "Budget review"; }))
      << detail->accessibleName().toStdString();
}

}  // namespace
}  // namespace korvello
