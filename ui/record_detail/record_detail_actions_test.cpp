// The record's actions around its materials: the service information rows
// and their Russian copy, the copies of one and of all materials, the
// actions menu, the title editor, the toolbar's segments, the header
// actions and the file-manager failure line.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QFocusEvent>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <functional>

#include "core/concurrency/main_actor.h"
#include "core/file_system.h"
#include "records/files/record_directory_opener.h"
#include "records/post_recording_status.h"
#include "records/record.h"
#include "records/testing/temporary_record_library.h"
#include "ui/record_detail/record_detail_actions_menu.h"
#include "presentation/record_detail/record_detail_drafts.h"
#include "ui/record_detail/record_detail_view.h"
#include "presentation/record_detail/record_service_information.h"
#include "ui/record_title_editor.h"
#include "ui/testing/qt_test_application.h"
#include "presentation/testing/fake_record_detail_services.h"
#include "ui/testing/fake_record_detail_commands.h"

namespace korvello {
namespace {

using testing::TemporaryRecordLibrary;

// 2025-03-05 12:00:00 UTC: the same calendar day in every zone the suite runs in.
const Date kActionsRecordDate = dateFromSecondsSince1970(1741176000);

std::string clipboardText() { return QGuiApplication::clipboard()->text().toStdString(); }

// Reduces the rows to their labels so that one comparison checks both which rows exist and their
// order.
std::vector<std::string> rowLabels(const std::vector<RecordServiceInformationParameter>& rows) {
  std::vector<std::string> labels;
  for (const auto& row : rows) labels.push_back(row.label);
  return labels;
}

// Gives each test its own library with one saved, completed record called "Standup" and the notes
// tab selected. The tests change the record, the fake window or the fake ports, and then either
// build a view with `show` or call `render` on an existing one to make it take the change.
class RecordDetailActionsTest : public ::testing::Test {
protected:
  RecordDetailActionsTest() {
    // Qt widgets need an application object, so it is requested here, ahead of the views the tests
    // create.
    qtTestApplication();
    // The edit coordinator comes from the temporary library and has to be in `services` before
    // `show` hands them to the model.
    services.coordinator = library.makeDirectory().edits;
    currentTab = RecordTab::notes;
    record = library.makeRecord("Standup");
    record->setDate(kActionsRecordDate);
    record->setPostRecordingStatus(PostRecordingStatus::completed);
    library.context().save();
  }

  // Builds a view on the shared record, window and drafts. Views made in one test therefore see
  // the same state, which lets a test open a second one in another language. With `waitForLoad`
  // false the main loop is not run here, so the view can be examined before its materials arrive.
  std::unique_ptr<RecordDetailView> show(AppLanguage language = AppLanguage::en, bool waitForLoad = true) {
    RecordDetailInputs inputs;
    inputs.record = record;
    inputs.strings = AppStrings(language);
    inputs.window = window;
    inputs.transcriptDraft = drafts.transcriptDraft();
    inputs.failedDrafts = drafts.failedDrafts();
    auto view = std::make_unique<RecordDetailView>(RecordDetailModel::create(services, std::move(inputs)));
    view->resize(900, 560);
    view->show();
    if (waitForLoad) {
      // Waits for two things: the gate has to report the record as loaded, and the shared
      // transcript draft has to belong to this record. It is an EXPECT because gtest's ASSERT
      // macros return without a value and cannot be used in a function that returns a view.
      EXPECT_TRUE(loop.runUntil([&] {
        return view->model().draftGate().isLoaded(record->id()) && drafts.transcriptDraft()->recordID() == record->id();
      }));
    }
    // Rendering once more brings the widgets in line with what the wait has loaded.
    view->render();
    return view;
  }

