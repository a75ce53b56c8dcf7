// The summary tab over a scripted generation state: the generate, stop and
// retry actions, the progress row and streamed text, the failure card, and
// how the screen's summary text follows the state and the failed drafts.
#include "ui/record_detail/record_detail_actions_menu.h"
#include "ui/record_detail/record_detail_view.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QAction>
#include <QPushButton>
#include <QTextEdit>

#include <algorithm>
#include <cstdio>

#include "core/concurrency/main_actor.h"
#include "records/post_recording_status.h"
#include "records/record.h"
#include "records/testing/temporary_record_library.h"
#include "presentation/record_detail/record_detail_drafts.h"
#include "presentation/record_detail/record_transcript_draft.h"
#include "ui/testing/qt_test_application.h"
#include "presentation/testing/fake_record_detail_services.h"

namespace korvello {
namespace {

using testing::TemporaryRecordLibrary;
using SummaryState = RecordSummaryGenerationState;

// Builds the whole generator state that a test hands to `advance` or writes into the fake. The
// defaults describe an idle state: not retrying, no characters received and no failure.
SummaryState scriptedSummaryState(std::string text, bool generating, bool retrying = false,
                                  std::int64_t characters = 0,
                                  std::optional<SummaryFailureReason> reason = std::nullopt) {
  SummaryState state;
  state.text = std::move(text);
  state.isGenerating = generating;
  state.isRetrying = retrying;
  // The first progress value only tells whether anything has arrived: 5 characters give {1, 5},
  // while the default 0 gives {0, 0}.
  state.progress = {characters > 0 ? 1 : 0, characters};
  state.failureReason = std::move(reason);
  return state;
}

// Each test gets its own library with one completed record, and fakes in place of the detail's
// services and window. Tests script the fakes through the reference members, let `show` build a
// view over them, and then read the same references to see what the view asked for.
class RecordDetailSummaryTest : public ::testing::Test {
protected:
  // The Qt application has to exist before the first widget, and `show` creates that one only
  // after this constructor has run. The record is saved as completed, so tests start from a
  // settled record unless they set `recording`.
  RecordDetailSummaryTest() {
    qtTestApplication();
    services.coordinator = library.makeDirectory().edits;
    record = library.makeRecord("Standup");
    record->setPostRecordingStatus(PostRecordingStatus::completed);
    library.context().save();
  }

  // Opens a view on whatever `record` points to at the time, so a test can swap the record first.
  // The tab goes into the window before the view is built. All views of a test share `drafts`, so
  // a failed draft stored beforehand is there when the next view opens.
  std::unique_ptr<RecordDetailView> show(RecordTab tab = RecordTab::notes, bool waitForTranscript = true) {
    currentTab = tab;
    RecordDetailInputs inputs;
    inputs.record = record;
    inputs.window = window;
    inputs.transcriptDraft = drafts.transcriptDraft();
    inputs.failedDrafts = drafts.failedDrafts();
    auto view = std::make_unique<RecordDetailView>(RecordDetailModel::create(services, std::move(inputs)));
    view->resize(720, 560);
    view->show();
    // Loading finishes on the main loop, so the loop has to run before anything is checked. With
    // `waitForTranscript` false the draft gate alone ends the wait. A wait that fails is recorded
    // by EXPECT_TRUE, but the view is still returned.
    EXPECT_TRUE(loop.runUntil([&] {
      return view->model().draftGate().isLoaded(record->id()) &&
             (!waitForTranscript || drafts.transcriptDraft()->recordID() == record->id());
    }));
    // Loading ended inside the loop above; this render makes the widgets show the loaded state
    // before the test looks at them.
    view->render();
    return view;
  }

  // The generator's state changed: the view renders again.
  void advance(RecordDetailView& view, SummaryState next) {
    generation.write(std::move(next));
    view.render();
  }

  std::string text(StringKey key) const { return strings.text(key); }
  static std::string shown(const QLabel* label) { return label->text().toStdString(); }

