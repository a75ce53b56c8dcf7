/*
 * Drives the real main window against fake services and checks what a user meets: visible layers,
 * sheets, alerts, focus, names for screen readers, layout direction and colours. Most tests change
 * a part of the window's state and look at the widgets, then click or press a key and read the
 * state back. State changes reach the widgets at once, but layout and the deletion of closed
 * dialogs wait for the event loop, so events are processed before sizes or vanished dialogs are
 * checked. The tests at the end without a fixture build the window with bare services.
 */
#include "ui/content_view.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>

#include "presentation/settings_options.h"
#include "records/record_folder.h"
#include "ui/power_saving_mode_toggle.h"
#include "ui/qt_main_actor.h"
#include "ui/settings_view.h"
#include "ui/testing/fake_window_environment.h"
#include "ui/testing/qt_test_application.h"

namespace korvello {
namespace {

using ::testing::_;

// The members build on one another in declaration order: application, fakes, state, view. They are
// destroyed in reverse, so the view goes while the state and the desktop it refers to still exist.
class ContentViewTest : public ::testing::Test {
protected:
  // Shown and active at a known size, because visibility, focus and splitter sizes mean little on
  // a window that was never shown.
  ContentViewTest() {
    view.resize(900, 600);
    view.show();
    QApplication::setActiveWindow(&view);
  }
  // First: the view below needs the application.
  QApplication& application = qtTestApplication();
  FakeWindowEnvironment fakes;
  ContentViewState state{fakes.environment()};
  ContentView view{state, fakes.desktop};
};

// Sets a scroll position and a splitter division that differ from a fresh window's, then opens and
// leaves the settings and expects both back. A workspace that was rebuilt instead of hidden would
// lose them.
TEST_F(ContentViewTest, SettingsHideTheWorkspaceAndKeepItsState) {
  auto* tall = new QWidget;
  // Far taller than the 600 point window, so the scroll bar has room for the value 700 set below.
  // A scroll bar clamps a value beyond its range.
  tall->setMinimumHeight(3000);
  view.detailColumn()->setWidget(tall);
  view.splitter()->setSizes({300, 600});
  // The scroll bar gets its range from the layout, which runs here. Without it, setValue(700)
  // would be clamped to the old range.
  QApplication::processEvents();
  view.detailColumn()->verticalScrollBar()->setValue(700);
  // Read back instead of assuming 300 and 600, since the splitter fits a request to its handle and
  // its children's minimum sizes.
  QList<int> sizes = view.splitter()->sizes();
  EXPECT_TRUE(view.settingsLayer()->isHidden());

  state.settings().openSettings(SettingsSection::appearance);
  EXPECT_FALSE(view.workspace()->isVisible());
  EXPECT_TRUE(view.settingsLayer()->isVisible());
  for (QAbstractButton* button : {view.historyToggle(), view.feedbackButton()}) {
    EXPECT_FALSE(button->isVisible()) << button->objectName().toStdString();
    EXPECT_FALSE(button->isEnabled()) << button->objectName().toStdString();
    // A hidden button keeps its place in the layout, so the rest of the header does not shift when
    // the settings open.
    EXPECT_TRUE(button->sizePolicy().retainSizeWhenHidden());
    // A screen reader asks the accessibility interface, not the widget, so the hidden state is
    // checked there as well.
    EXPECT_TRUE(QAccessible::queryAccessibleInterface(button)->state().invisible);
  }
  EXPECT_TRUE(QAccessible::queryAccessibleInterface(view.workspace())->state().invisible);
  // The centre of the feedback button in window coordinates. While the button is hidden the spot
  // drags the window, and the last check of this test expects the same spot to belong to the
  // button again.
  EXPECT_TRUE(view.titlebarMonitor().isDraggable(
      view.feedbackButton()->mapTo(&view, view.feedbackButton()->rect().center())))
      << "hidden controls no longer keep presses";

  auto* close = view.settingsLayer()->findChild<QAbstractButton*>("settings.back");
  ASSERT_NE(close, nullptr);
  // Either a name or a visible text is enough; the check fails when both are empty.
  EXPECT_FALSE(close->accessibleName().isEmpty() && close->text().isEmpty());
  QTest::mouseClick(close, Qt::LeftButton);
  EXPECT_TRUE(view.workspace()->isVisible());
  EXPECT_TRUE(view.feedbackButton()->isVisible());
  EXPECT_TRUE(view.feedbackButton()->isEnabled());
  EXPECT_EQ(view.splitter()->sizes(), sizes);
  EXPECT_EQ(view.detailColumn()->verticalScrollBar()->value(), 700);
  // The opposite of the earlier check at the same point: the button is back and takes its presses,
  // so the title bar must not start a drag there.
  EXPECT_FALSE(view.titlebarMonitor().isDraggable(
      view.feedbackButton()->mapTo(&view, view.feedbackButton()->rect().center())));
}

// The feedback button shows an icon, so its name and tooltip are the words a user can get from it.
TEST_F(ContentViewTest, HeaderControlsHaveNamesForScreenReaders) {
  EXPECT_EQ(view.feedbackButton()->objectName(), "main-window-feedback-button");
  // Compared with the string table, so a reworded title does not break the test but a missing or
  // wrong key does.
  EXPECT_EQ(view.feedbackButton()->accessibleName().toStdString(), AppStrings(AppLanguage::en).text(StringKey::feedbackTitle));
  EXPECT_FALSE(view.feedbackButton()->toolTip().isEmpty());
  EXPECT_FALSE(view.historyToggle()->accessibleName().isEmpty());
  EXPECT_FALSE(view.feedbackButton()->icon().isNull());
}

// Walks one form through held, sending and sent, with the fake steps sleeping on a manual clock so
// that the sending phase lasts as long as the test needs.
TEST_F(ContentViewTest, FeedbackSheetRefusesEscapeWhileSendingAndReturnsFocus) {
  QtMainActor mainActor;
  // Pumps Qt events until the condition holds or 20 seconds of real time are over. It then asks
  // the condition once more, so one that became true in the last pass still counts.
  // processEvents() returns early when nothing is pending, so this is a polling loop.
  const auto processUntil = [](const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return done();
  };
  QTest::mouseClick(view.feedbackButton(), Qt::LeftButton);
  // Kept for the whole test: the form is read again after the state has let go of it, to see that
  // it was reset.
  auto form = state.feedback().feedbackForm();
  ASSERT_NE(form, nullptr);
  FeedbackSheet* sheet = view.feedbackSheet();
  ASSERT_NE(sheet, nullptr);
  EXPECT_TRUE(sheet->isVisible());
  EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
  EXPECT_EQ(sheet->model(), form);

  // Held in the send.
  korvello::testing::FakeFeedbackFormSteps& steps = fakes.feedbackSteps;
  // Gives the reset something to clear, as the description must be empty after Done.
  form->updateDescription("It froze");
  // Must be set before the click, or the send could run past its steps before the test gets to
  // look.
  steps.holdSteps = true;
  sheet->findChild<QPushButton*>("feedback-send")->click();
  // The clock can wake just those who already sleep on it, so the test waits for the sleeper
  // before it advances the time.
  ASSERT_TRUE(processUntil([&] { return steps.held.sleeperCount() > 0; }));
  // Wakes the first held step. holdSteps is still set, so the form then stays in the sending phase
  // for the checks below.
  steps.held.advance(std::chrono::seconds(1));
  ASSERT_TRUE(processUntil([&] { return form->phase().kind == FeedbackFormPhase::Kind::sending; }));
  QTest::keyClick(sheet, Qt::Key_Escape);
  EXPECT_TRUE(sheet->isVisible());
  // QWidget::close() returns false when the close event was ignored, which shows that the refusal
  // covers more than the Escape key.
  EXPECT_FALSE(sheet->close()) << "the window system's close is refused too";
  EXPECT_EQ(state.feedback().feedbackForm(), form);

  // Cleared before the clock moves, so the woken step finds nothing more to hold it and the send
  // runs to its end.
  steps.holdSteps = false;
  steps.held.advance(std::chrono::seconds(1));
  ASSERT_TRUE(processUntil([&] { return form->phase().kind == FeedbackFormPhase::Kind::sent; }));
  // The click at the start may have left the focus on this button. Clearing it makes the later
  // check prove that closing the sheet put it there.
  view.feedbackButton()->clearFocus();
  // Return activates Done, which resets the form and closes the sheet.
  QTest::keyClick(sheet, Qt::Key_Return);
  // No events are processed in between: the key press itself must clear the form.
  EXPECT_EQ(state.feedback().feedbackForm(), nullptr);
  EXPECT_EQ(form->draftDescription(), "");
  QApplication::processEvents();
  // A plain processEvents() can leave deleteLater() requests waiting, so they are delivered
  // explicitly before the sheet is expected to be gone.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(view.feedbackSheet(), nullptr);
  // The window's focus widget: it has the focus once the window is active again.
  EXPECT_EQ(view.focusWidget(), view.feedbackButton());

  // From the settings screen: editing, Escape closes, focus is left alone.
  state.settings().openSettings(SettingsSection::about);
  state.feedback().openFeedbackForm();
  // Fetched again, because the earlier sheet has been deleted and its pointer must not be used.
  sheet = view.feedbackSheet();
  ASSERT_NE(sheet, nullptr);
  QTest::keyClick(sheet, Qt::Key_Escape);
  EXPECT_EQ(state.feedback().feedbackForm(), nullptr);
  // The button is hidden behind the settings here, so returning the focus to it would take the
  // focus away from the visible screen.
  EXPECT_FALSE(view.feedbackButton()->hasFocus());
}

// Return must be the harmless choice: it cancels, and deleting takes a click on its own button.
TEST_F(ContentViewTest, DeleteConfirmationCancelsOnReturn) {
  state.library().setPendingRecordDeletion(
      {{Uuid::random(), "Plan", std::nullopt}, {Uuid::random(), "Retro", std::nullopt}});
  QMessageBox* box = view.deleteConfirmation();
  ASSERT_NE(box, nullptr);
  EXPECT_TRUE(box->isVisible());
  EXPECT_EQ(box->windowModality(), Qt::WindowModal);
  // The titles are put in curly quotes and joined with a comma, in the order in which they were
  // handed in.
  EXPECT_EQ(box->informativeText().toStdString(), "\u201CPlan\u201D, \u201CRetro\u201D will be moved to the Trash.");
  EXPECT_EQ(box->text(), "Delete Recording?");
  QTest::keyClick(box, Qt::Key_Return);  // the strict mock fails on any deletion
  EXPECT_TRUE(state.library().pendingRecordDeletion().empty());
  QApplication::processEvents();
  // The pending list empties with the key press, but the box is let go once events have run.
  EXPECT_EQ(view.deleteConfirmation(), nullptr);

  // Held in a variable because its id is random: the mock must receive the very entries that were
  // shown, and a second literal would have another id.
  std::vector<PendingRecordDeletion> one{{Uuid::random(), "Plan", std::nullopt}};
  state.library().setPendingRecordDeletion(one);
  // Set before the click, since the mock has to know of the call before it happens. Until here any
  // deletion was a failure.
  EXPECT_CALL(fakes.recordDeletion, deletePendingRecords(one));
  QTest::mouseClick(view.deleteConfirmation()->findChild<QAbstractButton*>("delete-confirmation-delete-button"),
                    Qt::LeftButton);
  // Confirming empties the list just as cancelling does, which is what closes the box.
  EXPECT_TRUE(state.library().pendingRecordDeletion().empty());
}

// A window manager cuts a title that its box is too narrow for ("Impo…
// ailed"): at the window's smallest size, every alert is as wide as its
// title in the title bar's bold font beside the bar's icon and buttons
// (160 points), and a refused import reads its sizes as a reader takes them.
TEST_F(ContentViewTest, EveryAlertKeepsRoomForItsTitleAtTheWindowsSmallestSize) {
  // Showing an error may record feedback, and how often does not matter to this test.
  EXPECT_CALL(fakes.feedbackRecording, record(_)).Times(::testing::AnyNumber());
  view.resize(view.minimumSizeHint());
  QApplication::processEvents();
  using P = RecordDeletionErrorPresentation;
  using R = RecordingImportFailureReason;
  // The alert is fetched through a function because it does not exist until present() has run.
  struct Row {
    const char* name;
    std::function<void()> present;
    std::function<QMessageBox*()> alert;
    std::function<void()> clear;
  };
  const Row rows[] = {
      {"folder error",
       [&] {
         state.library().setRecordFolderError(
             RecordFolderErrorPresentation{RecordFolderErrorPresentation::Case::persistence});
       },
       [&] { return view.folderErrorAlert(); }, [&] { state.library().setRecordFolderError({}); }},
      {"deletion error", [&] { state.library().setRecordDeletionError(P{P::AfterCommit{}}); },
       [&] { return view.deletionErrorAlert(); }, [&] { state.library().setRecordDeletionError(std::nullopt); }},
      {"refused import",
       [&] { state.imports().setRecordingImportError(RecordingImportFailure{R::insufficientSpace, 14197418, 303104}); },
       [&] { return view.importErrorAlert(); }, [&] { state.imports().setRecordingImportError({}); }},
      {"delete confirmation",
       [&] { state.library().setPendingRecordDeletion({{Uuid::random(), "Plan", std::nullopt}}); },
       [&] { return view.deleteConfirmation(); }, [&] { state.library().setPendingRecordDeletion({}); }},
      {"missing record folders",
       [&] { state.library().setMissingRecordFolders({{Uuid::random(), "Plan", std::nullopt}}); },
       [&] { return view.missingRecordsNotice(); }, [&] { state.library().keepMissingRecords(); }},
  };
  for (const Row& row : rows) {
    row.present();
    QMessageBox* box = row.alert();
    ASSERT_NE(box, nullptr) << row.name;
    QApplication::processEvents();
    // The title bar is drawn by the window manager, so its text cannot be measured directly. The
    // box's own font in bold stands in for it.
    QFont bold = box->font();
    bold.setBold(true);
    // A title that measures 90 points needs a box of at least 90 + 160 = 250.
    EXPECT_GE(box->width(), QFontMetrics(bold).horizontalAdvance(box->windowTitle()) + 160)
        << row.name << ": " << box->windowTitle().toStdString();
    if (box == view.importErrorAlert()) {
      // The units are decimal: 14197418 / 1000000 is 14.197, shown as 14.2 MB, and 303104 / 1000
      // is 303.1, shown as 303 kB. The exact byte counts follow in brackets.
      EXPECT_EQ(box->informativeText().toStdString(),
                "Not enough disk space: 14.2 MB (14197418 bytes) needed, 303 kB (303104 bytes) free.");
      ASSERT_EQ(box->buttons().size(), 1);
      EXPECT_EQ(box->buttons().front()->text(), "OK");
    }
    // Cleared before the next row, so that each alert is measured alone.
    row.clear();
    QApplication::processEvents();
  }
}

// The window mirrors for Arabic, Persian and Hebrew, but the trailing group and the settings title
// bar keep their order in every language tried.
TEST_F(ContentViewTest, RightToLeftLanguagesKeepTheTrailingGroupLeftToRight) {
  // The trailing group shows on battery power, so it is brought up first and its direction is
  // checked while visible.
  fakes.settings->setIsOnBatteryPower(true);
  EXPECT_TRUE(view.trailingGroup()->isVisibleTo(&view));
  // German comes last to show that the window also turns back from right to left.
  for (const char* code : {"ar", "fa", "he", "de"}) {
    fakes.defaults.set("appLanguage", code);
    // Storing the preference alone is not relied on here; the state is told to read it again.
    state.settings().interfaceLanguagePreferenceChanged();
    bool rtl = std::string_view(code) != "de";
    EXPECT_EQ(view.layoutDirection(), rtl ? Qt::RightToLeft : Qt::LeftToRight) << code;
    EXPECT_EQ(view.historyToggle()->layoutDirection(), view.layoutDirection()) << code;
    EXPECT_EQ(view.trailingGroup()->layoutDirection(), Qt::LeftToRight) << code;
    EXPECT_EQ(view.findChild<QWidget*>("settings.titlebar")->layoutDirection(), Qt::LeftToRight) << code;
  }
}

// Each alert is opened and dismissed in both directions: the state opens it, and any way of
// closing it clears the state.
TEST_F(ContentViewTest, ErrorAlertsFollowTheirStateAndClearItWhenDismissed) {
  EXPECT_CALL(fakes.feedbackRecording, record(_)).Times(::testing::AnyNumber());
  using P = RecordDeletionErrorPresentation;
  // isPresent reads the state and alert reads the widget, so the test can tell a cleared state
  // from a box that merely vanished.
  struct Row {
    std::function<void()> present;
    std::function<bool()> isPresent;
    std::function<QMessageBox*()> alert;
    const char* title;
  };
  const Row rows[] = {
      {[&] {
         state.library().setRecordFolderError(
             RecordFolderErrorPresentation{RecordFolderErrorPresentation::Case::persistence});
       },
       [&] { return state.library().recordFolderError().has_value(); }, [&] { return view.folderErrorAlert(); },
       "Folder"},
      {[&] { state.library().setRecordDeletionError(P{P::BeforeCommit{false}}); },
       [&] { return state.library().recordDeletionError().has_value(); }, [&] { return view.deletionErrorAlert(); },
       "Deletion Failed"},
      {[&] { state.imports().setRecordingImportError(RecordingImportFailureReason::noAudio); },
       [&] { return state.imports().recordingImportError().has_value(); }, [&] { return view.importErrorAlert(); },
       "Import Failed"},
      {[&] { state.imports().setRecordingImportUnreadableNote(2.3); },
       [&] { return state.imports().recordingImportUnreadableNote().has_value(); },
       [&] { return view.importNoteAlert(); }, "Part of the Recording Was Left Out"},
  };
  for (const Row& row : rows) {
    // 0 clicks the button, 1 presses Escape and 2 closes the box as the window system would. With
    // four rows that makes twelve rounds, each with a newly presented alert.
    for (int dismissal = 0; dismissal < 3; ++dismissal) {
      row.present();
      QMessageBox* box = row.alert();
      ASSERT_NE(box, nullptr) << row.title;
      EXPECT_TRUE(box->isVisible());
      EXPECT_EQ(box->windowModality(), Qt::WindowModal);
      EXPECT_EQ(box->text(), row.title);
      EXPECT_FALSE(box->informativeText().isEmpty());
      // Asserted because front() is read next. A QMessageBox also takes a single button as its
      // escape button, which is what lets Escape and close() work.
      ASSERT_EQ(box->buttons().size(), 1);
      EXPECT_EQ(box->buttons().front()->text(), "OK");
      if (dismissal == 0) QTest::mouseClick(box->buttons().front(), Qt::LeftButton);
      if (dismissal == 1) QTest::keyClick(box, Qt::Key_Escape);
      if (dismissal == 2) {
        EXPECT_TRUE(box->close());
      }
      // Checked before any events run: the dismissal clears the state at once, while the box
      // itself goes with the event loop below.
      EXPECT_FALSE(row.isPresent()) << row.title << " dismissal " << dismissal;
      QApplication::processEvents();
      EXPECT_EQ(row.alert(), nullptr) << row.title;
    }
  }

  state.library().setRecordDeletionError(P{P::BeforeCommit{true}});
  QMessageBox* box = view.deletionErrorAlert();
  // Copied now, because the same box gets new texts in the next step and the old one could no
  // longer be compared.
  QString before = box->informativeText();
  state.library().setRecordDeletionError(P{P::AfterCommit{}});
  EXPECT_EQ(view.deletionErrorAlert(), box) << "a new value replaces the texts";
  EXPECT_EQ(box->text(), "Cleanup Incomplete");
  EXPECT_NE(box->informativeText(), before);
  state.library().setRecordDeletionError(std::nullopt);
  EXPECT_EQ(view.deletionErrorAlert(), nullptr) << "clearing the state dismisses the alert";
  // Read before any events are processed, since processing them may delete the dismissed box and
  // leave this pointer dangling.
  EXPECT_FALSE(box->isVisible());
}

// Covers one sheet driven by a flag, one by a request value and one by an object, and counts the
// dismiss handlers as it goes: one for the import, one for the replaced request, one for Done and
// one for the folder deletion.
TEST_F(ContentViewTest, SheetsFollowTheirStateAndClearItWhenDismissed) {
  int dismissals = 0;
  bool requestClearedFirst = false;
  for (MainWindowSheet which :
       {MainWindowSheet::folderDelete, MainWindowSheet::recordingImport, MainWindowSheet::folderName}) {
    // The content comes in two parts: a builder that fills the empty dialog and a handler that
    // runs when the sheet has been dismissed.
    view.setSheetContent(which, {[](QDialog& sheet) {
                                   auto* done = new QPushButton("Done", &sheet);
                                   done->setObjectName("done");
                                   QObject::connect(done, &QPushButton::clicked, &sheet, &QDialog::accept);
                                 },
                                 [&, which] {
                                   ++dismissals;
                                   // The other two sheets are just counted; the rest of the
                                   // handler concerns the folder name request.
                                   if (which != MainWindowSheet::folderName) return;
                                   // Records what the handler finds, so the test can later prove
                                   // that the request was cleared before the handler ran and not
                                   // after it.
                                   requestClearedFirst = !state.library().recordFolderNameRequest().has_value();
                                   // As the folder commands do: a held-back error shows once the sheet is gone.
                                   state.library().setRecordFolderNameSheetPresented(false);
                                   // The error moves from the pending place to the shown one. The
                                   // pending value is cleared first, so the render caused by the
                                   // second call does not find the error in both.
                                   if (auto error = state.library().pendingRecordFolderError()) {
                                     state.library().setPendingRecordFolderError(std::nullopt);
                                     state.library().setRecordFolderError(error);
                                   }
                                 }});
  }
  state.imports().setRecordingImportSheetPresented(true);
  QDialog* import = view.sheet(MainWindowSheet::recordingImport);
  ASSERT_NE(import, nullptr);
  EXPECT_TRUE(import->isVisible());
  EXPECT_EQ(import->windowModality(), Qt::WindowModal);
  // Escape rejects the dialog instead of accepting it, and must clear the flag all the same.
  QTest::keyClick(import, Qt::Key_Escape);
  EXPECT_FALSE(state.imports().isRecordingImportSheetPresented());
  EXPECT_EQ(view.sheet(MainWindowSheet::recordingImport), nullptr);
  EXPECT_EQ(dismissals, 1);

  RecordFolderNameRequest first{Uuid::random(), std::nullopt, std::nullopt, std::nullopt};
  state.library().setRecordFolderNameRequest(first);
  QDialog* sheet = view.sheet(MainWindowSheet::folderName);
  ASSERT_NE(sheet, nullptr);
  state.library().setRecordFolderNameRequest(first);
  EXPECT_EQ(view.sheet(MainWindowSheet::folderName), sheet) << "the same request keeps its sheet";
  // A different id makes it another request, so the open sheet is dismissed, which runs its
  // handler and brings the count to 2.
  state.library().setRecordFolderNameRequest(
      RecordFolderNameRequest{Uuid::random(), Uuid::random(), std::nullopt, std::nullopt});
  EXPECT_NE(view.sheet(MainWindowSheet::folderName), sheet) << "a new request gets a fresh sheet";
  EXPECT_EQ(dismissals, 2);
  QApplication::processEvents();
  int shown = 0;
  // findChildren() also returns closed sheets that still wait for deletion, so the visible ones
  // are added up instead of taking the list's size.
  for (QDialog* dialog : view.findChildren<QDialog*>("main-window-folder-name-sheet")) shown += dialog->isVisible();
  EXPECT_EQ(shown, 1) << "a render inside the dismiss handler opens no second sheet";
  EXPECT_CALL(fakes.feedbackRecording, record(_)).Times(2);  // shown, then cleared
  state.library().setPendingRecordFolderError(
      RecordFolderErrorPresentation{RecordFolderErrorPresentation::Case::persistence});
  EXPECT_EQ(view.folderErrorAlert(), nullptr) << "held back while the sheet is open";
  // Done accepts the dialog. In one step this clears the request, runs the handler and lets the
  // held-back error appear.
  QTest::mouseClick(view.sheet(MainWindowSheet::folderName)->findChild<QPushButton*>("done"), Qt::LeftButton);
  EXPECT_FALSE(state.library().recordFolderNameRequest());
  EXPECT_TRUE(requestClearedFirst) << "the dismiss handler sees the request gone";
  EXPECT_EQ(dismissals, 3);
  ASSERT_NE(view.folderErrorAlert(), nullptr) << "the held-back error shows after the sheet";
  state.library().setRecordFolderError(std::nullopt);

  state.library().setDeletingFolder(
      std::make_shared<RecordFolder>(RecordFolder::InitialValues{Uuid::random(), "Plans"}));
  ASSERT_NE(view.sheet(MainWindowSheet::folderDelete), nullptr);
  // Clearing from the state's side, without any input to the sheet, still runs the dismiss
  // handler, as the count of 4 shows.
  state.library().setDeletingFolder(nullptr);
  EXPECT_EQ(view.sheet(MainWindowSheet::folderDelete), nullptr) << "clearing the state dismisses the sheet";
  EXPECT_EQ(dismissals, 4);
}

// No setSheetContent() call is made here, so the flag finds no builder. An empty dialog would
// block the window with nothing in it.
TEST_F(ContentViewTest, SheetsWithoutContentAreNotShown) {
  state.imports().setRecordingImportSheetPresented(true);
  EXPECT_EQ(view.sheet(MainWindowSheet::recordingImport), nullptr);
  EXPECT_TRUE(view.findChildren<QDialog*>().isEmpty());
}

// Checks both directions: a click writes the setting, and a setting changed elsewhere moves the
// checkbox.
TEST_F(ContentViewTest, PowerSavingToggleShowsOnBatteryAndWritesTheSetting) {
  QCheckBox* toggle = view.trailingGroup()->findChild<QCheckBox*>("power-saving-mode-toggle");
  ASSERT_NE(toggle, nullptr);
  // isVisibleTo() asks whether the widget would show if the view did, so the answer depends on the
  // toggle's own state and its parents below the view.
  EXPECT_FALSE(view.trailingGroup()->isVisibleTo(&view));
  fakes.settings->setIsOnBatteryPower(true);
  EXPECT_TRUE(toggle->isVisibleTo(&view));
  EXPECT_EQ(toggle->accessibleName(), "Power saving");
  QTest::mouseClick(toggle, Qt::LeftButton);
  EXPECT_TRUE(fakes.settings->powerSavingModeEnabled());
  // Changed behind the checkbox's back, which must follow without a click.
  fakes.settings->setPowerSavingModeEnabled(false);
  EXPECT_FALSE(toggle->isChecked());
  // Back on mains power the toggle goes away, whatever the setting says.
  fakes.settings->setIsOnBatteryPower(false);
  EXPECT_FALSE(toggle->isVisibleTo(&view));
}

// Every control a screen reader reaches, in every layer, sheet and alert.
TEST_F(ContentViewTest, EveryReachableControlHasAnAccessibleName) {
  EXPECT_CALL(fakes.feedbackRecording, record(_)).Times(::testing::AnyNumber());
  Uuid recording = Uuid::random();
  // The fake records know the same id that is set as the active recording, so the window does not
  // take it for a record that is gone.
  fakes.records.ids = {recording};
  fakes.settings->setIsOnBatteryPower(true);
  state.recording().setActiveRecording(ActiveRecording{recording, {}});
  // Walks the window and all its descendants, open dialogs included since they are its children,
  // and asks each visible control for its accessible name.
  auto check = [&](const char* situation) {
    std::vector<QWidget*> widgets{&view};
    for (QWidget* child : view.findChildren<QWidget*>()) widgets.push_back(child);
    int reached = 0;
    for (QWidget* widget : widgets) {
      if (!widget->isVisible()) continue;
      // Counts buttons even when they take no keyboard focus, and any other widget that does.
      // Labels and plain containers are passed over.
      bool control = qobject_cast<QAbstractButton*>(widget) != nullptr || widget->focusPolicy() != Qt::NoFocus;
      if (!control) continue;
      ++reached;
      QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
      // In a lambda an ASSERT leaves just the lambda, so after a failure here the test goes on to
      // the next situation.
      ASSERT_NE(accessible, nullptr);
      EXPECT_FALSE(accessible->text(QAccessible::Name).isEmpty())
          << situation << ": " << widget->metaObject()->className() << " " << widget->objectName().toStdString();
    }
    // Without this the walk would also pass when nothing was visible and no name was ever read.
    EXPECT_GT(reached, 0) << situation;
  };
  check("main screen");
  state.feedback().openFeedbackForm();
  state.library().setPendingRecordDeletion({{Uuid::random(), "Plan", std::nullopt}});
  state.library().setRecordFolderError(RecordFolderErrorPresentation{});
  state.library().setRecordDeletionError(
      RecordDeletionErrorPresentation{RecordDeletionErrorPresentation::AfterCommit{}});
  state.imports().setRecordingImportError(RecordingImportFailureReason::generic);
  check("sheets and alerts");
  // All sheets and alerts are closed again, so that the last walk covers the settings screen
  // without them.
  state.feedback().closeFeedbackForm();
  state.library().cancelRecordDeletion();
  state.library().setRecordFolderError({});
  state.library().setRecordDeletionError({});
  state.imports().setRecordingImportError({});
  state.settings().openSettings(SettingsSection::recording);
  check("settings");
}

// The root offers only what is built: missing services leave their commands out.
TEST(ContentViewWithoutServicesTest, OffersOnlyWhatIsBuilt) {
  // There is no fixture here to create the application, and widgets cannot be built without one.
  qtTestApplication();
  FakeWindowEnvironment fakes;
  ContentViewEnvironment environment{fakes.ports(), fakes.bareServices()};
  ContentViewState state(std::move(environment));
  ContentView view(state, fakes.desktop);
  view.show();
  EXPECT_TRUE(view.historyToggle()->isVisible());
  EXPECT_FALSE(view.feedbackButton()->isVisible()) << "no feedback form to open";
  state.feedback().openFeedbackForm();
  // The request is dropped when there is no service for it, so no form is left behind that the
  // window could not show.
  EXPECT_EQ(state.feedback().feedbackForm(), nullptr);
  state.library().setRecordFolderError(RecordFolderErrorPresentation{});
  EXPECT_NE(view.folderErrorAlert(), nullptr) << "alerts need no service";
  state.library().setRecordFolderError(std::nullopt);
  // Has no result to check: the step passes when becoming active works without the services.
  state.applicationBecameActive();
  state.settings().openSettings(SettingsSection::recording);
  // The settings need a way out even in the barest window, so the back button is tried here too.
  auto* close = view.settingsLayer()->findChild<QAbstractButton*>("settings.back");
  ASSERT_NE(close, nullptr);
  QTest::mouseClick(close, Qt::LeftButton);
  EXPECT_TRUE(view.workspace()->isVisible());
}

// A service the build lacks answers with nothing to show: no sidebar, no
// model prompt, only the system default microphone, no directory to open,
// no plug-in card, the summary toggles off, and an account page that knows
// of no session.
TEST(ContentViewWithoutServicesTest, LackingServicesShowNothingOfTheirs) {
  qtTestApplication();
  FakeWindowEnvironment fakes;
  ContentViewEnvironment environment{fakes.ports(), fakes.bareServices()};
  ContentViewState state(std::move(environment));
  ContentView view(state, fakes.desktop);
  view.show();
  // The view answers null for parts it did not build, so callers must check before they use them.
  EXPECT_EQ(view.librarySidebar(), nullptr);
  EXPECT_EQ(view.firstScreen(), nullptr);
  state.settings().openSettings(SettingsSection::recording);
  // Dereferenced right after openSettings(), which is when the settings view is sure to be there.
  const SettingsView& settings = *view.settingsView();
  auto* microphone = settings.findChild<QComboBox*>("settings.recording.microphone");
  ASSERT_NE(microphone, nullptr);
  EXPECT_EQ(microphone->count(), 1);
  auto* openPath = settings.findChild<QAbstractButton*>("settings-open-path");
  ASSERT_NE(openPath, nullptr);
  EXPECT_FALSE(openPath->isEnabled());
  auto* noSummaryService = settings.findChild<QLabel*>("settings.summary.not-set-up");
  ASSERT_NE(noSummaryService, nullptr);
  // isHidden() reads whether the label itself was hidden, so it gives the right answer even if its
  // page is not the one on screen. The checks below use it for the same reason.
  EXPECT_FALSE(noSummaryService->isHidden());
  auto* plugin = settings.findChild<QWidget*>("codex.plugin");
  ASSERT_NE(plugin, nullptr);
  EXPECT_TRUE(plugin->isHidden());
  // The surrounding card must go as well, or an empty frame would remain on the page.
  EXPECT_TRUE(plugin->parentWidget()->isHidden()) << "the plug-in card";
  auto* account = settings.findChild<QLabel*>("settings.account.status");
  ASSERT_NE(account, nullptr);
  // A default SummaryAccessState stands for knowing of no session, and the expected text is looked
  // up from it rather than written out.
  EXPECT_EQ(account->text().toStdString(), state.settings().strings().text(accountStatusKey(SummaryAccessState{})));
}

TEST_F(ContentViewTest, PreferredLanguagesAreReadAgainWhenTheApplicationBecomesActive) {
  // Changed after the window was built, so the window still shows the language it read at the
  // start.
  fakes.preferredLanguageTags = {"he-IL"};
  // Building the window may already have counted some, so the check at the end compares with this
  // value.
  int reconciled = fakes.codexReconciliations;
  EXPECT_EQ(view.layoutDirection(), Qt::LeftToRight) << "not before the application is active again";
  // Emits the application's signal by hand, as the test cannot switch to another program. Becoming
  // inactive must not read the languages.
  Q_EMIT qApp->applicationStateChanged(Qt::ApplicationInactive);
  EXPECT_EQ(view.layoutDirection(), Qt::LeftToRight);
  Q_EMIT qApp->applicationStateChanged(Qt::ApplicationActive);
  EXPECT_EQ(view.layoutDirection(), Qt::RightToLeft);
  EXPECT_EQ(view.settingsLayer()->accessibleName().toStdString(), AppStrings(AppLanguage::he).text(StringKey::settings));
  // Exactly one more: the change to active reconciles once and the change to inactive does not.
  EXPECT_EQ(fakes.codexReconciliations, reconciled + 1);
}

TEST_F(ContentViewTest, OpenSheetsAndAlertsFollowTheInterfaceLanguage) {
  EXPECT_CALL(fakes.feedbackRecording, record(_)).Times(::testing::AnyNumber());
  state.feedback().openFeedbackForm();
  state.library().setPendingRecordDeletion({{Uuid::random(), "Plan", std::nullopt}});
  state.imports().setRecordingImportError(RecordingImportFailureReason::noAudio);
  // The pointers are collected once and used again after the switch, so the open dialogs must be
  // changed in place, not closed and opened anew.
  std::vector<QDialog*> dialogs{view.feedbackSheet(), view.deleteConfirmation(), view.importErrorAlert()};
  // Establishes the starting direction, so the check after the switch cannot pass on dialogs that
  // were mirrored all along.
  for (QDialog* dialog : dialogs) EXPECT_EQ(dialog->layoutDirection(), Qt::LeftToRight);
  fakes.defaults.set("appLanguage", "fa");
  state.settings().interfaceLanguagePreferenceChanged();
  for (QDialog* dialog : dialogs) {
    EXPECT_EQ(dialog->layoutDirection(), Qt::RightToLeft) << dialog->objectName().toStdString();
    // The locale is checked besides the direction, because numbers and dates in a dialog are
    // formatted by it.
    EXPECT_EQ(dialog->locale().language(), QLocale::Persian) << dialog->objectName().toStdString();
  }
}

// The palette belongs to the application and so applies to each window and dialog in the process,
// not just to this view.
TEST_F(ContentViewTest, ThemeAndDesktopSetTheApplicationPalette) {
  fakes.settings->setAppearanceTheme(AppTheme::dark);
  EXPECT_EQ(QApplication::palette().color(QPalette::Window), QColor(23, 25, 24));
  EXPECT_EQ(view.appPalette().appearance(), AppAppearance::dark);
  // With the system theme the desktop decides, and the fake desktop starts out light.
  fakes.settings->setAppearanceTheme(AppTheme::system);
  EXPECT_EQ(QApplication::palette().color(QPalette::Window), QColor(245, 245, 244));
  // Dark and high contrast together must give their own palette, and neither wish may hide the
  // other.
  fakes.desktop.set({{.prefersDark = true, .highContrast = true}, false});
  EXPECT_EQ(view.appPalette().appearance(), AppAppearance::highContrastDark);
  // Puts the desktop back to its defaults, as the application's palette outlasts this view.
  fakes.desktop.set({});
}

}  // namespace
}  // namespace korvello