  // The declaration order matters, since members are initialized from top to bottom: `services`
  // and `drafts` take the clock, `services` also comes from `detailPorts`, and the two references
  // below need `window` to exist already.
  TestMainLoop loop;
  ManualClock clock;
  TemporaryRecordLibrary library;
  FakeRecordDetailServices detailPorts;
  RecordDetailServices services = detailPorts.services(clock);
  RecordDetailDrafts drafts{clock};
  std::shared_ptr<FakeRecordDetailWindow> window = std::make_shared<FakeRecordDetailWindow>();
  // A reference into the fake window, as is `recording`: assigning to either changes what the
  // window holds, and an open view shows it after its next `render`.
  std::optional<RecordTab>& currentTab = window->tab;
  std::optional<ActiveRecordingState>& recording = window->recording;
  std::shared_ptr<Record> record;
};

// ---- Service information ----------------------------------------------------------

TEST_F(RecordDetailActionsTest, ServiceInformationRowsFollowTheStoredValuesAndNeverFail) {
  const AppStrings en(AppLanguage::en);
  auto key = [&](StringKey k) { return en.text(k); };
  // A captured whisper.cpp record with the Q8 model, directly captured, language auto.
  record->setRecordLanguageRawValue("auto");
  auto rows = serviceInformationParameters(*record, en);
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(rowLabels(rows),
            (std::vector<std::string>{key(StringKey::recordAudioOriginLabel), key(StringKey::transcriptionModeLabel),
                                      key(StringKey::fullAudioTranscriptionEngineLabel),
                                      key(StringKey::fullAudioTranscriptionModelLabel),
                                      key(StringKey::audioRecordingEngineLabel), key(StringKey::recordLanguageLabel)}));
  EXPECT_EQ(rows[0].value, key(StringKey::capturedAudioOriginName));
  EXPECT_EQ(rows[1].value, key(StringKey::postRecordingLocalTranscription));
  EXPECT_EQ(rows[2].value, key(StringKey::whisperCppSondrelEngineName));
  EXPECT_EQ(rows[3].value, key(StringKey::whisperQ8Name));
  EXPECT_EQ(rows[4].value, key(StringKey::directCaptureRecordingEngineName));
  EXPECT_EQ(rows[5].value, key(StringKey::autoLanguage));
  // The same record in Russian: the same rows in the other language.
  const auto russian = serviceInformationParameters(*record, AppStrings(AppLanguage::ru));
  ASSERT_EQ(russian.size(), 6u);
  EXPECT_EQ(russian[3].value, AppStrings(AppLanguage::ru).text(StringKey::whisperQ8Name));
  EXPECT_EQ(russian[0].label, AppStrings(AppLanguage::ru).text(StringKey::recordAudioOriginLabel));

  // Another locale shows its own name; English and Russian their texts.
  struct LanguageCase {
    const char* stored;
    std::string expected;
  };
  for (const LanguageCase& c : {LanguageCase{"locale:pt-BR", std::string(displayName(AppLanguage::ptBR))},
                                LanguageCase{"english", key(StringKey::englishLanguage)},
                                LanguageCase{"russian", key(StringKey::russianLanguage)},
                                LanguageCase{"detect", key(StringKey::detectRecordingLanguage)}}) {
    record->setRecordLanguageRawValue(c.stored);
    // The language row is the last one, so `back()` finds it however many rows precede it.
    EXPECT_EQ(serviceInformationParameters(*record, en).back().value, c.expected) << c.stored;
  }

  // The Core-ML engine without its model: one configuration row.
  record->setFullAudioTranscriptionEngineRawValue("lomarindTessivane");
  rows = serviceInformationParameters(*record, en);
  // Six rows become five because the engine and model rows are replaced by a single configuration
  // row, which takes the engine's place at index 2.
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[2].label, key(StringKey::transcriptionConfigurationLabel));
  EXPECT_EQ(rows[2].value, key(StringKey::postRecordingInvalidTranscriptionConfiguration));
  // Restores the valid engine so that the next case differs from the starting record in its origin
  // alone.
  record->setFullAudioTranscriptionEngineRawValue("whisperCppSondrel");

  // An unreadable origin: said so, and no recording engine row.
  record->setAudioOriginRawValue("tape");
  rows = serviceInformationParameters(*record, en);
  // Again five rows, for another reason: the origin row stays and carries the error text, while
  // the recording engine row is left out.
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0].value, key(StringKey::postRecordingInvalidAudioRecordingEngine));
  for (const auto& row : rows) EXPECT_NE(row.label, key(StringKey::audioRecordingEngineLabel));
}