  TestMainLoop loop;
  ManualClock clock;
  TemporaryRecordLibrary library;
  // What the generator shows the tab, and what the tab asked of it.
  FakeRecordDetailServices detailPorts;
  // An alias into `detailPorts`, so `generation = {}` in the tests resets that fake in place
  // rather than putting another one beside it. The aliased member has to be declared before the
  // alias, because members are initialized in declaration order.
  FakeRecordDetailSummaries& generation = detailPorts.summaries;
  int& syncs = detailPorts.documents.syncs;
  RecordDetailServices services = detailPorts.services(clock);
  RecordDetailDrafts drafts{clock};
  AppStrings strings{AppLanguage::en};
  std::shared_ptr<FakeRecordDetailWindow> window = std::make_shared<FakeRecordDetailWindow>();
  // Refers to the window's own tab: writing it chooses the tab for the next view, and reading it
  // after an action tells whether the view switched tabs. `window` must stay declared above it.
  std::optional<RecordTab>& currentTab = window->tab;
  std::optional<ActiveRecordingState>& recording = window->recording;
  std::shared_ptr<Record> record;
};

// What assistive technology reads of a menu's entry: its description.
std::string accessibleDescription(QMenu& menu, const QAction& entry) {
  QAccessibleInterface* list = QAccessible::queryAccessibleInterface(&menu);
  // Qt may return no interface for the menu; the null test in the loop condition then goes
  // straight to the fallback text. Entries are matched by the identity of their action, not by
  // label.
  for (int index = 0; list != nullptr && index < list->childCount(); ++index) {
    QAccessibleInterface* item = list->child(index);
    if (item != nullptr && item->object() == &entry) return item->text(QAccessible::Description).toStdString();
  }
  // Differs from an empty description on purpose: a check that expects "" must fail when the entry
  // is missing from the menu.
  return "(no entry)";
}

// A build without a summary service offers no summary: neither menu's
// entry can be chosen, both say why to anyone who reaches them, also
// without hovering, and a failure offers no retry.
TEST_F(RecordDetailSummaryTest, WithoutASummaryServiceNothingOffersASummary) {
  generation.serviceSetUp = false;
  auto view = show(RecordTab::summary);
  advance(*view, scriptedSummaryState("", false, false, 0,
                                      SummaryFailureReason::of(SummaryFailureReason::Case::apiNotConfigured)));
  EXPECT_TRUE(view->summaryFailureCard()->isVisible());
  EXPECT_EQ(shown(view->summaryFailureMessage()), text(StringKey::summaryAPINotConfigured));
  EXPECT_FALSE(view->summaryRetryButton()->isVisible()) << "a retry that cannot succeed";
  EXPECT_FALSE(view->summaryAction()->isEnabled());
  EXPECT_EQ(view->summaryAction()->toolTip().toStdString(), text(StringKey::summaryAPINotConfigured));
  // `value(0)` yields null when the action belongs to nothing, and the cast passes null on, so the
  // assertion below stops the test before the menu is dereferenced.
  QMenu* tabMenu = qobject_cast<QMenu*>(view->summaryAction()->associatedObjects().value(0));
  ASSERT_NE(tabMenu, nullptr);
  EXPECT_EQ(accessibleDescription(*tabMenu, *view->summaryAction()), text(StringKey::summaryAPINotConfigured));
  EXPECT_FALSE(view->actionsMenu()->inputs().isSummaryEnabled);
  QMenu* header = view->actionsMenu()->menu();
  const QList<QAction*> entries = header->actions();
  auto summaryEntry = std::find_if(entries.begin(), entries.end(), [&](QAction* entry) {
    return entry->text().toStdString() == text(StringKey::generateSummary);
  });
  ASSERT_NE(summaryEntry, entries.end());
  EXPECT_EQ(accessibleDescription(*header, **summaryEntry), text(StringKey::summaryAPINotConfigured));
  // Both calls go round the widgets' state: the model is asked directly although the action is
  // disabled, and `click()` works on a hidden button as long as it is enabled. No start may come
  // from either route.
  view->model().performSummaryMenuAction();
  view->summaryRetryButton()->click();
  EXPECT_TRUE(generation.starts.empty());

  // Only the service flag changes; the failure state stays as scripted. The retry button and the
  // entries must therefore follow the flag on the next render, without a new view.
  generation.serviceSetUp = true;
  view->render();
  EXPECT_TRUE(view->summaryRetryButton()->isVisible());
  EXPECT_TRUE(view->summaryAction()->isEnabled());
  EXPECT_TRUE(view->actionsMenu()->inputs().isSummaryEnabled);
  EXPECT_EQ(accessibleDescription(*tabMenu, *view->summaryAction()), "") << "nothing to explain";
}

// Follows one action through its whole cycle, as its label goes from generate to stop to
// regenerate, and checks what each trigger reaches in the generator.
TEST_F(RecordDetailSummaryTest, AGenerationStreamsIntoTheProgressPageAndStoppingLeavesItsTextInTheEditor) {
  auto view = show();
  QAction* action = view->summaryAction();
  EXPECT_EQ(action->text().toStdString(), text(StringKey::generateSummary));
  ASSERT_TRUE(action->isEnabled());

  action->trigger();
  ASSERT_EQ(generation.starts.size(), 1u);
  // The start carries the summary shown so far, empty here, followed by the transcript and the
  // notes.
  EXPECT_EQ(generation.starts[0],
            (FakeRecordDetailSummaries::Start{"", "Transcript of Standup", "Notes of Standup"}));
  EXPECT_EQ(currentTab, RecordTab::summary);
  view->render();
  EXPECT_EQ(view->currentContent(), view->summaryProgressPage());
  EXPECT_EQ(action->text().toStdString(), text(StringKey::summaryStopGeneration));
  EXPECT_TRUE(action->isEnabled());

  // The row names the phase of the answer; the text streams in read-only.
  struct ProgressStep {
    bool retrying;
    std::int64_t characters;
    const char* text;
    StringKey label;
  };
  // The label depends on both the retry flag and the character count: a retry with 0 characters is
  // restarting, and with 6 it is generating again. The empty text of the second step also checks
  // that "First" does not linger once the retry begins.
  const ProgressStep steps[] = {
      {false, 5, "First", StringKey::summaryGenerating},
      {true, 0, "", StringKey::summaryRestarting},
      {true, 6, "Second", StringKey::summaryGeneratingAgain},
  };
  for (const ProgressStep& step : steps) {
    advance(*view, scriptedSummaryState(step.text, true, step.retrying, step.characters));
    EXPECT_EQ(shown(view->summaryProgressLabel()), text(step.label)) << step.text;
    EXPECT_EQ(view->summaryStreamedText()->toPlainText().toStdString(), step.text);
    EXPECT_TRUE(view->summaryStreamedText()->isReadOnly());
  }
  const int syncsWhileGenerating = syncs;

  // The same action now stops the generation. The cancel is awaited on the loop, so the test does
  // not rely on it being finished when `trigger` returns.
  action->trigger();
  ASSERT_TRUE(loop.runUntil([&] { return generation.cancels == 1 && !generation.generating(); }));
  view->render();
  EXPECT_EQ(view->currentContent(), view->editor(RecordTab::summary));
  EXPECT_EQ(view->editor(RecordTab::summary)->toPlainText().toStdString(), "Second");
  EXPECT_GT(syncs, syncsWhileGenerating);
  EXPECT_EQ(action->text().toStdString(), text(StringKey::regenerateSummary));
  // The generator's own text is no edit: nothing is saved, the state stays.
  EXPECT_FALSE(view->model().hasPendingSummarySave());
  EXPECT_EQ(generation.discards, 0);

  // An edit of the user drops the state and saves.
  view->editor(RecordTab::summary)->setPlainText("Second, edited");
  EXPECT_EQ(generation.discards, 1);
  EXPECT_TRUE(view->model().hasPendingSummarySave());
}

TEST_F(RecordDetailSummaryTest, AFailureShowsTheCardAboveAnyTextAndItsRetryStartsAgain) {
  struct FailureCase {
    const char* name;
    SummaryFailureReason reason;
    const char* text;
    bool hint;
  };
  const FailureCase cases[] = {
      {"service status without text", SummaryFailureReason::http(503), "", false},
      {"storage with text", SummaryFailureReason::of(SummaryFailureReason::Case::storage), "Kept part", true},
      {"empty answer, blank text", SummaryFailureReason::of(SummaryFailureReason::Case::emptyResponse), " \n", true},
  };
  for (const FailureCase& c : cases) {
    // Clears the starts and state of the previous case; otherwise the count of exactly one start
    // below would fail from the second case on.
    generation = {};
    auto view = show(RecordTab::summary);
    advance(*view, scriptedSummaryState(c.text, false, false, 0, c.reason));
    EXPECT_TRUE(view->summaryFailureCard()->isVisible()) << c.name;
    EXPECT_EQ(view->summaryFailureHint()->isVisible(), c.hint) << c.name;
    EXPECT_EQ(shown(view->summaryFailureMessage()), c.reason.localizedMessage(strings)) << c.name;
    // Only "Kept part" counts as text. The blank " \n" must not bring up the editor, just like the
    // empty string.
    const bool hasText = std::string_view(c.text) == "Kept part";
    EXPECT_EQ(view->currentContent() == view->editor(RecordTab::summary), hasText) << c.name;
    if (hasText) {
      EXPECT_EQ(view->editor(RecordTab::summary)->toPlainText().toStdString(), c.text);
    }

    ASSERT_TRUE(view->summaryRetryButton()->isEnabled()) << c.name;
    view->summaryRetryButton()->click();
    ASSERT_EQ(generation.starts.size(), 1u) << c.name;
    // The retry passes on the state's text unchanged, so even the blank " \n" arrives as it was.
    EXPECT_EQ(generation.starts[0].shown, c.text) << c.name;
    view->render();
    EXPECT_FALSE(view->summaryFailureCard()->isVisible()) << c.name;
    EXPECT_EQ(view->currentContent(), view->summaryProgressPage()) << c.name;
  }
}

TEST_F(RecordDetailSummaryTest, GeneratingNeedsASettledReadableTranscriptWithText) {
  {
    // Recording: nothing may start.
    recording = ActiveRecordingState{};
    auto view = show(RecordTab::notes, false);
    EXPECT_FALSE(view->model().canGenerateSummary());
    EXPECT_FALSE(view->summaryAction()->isEnabled());
    EXPECT_EQ(view->summaryAction()->toolTip().toStdString(), text(StringKey::summaryBlockedByPostProcessing));
    // Calls the model directly, since the disabled action would not get this far; the model has to
    // refuse by itself.
    view->model().generateSummary();
    EXPECT_TRUE(generation.starts.empty());
    // The window is shared by the blocks of this test, so the recording has to end here or the
    // later views would be blocked too.
    recording.reset();
  }
  {
    // The file was emptied after the load: nothing happens, the tab stays.
    auto view = show(RecordTab::notes);
    TemporaryRecordLibrary::writeFile(record->transcriptFilePath()->fileSystemPath(), " \n");
    view->model().generateSummary();
    EXPECT_TRUE(generation.starts.empty());
    EXPECT_EQ(currentTab, RecordTab::notes);
  }
  {
    // The file went away: the transcript tab shows it as unavailable. The
    // text is back before the view loads it, which it may do at any moment.
    TemporaryRecordLibrary::writeFile(record->transcriptFilePath()->fileSystemPath(), "Transcript of Standup");
    auto view = show(RecordTab::notes);
    // Shows that generating was possible before the file is removed, so the refusal below comes
    // from the missing file and not from an earlier block.
    ASSERT_TRUE(view->model().canGenerateSummary());
    std::remove(record->transcriptFilePath()->fileSystemPath().c_str());
    view->summaryAction()->trigger();
    EXPECT_TRUE(generation.starts.empty());
    EXPECT_EQ(currentTab, RecordTab::transcript);
    EXPECT_FALSE(view->model().canGenerateSummary());
  }
  {
    // A transcript of only its format marker line holds no text; with a
    // line of text after the marker it does.
    // Each on a record of its own, so the window's draft loads it afresh.
    const std::string marker(RecordTranscriptDraft::headerMarkers().front());
    // `show` opens the fixture's `record`, which the loop replaces; the original is kept here and
    // put back after the loop.
    const std::shared_ptr<Record> first = record;
    for (const auto& [body, expected] : {std::pair<std::string, bool>{"", false}, {"We agreed on the budget.", true}}) {
      record = library.makeRecord("Marker");
      record->setPostRecordingStatus(PostRecordingStatus::completed);
      library.context().save();
      TemporaryRecordLibrary::writeFile(record->transcriptFilePath()->fileSystemPath(), marker + "\n\n" + body);
      auto view = show(RecordTab::notes);
      EXPECT_EQ(view->model().canGenerateSummary(), expected) << "body \"" << body << "\"";
    }
    record = first;
  }
}

TEST_F(RecordDetailSummaryTest, AFailedSummarySaveKeepsItsTextOnlyForItsOwnGenerationRevision) {
  struct DraftCase {
    const char* name;
    std::optional<std::int64_t> draftRevision;  // the state ends at revision 2
    const char* shownText;
  };
  const DraftCase cases[] = {
      {"same revision", 2, "typed by the user"},
      {"earlier revision", 1, "generated"},
      {"no revision", std::nullopt, "generated"},
  };
  for (const DraftCase& c : cases) {
    generation = {};
    // After the reset, these two writes bring the state to revision 2, the number the drafts in
    // the table are compared with.
    generation.write(scriptedSummaryState("generating", true));
    generation.write(scriptedSummaryState("generated", false));
    // A save of an earlier view of the record failed.
    drafts.failedDrafts()->setDraft(record->id(), RecordFailedDrafts::Field::summary,
                                    {"typed by the user", RecordFailedDrafts::FailureDetail::external("disk full"),
                                     c.draftRevision});
    auto view = show(RecordTab::summary);
    EXPECT_EQ(view->model().summaryText(), c.shownText) << c.name;
    // A draft that loses to the generated text is also removed from the store, so it cannot come
    // back later. Only the draft with revision 2 stays; an empty optional compares unequal to 2,
    // so a draft without a revision is dropped like the one with revision 1.
    EXPECT_EQ(drafts.failedDrafts()->draft(record->id(), RecordFailedDrafts::Field::summary).has_value(),
              c.draftRevision == 2)
        << c.name;
    // The store and the record outlive the case, so the draft that was kept is cleared before the
    // next one.
    drafts.failedDrafts()->removeDraft(record->id(), RecordFailedDrafts::Field::summary);
  }
}

}  // namespace
}  // namespace korvello