TEST_F(RecordDetailActionsTest, TheServiceInformationCopyIsRussianWithFiveRowsForAnImportAndSixForACapture) {
  const AppStrings ru(AppLanguage::ru);
  // The title has spaces around it to show that this copy trims them. The duration of 3725.4
  // seconds is 1 hour, 2 minutes and 5 seconds with the fraction dropped, hence 01:02:05 below.
  std::string captured = serviceInformationCopyText(*record, "  Standup  ", 3725.4);
  std::vector<std::string> lines;
  // Splits at newlines and keeps empty pieces. The condition is `<=` so that text ending in a
  // newline would yield one more, empty line and fail the count. After the last piece `start`
  // becomes size + 1, which ends the loop.
  for (std::size_t start = 0, end; start <= captured.size(); start = end + 1) {
    end = captured.find('\n', start);
    if (end == std::string::npos) end = captured.size();
    lines.push_back(captured.substr(start, end - start));
  }
  ASSERT_EQ(lines.size(), 8u) << captured;
  EXPECT_EQ(lines[0], "Standup");
  EXPECT_EQ(lines[1], "05.03.2025, 12:00, 01:02:05") << "ru_RU date (the suite runs in UTC) and the chip's duration";
  EXPECT_EQ(lines[2], ru.text(StringKey::recordAudioOriginLabel) + ": " + ru.text(StringKey::capturedAudioOriginName));
  EXPECT_TRUE(lines[6].starts_with(ru.text(StringKey::audioRecordingEngineLabel) + ": "));

  record->setAudioOriginRawValue("importedFile");
  record->setAudioRecordingEngineRawValue(std::nullopt);
  // Covers two edge inputs at once: an empty title is replaced by the Russian new-record title,
  // and a negative duration is shown as 00:00:00.
  const std::string imported = serviceInformationCopyText(*record, "", -4);
  // Six newlines separate seven lines: the title, the date line and five rows, with no newline at
  // the end.
  EXPECT_EQ(std::count(imported.begin(), imported.end(), '\n'), 6) << imported;
  EXPECT_TRUE(imported.starts_with(ru.text(StringKey::newRecordTitle) + "\n05.03.2025, 12:00, 00:00:00\n"))
      << imported;
  EXPECT_EQ(imported.find(ru.text(StringKey::audioRecordingEngineLabel)), std::string::npos);
}

TEST_F(RecordDetailActionsTest, ThePopoverShowsTheInterfaceLanguageWhileItsCopyStaysRussian) {
  auto view = show();
  view->serviceInformationButton()->click();
  QFrame* popover = view->serviceInformationPopover();
  ASSERT_NE(popover, nullptr);
  // Inside the window, where assistive technology finds it (it never lists
  // popup windows).
  EXPECT_FALSE(popover->isWindow());
  // Searches the accessibility tree depth first from the window. It is a `std::function` because
  // the lambda calls itself, and the depth limit of 40 stops a descent that would not end. On
  // reaching the popover it returns whether the name matches and looks no further down that
  // branch.
  std::function<bool(QAccessibleInterface*, int)> reaches = [&](QAccessibleInterface* node, int depth) {
    if (node == nullptr || depth > 40) return false;
    if (node->object() == popover) return node->text(QAccessible::Name).toStdString() == "Service Information";
    for (int i = 0; i < node->childCount(); ++i) {
      if (reaches(node->child(i), depth + 1)) return true;
    }
    return false;
  };
  EXPECT_TRUE(reaches(QAccessible::queryAccessibleInterface(view->window()), 0));
  const AppStrings en(AppLanguage::en);
  // The character before PM is a narrow no-break space, so an ordinary space in the expected text
  // would not match.
  EXPECT_EQ(popover->findChild<QLabel*>("record-info-date")->text().toStdString(), "03/05/2025, 12:00\u202FPM");
  // Each field reads its caption with its value, never its caption alone.
  const std::vector<RecordServiceInformationParameter> rows = serviceInformationParameters(*record, en);
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows[0].value, en.text(StringKey::capturedAudioOriginName));
  for (std::size_t index = 0; index < rows.size(); ++index) {
    // The value labels are numbered by row index, which ties each widget to the row at the same
    // position in `rows`.
    auto* field = popover->findChild<QLabel*>(QString("record-info-value-%1").arg(index));
    ASSERT_NE(field, nullptr) << rows[index].label;
    QAccessibleInterface* node = QAccessible::queryAccessibleInterface(field);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->text(QAccessible::Name).toStdString(), rows[index].label + ": " + rows[index].value);
    // Looks at all labels of the popover for each row, because a caption exposed under its bare
    // text would be read out apart from its value.
    for (QLabel* other : popover->findChildren<QLabel*>()) {
      EXPECT_NE(QAccessible::queryAccessibleInterface(other)->text(QAccessible::Name).toStdString(), rows[index].label)
          << "a caption read without its value";
    }
  }
  EXPECT_EQ(popover->findChild<QLabel*>("record-info-duration")->text().toStdString(), "00:01:01");
  popover->findChild<QToolButton*>("record-info-copy")->click();
  // The view is in English, so finding the Russian origin label shows that the copy does not
  // follow the interface language.
  EXPECT_TRUE(clipboardText().find(AppStrings(AppLanguage::ru).text(StringKey::recordAudioOriginLabel)) !=
              std::string::npos)
      << clipboardText();
  // The button closes it again.
  view->serviceInformationButton()->click();
  EXPECT_EQ(view->serviceInformationPopover(), nullptr);

  // Right to left: the copy button stays at the right end; the title reads right to left.
  auto arabic = show(AppLanguage::ar);
  arabic->serviceInformationButton()->click();
  QFrame* rtl = arabic->serviceInformationPopover();
  ASSERT_NE(rtl, nullptr);
  auto* copy = rtl->findChild<QToolButton*>("record-info-copy");
  auto* title = rtl->findChild<QLabel*>("record-info-title");
  // Both positions are mapped into the popover, because `x()` by itself is relative to a widget's
  // direct parent and the two could have different parents.
  EXPECT_GT(copy->mapTo(rtl, QPoint(0, 0)).x(), title->mapTo(rtl, QPoint(0, 0)).x());
  EXPECT_EQ(title->layoutDirection(), Qt::RightToLeft);
}

// ---- Copies -------------------------------------------------------------------------

// The summary tab's menu opens through assistive technology and its entries
// are in the accessibility tree.
TEST_F(RecordDetailActionsTest, TheSummaryMenuOpensThroughItsAccessibleActionAndListsItsEntries) {
  // The transcript is written before `show`, so that it is already on disk when the view loads the
  // record.
  TemporaryRecordLibrary::writeFile(record->transcriptFilePath()->fileSystemPath(), "Transcript of Standup");
  currentTab = RecordTab::summary;
  auto view = show();
  auto* chevron = view->findChild<QToolButton*>("record-material-menu-summary");
  ASSERT_NE(chevron, nullptr);
  QAccessibleInterface* node = QAccessible::queryAccessibleInterface(chevron);
  ASSERT_NE(node, nullptr);
  ASSERT_NE(node->actionInterface(), nullptr);
  std::vector<std::string> entries;
  bool opened = false;
  // The timer is set before the action is triggered, because opening the menu may run a nested
  // loop that returns only once the menu closes. The callback runs inside that loop, checks that
  // the popup belongs to the chevron, collects the names and closes the popup so that the test can
  // go on.
  QTimer::singleShot(50, [&] {
    QWidget* popup = QApplication::activePopupWidget();
    opened = popup != nullptr && popup->parentWidget() == chevron;
    QAccessibleInterface* shown = popup ? QAccessible::queryAccessibleInterface(popup) : nullptr;
    for (int i = 0; shown && i < shown->childCount(); ++i) {
      entries.push_back(shown->child(i)->text(QAccessible::Name).toStdString());
    }
    if (popup) popup->close();
  });
  node->actionInterface()->doAction(QAccessibleActionInterface::showMenuAction());
  // Covers the case where the action returns before the timer has fired: the wait keeps processing
  // events for up to 3 seconds. If no popup is open when the timer fires, `opened` stays false and
  // the wait fails.
  EXPECT_TRUE(QTest::qWaitFor([&] { return opened; }, 3000)) << "ShowMenu opened nothing";
  const AppStrings en(AppLanguage::en);
  EXPECT_EQ(entries, (std::vector<std::string>{en.text(StringKey::copySummary), en.text(StringKey::generateSummary)}));
}

TEST_F(RecordDetailActionsTest, CopiesPutTheTitleTheRussianDateAndTheMaterialOnTheClipboard) {
  auto view = show();
  view->model().setNotesText("First point\nSecond point");
  view->copyMaterialToPasteboard(RecordTab::notes);
  // The layout is a Markdown heading, a blank line, the Russian date, a blank line and then the
  // material. The interface is in English here, so the date's language is independent of it.
  EXPECT_EQ(clipboardText(), "# Standup\n\n5 марта 2025\u202Fг. в 12:00\n\nFirst point\nSecond point");

  // A blank title gives the new-record title in both copies; the Markdown
  // copy keeps the spaces of a title that is not blank.
  view->model().titleDraftDidChange("   ");
  view->model().setSummaryText("");
  view->copyMaterialToPasteboard(RecordTab::summary);
  const std::string newTitle = AppStrings(AppLanguage::en).text(StringKey::newRecordTitle);
  // With an empty summary the copy still has its heading and date and ends right after the blank
  // line that would precede the material.
  EXPECT_EQ(clipboardText(), "# " + newTitle + "\n\n5 марта 2025\u202Fг. в 12:00\n\n");
  view->copyRecordMaterials();
  EXPECT_TRUE(clipboardText().starts_with("# " + newTitle + "\n")) << clipboardText();
  view->model().titleDraftDidChange("  Planning ");
  view->copyMaterialsButton()->click();
  // Three spaces follow the hash: one belongs to the heading mark and two to the title, whose
  // trailing space is kept as well.
  EXPECT_TRUE(clipboardText().starts_with("#   Planning \n")) << clipboardText();
  EXPECT_NE(clipboardText().find("Second point"), std::string::npos);
}

TEST_F(RecordDetailActionsTest, NothingIsCopiedOrEditedWhileTheMaterialsAreNotLoaded) {
  // A known text on the clipboard makes an unwanted copy visible: if either call below wrote
  // something, even an empty text, "before" would be gone.
  QGuiApplication::clipboard()->setText("before");
  auto view = show(AppLanguage::en, false);
  // Guards the premise of the test. Had the load already finished, the checks below would say
  // nothing about the unloaded state.
  ASSERT_FALSE(view->model().draftGate().isLoaded(record->id()));
  EXPECT_FALSE(view->titleEditor()->isEnabled());
  EXPECT_FALSE(view->copyMaterialsButton()->isEnabled());
  // Called directly, past the disabled button, to show that the copy functions themselves refuse
  // while the materials are not loaded.
  view->copyRecordMaterials();
  view->copyMaterialToPasteboard(RecordTab::notes);
  EXPECT_EQ(clipboardText(), "before");
  const auto entries = view->actionsMenu()->entries();
  EXPECT_FALSE(entries[2].isEnabled) << "the copy item";
  for (RecordTab tab : kAllRecordTabs) EXPECT_FALSE(view->tabButton(tab)->isEnabled());
}

TEST_F(RecordDetailActionsTest, AFailedFileManagerShowsTheFailureLineOfItsRecordUntilTheNextAttempt) {
  testing::FakeRecordDirectoryOpening& directory = detailPorts.recordDirectory;
  // What the opener says of a record's directory that is gone.
  directory.failure = RecordDirectoryOpenError::Case::directoryUnavailable;
  auto view = show();
  EXPECT_TRUE(view->directoryOpenFailure()->isHidden());
  view->showInFileManagerButton()->click();
  ASSERT_TRUE(loop.runUntil([&] { return !view->directoryOpenFailure()->isHidden(); }));
  // The message names the folder that holds the record's file, not the file itself.
  const std::string folder = parentPath(record->recordFilePath()->fileSystemPath());
  EXPECT_EQ(view->directoryOpenFailure()->text().toStdString(),
            "The folder " + folder + " could not be opened: it does not exist or cannot be read.");

  // Each reason of the opener is named.
  const std::pair<RecordDirectoryOpenError::Case, std::string> reasons[] = {
      {RecordDirectoryOpenError::Case::fileManagerUnavailable, "no file manager was found."},
      {RecordDirectoryOpenError::Case::openFailed, "the file manager did not show it."},
  };
  for (const auto& [reason, said] : reasons) {
    directory.failure = reason;
    auto shown = show();
    shown->showInFileManagerButton()->click();
    ASSERT_TRUE(loop.runUntil([&] { return !shown->directoryOpenFailure()->isHidden(); }));
    EXPECT_EQ(shown->directoryOpenFailure()->text().toStdString(),
              "The folder " + folder + " could not be opened: " + said);
  }
  // Counts from here, so the number of attempts recorded during the failures above does not
  // matter.
  const std::size_t before = directory.opened.size();
  directory.failure.reset();
  auto next = show();
  next->openRecordDirectory();
  // Checked twice: now, just after the attempt starts, and again once the loop is idle, when a
  // late result would have had time to bring the line back.
  EXPECT_TRUE(next->directoryOpenFailure()->isHidden());
  ASSERT_TRUE(loop.runUntil([&] { return directory.opened.size() == before + 1; }));
  loop.runUntilIdle();
  EXPECT_TRUE(next->directoryOpenFailure()->isHidden());
}

// ---- Actions menu ---------------------------------------------------------------------

TEST_F(RecordDetailActionsTest, TheActionsMenuOrdersItsItemsAndEnablesThemByTheRecordsState) {
  const AppStrings en(AppLanguage::en);
  // `symbols` and `enabled` run in parallel, one element per expected entry. The second "folder"
  // is the move submenu and the empty symbol is the divider, which counts as enabled.
  struct MenuCase {
    const char* name;
    bool generating, summaryEnabled, copyEnabled, canDelete, withLibraryCommands;
    std::vector<std::string> symbols;
    std::vector<bool> enabled;
  };
  // Each flag affects one position: the summary flag index 1, the copy flag index 2 and the delete
  // flag index 6. In "recording", for example, summary and delete are off, so 1 and 6 are false.
  // Without library commands the list stops after four entries.
  const std::vector<MenuCase> cases = {
      {"idle", false, true, true, true, true, {"pencil", "sparkles", "doc.on.doc", "folder", "folder", "", "trash"},
       {true, true, true, true, true, true, true}},
      {"recording", false, false, true, false, true, {"pencil", "sparkles", "doc.on.doc", "folder", "folder", "", "trash"},
       {true, false, true, true, true, true, false}},
      {"generating", true, true, false, true, true, {"pencil", "stop.circle", "doc.on.doc", "folder", "folder", "", "trash"},
       {true, true, false, true, true, true, true}},
      {"no library commands", false, true, true, true, false, {"pencil", "sparkles", "doc.on.doc", "folder"},
       {true, true, true, true}},
  };
  for (const MenuCase& c : cases) {
    RecordDetailActionsMenuInputs inputs;
    inputs.strings = en;
    inputs.summaryTitle = "S";
    inputs.isSummaryGenerating = c.generating;
    inputs.isSummaryEnabled = c.summaryEnabled;
    inputs.isCopyEnabled = c.copyEnabled;
    inputs.canDelete = c.canDelete;
    FakeRecordDetailMenuActions actions;
    FakeRecordDetailLibraryCommands libraryCommands;
    libraryCommands.moves = c.withLibraryCommands;
    libraryCommands.deletion = c.withLibraryCommands;
    const auto entries = recordDetailActionsMenuEntries(inputs, actions, libraryCommands);
    ASSERT_EQ(entries.size(), c.symbols.size()) << c.name;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      EXPECT_EQ(entries[i].symbol, c.symbols[i]) << c.name << " item " << i;
      EXPECT_EQ(entries[i].isEnabled, c.enabled[i]) << c.name << " item " << i;
    }
    // These positions exist only with library commands; with four entries, index 4 would already
    // be out of range.
    if (c.withLibraryCommands) {
      EXPECT_EQ(entries[5].kind, SidebarMenuEntry::Kind::divider);
      EXPECT_TRUE(entries[6].isDestructive);
      EXPECT_EQ(entries[4].kind, SidebarMenuEntry::Kind::submenu);
      EXPECT_TRUE(entries[4].submenu.front().isOn) << c.name << ": a record in no folder stands among the unfiled";
    }
    // Choosing a disabled entry must not reach the port, so the "recording" case expects zero
    // calls although `choose` is called there too.
    entries[1].choose();
    EXPECT_EQ(actions.summaries, c.summaryEnabled ? 1 : 0) << c.name;
  }
}

TEST_F(RecordDetailActionsTest, TheMenuOfTheViewRenamesAndStaysLeftToRight) {
  // Hebrew is a right-to-left language, so a button that followed the interface direction would
  // fail the next check.
  auto view = show(AppLanguage::he);
  RecordDetailActionsMenu* menu = view->actionsMenu();
  EXPECT_EQ(menu->layoutDirection(), Qt::LeftToRight);
  EXPECT_FALSE(menu->accessibleName().isEmpty());
  // The request is a counter, not a flag, so the test compares with the value before. Choosing the
  // entry raises it by one.
  const int before = view->model().renameRequest();
  menu->entries()[0].choose();
  EXPECT_EQ(view->model().renameRequest(), before + 1);
  // While recorded, the menu cannot delete and the header actions leave.
  recording = ActiveRecordingState{};
  view->render();
  EXPECT_FALSE(menu->inputs().canDelete);
  EXPECT_TRUE(view->headerActions()->isHidden());
}

// ---- Title editor -----------------------------------------------------------------------

TEST_F(RecordDetailActionsTest, TheTitleEditorCommitsOnceAfterAnEditAndReportsEscapeWithoutRestoring) {
  // The editor is tested without a view, so the callbacks are the whole contract: they record what
  // the owner would be told, and in which order.
  RecordTitleEditor editor;
  editor.setTitlePlaceholder("Untitled");
  editor.setTitle("Standup");
  std::vector<std::string> changes, cancels;
  int commits = 0;
  editor.onTextChange = [&](const std::string& text) { changes.push_back(text); };
  editor.onCommit = [&] { ++commits; };
  editor.onCancel = [&](const std::string& before) { cancels.push_back(before); };
  editor.show();
  // Sends the focus-out event straight to the editor, so the test does not depend on the platform
  // giving its window real focus.
  auto leave = [&] {
    QFocusEvent out(QEvent::FocusOut, Qt::OtherFocusReason);
    QApplication::sendEvent(&editor, &out);
  };

  // Focus alone reports nothing.
  leave();
  EXPECT_EQ(commits, 0);
  // Type one character and delete it again: the edit still commits once.
  editor.setCursorPosition(7);
  QTest::keyClick(&editor, Qt::Key_X);
  QTest::keyClick(&editor, Qt::Key_Backspace);
  EXPECT_EQ(changes, (std::vector<std::string>{"Standupx", "Standup"}));
  leave();
  // The second leave finds no edit in progress, since the first one ended it, and must not commit
  // again.
  leave();
  EXPECT_EQ(commits, 1);

  // Escape hands the title before the edit back and never commits.
  QTest::keyClicks(&editor, "!!");
  QTest::keyClick(&editor, Qt::Key_Escape);
  leave();
  EXPECT_EQ(cancels, (std::vector<std::string>{"Standup"}));
  EXPECT_EQ(commits, 1);
  // The editor keeps the abandoned text and only reports the earlier title.
  EXPECT_EQ(editor.text().toStdString(), "Standup!!") << "the owner restores the text";

  // Return after a change commits once.
  QTest::keyClick(&editor, Qt::Key_A);
  QTest::keyClick(&editor, Qt::Key_Return);
  // Return has already committed, so losing the focus afterwards must not raise the count to 3.
  leave();
  EXPECT_EQ(commits, 2);

  // Empty: as wide as the placeholder plus 2 points.
  editor.setTitle("");
  EXPECT_EQ(editor.idealTextWidth(), editor.fontMetrics().horizontalAdvance("Untitled") + 2);
}

TEST_F(RecordDetailActionsTest, ARenameRequestFocusesTheTitleOnlyWhenItsValueChanges) {
  auto view = show();
  // Qt gives keyboard focus to a widget only within the active window, so without this `hasFocus`
  // might stay false.
  QApplication::setActiveWindow(view.get());
  RecordTitleEditor* title = view->titleEditor();
  view->model().requestRename();
  view->render();
  ASSERT_TRUE(loop.runUntil([&] { return title->hasFocus(); }));
  title->clearFocus();
  // Without a new request the render must leave the focus alone; otherwise each later render would
  // pull the user back into the title.
  view->render();  // the same value again
  EXPECT_FALSE(title->hasFocus());
  // The stored title changes while the draft is untouched: the editor follows.
  record->setTitle("Retro");
  view->render();
  EXPECT_EQ(title->text().toStdString(), "Retro");
  // From here on the draft holds an edit of its own, so the next change of the stored title must
  // not replace it.
  view->model().titleDraftDidChange("Mine");
  record->setTitle("Other");
  view->render();
  EXPECT_EQ(view->model().titleDraft(), "Mine");
}

// ---- Toolbar ---------------------------------------------------------------------------

TEST_F(RecordDetailActionsTest, TheToolbarSegmentsRunSummaryNotesTranscriptAndShowOnlyTheSelectedTitle) {
  auto view = show();
  // Maps the position into the view so that the segments are compared in one coordinate system,
  // whatever containers they sit in.
  auto x = [&](RecordTab tab) { return view->tabButton(tab)->mapTo(view.get(), QPoint(0, 0)).x(); };
  EXPECT_LT(x(RecordTab::summary), x(RecordTab::notes));
  EXPECT_LT(x(RecordTab::notes), x(RecordTab::transcript));
  EXPECT_FALSE(view->tabButton(RecordTab::notes)->text().isEmpty());
  EXPECT_TRUE(view->tabButton(RecordTab::summary)->text().isEmpty());
  // Notes is the tab the fixture selects, so its segment alone is expected to have a title and a
  // menu button.
  EXPECT_FALSE(view->materialMenuButton(RecordTab::notes)->isHidden());
  EXPECT_TRUE(view->materialMenuButton(RecordTab::summary)->isHidden());
  for (RecordTab tab : kAllRecordTabs) {
    EXPECT_FALSE(view->tabButton(tab)->accessibleName().isEmpty());
    EXPECT_FALSE(view->materialMenuButton(tab)->accessibleName().isEmpty());
  }

  // Recorded: the summary segment is disabled, the others are not; selected
  // and disabled, it still shows its title and menu.
  recording = ActiveRecordingState{};
  view->render();
  EXPECT_FALSE(view->tabButton(RecordTab::summary)->isEnabled());
  EXPECT_TRUE(view->tabButton(RecordTab::notes)->isEnabled());
  // Moves the selection onto the segment that is disabled at this moment, to show that being
  // selected and being enabled are independent.
  currentTab = RecordTab::summary;
  view->render();
  EXPECT_FALSE(view->tabButton(RecordTab::summary)->isEnabled());
  EXPECT_TRUE(view->tabButton(RecordTab::summary)->isChecked());
  EXPECT_FALSE(view->materialMenuButton(RecordTab::summary)->isHidden());

  // Right to left: the row's order stays, the strip is mirrored.
  recording.reset();
  auto rtl = show(AppLanguage::ar);
  auto rx = [&](RecordTab tab) { return rtl->tabButton(tab)->mapTo(rtl.get(), QPoint(0, 0)).x(); };
  // Mirroring puts summary to the right of transcript, while the header actions remain to the
  // right of the strip, as the last check shows.
  EXPECT_GT(rx(RecordTab::summary), rx(RecordTab::transcript));
  EXPECT_LT(rtl->tabButton(RecordTab::summary)->mapTo(rtl.get(), QPoint(0, 0)).x(),
            rtl->headerActions()->mapTo(rtl.get(), QPoint(0, 0)).x());
}

}  // namespace
}  // namespace korvello
