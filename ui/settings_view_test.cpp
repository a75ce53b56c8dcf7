/*
 * Exercises the settings screen, the directory reveal, the Codex plug-in row and the detail-text
 * helper on real Qt widgets, with the environment, services and desktop mostly replaced by fakes.
 * In the settings tests a change made in a fake or by a click reaches `ContentViewState`, whose
 * observer redraws the view, and the test then compares widgets found by object name with the
 * stored values. The shared fixture stands in for the window: it owns the state, the view and the
 * registration that joins them, and drops the registration first, since its callback uses the
 * view. Work that runs on the main actor finishes later, so those tests wait on a condition with a
 * time limit before they check. The tests outside the fixture create the Qt application before
 * their first widget and keep each fake alive longer than the view that refers to it.
 */
#include "ui/settings_view.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <map>

#include "core/concurrency/main_actor.h"
#include "core/file_system.h"
#include "core/scratch_files.h"
#include "core/testing/capturing_log_sink.h"
#include "domain/settings/app_settings.h"
#include "platform/bundle/bundle.h"
#include "platform/store/model_container.h"
#include "presentation/settings_options.h"
#include "presentation/testing/fake_environment.h"
#include "records/meeting_access/meeting_access_projection.h"
#include "records/record_schema.h"
#include "services/codex/codex_plugin_connection.h"
#include "ui/model_resource_settings_view.h"
#include "ui/plugin_access_view.h"
#include "ui/power_saving_mode_toggle.h"
#include "ui/qt_main_actor.h"
// After the fake environment, whose unqualified `testing::` means GoogleTest's.
#include "presentation/testing/fake_model_resources.h"
#include "services/codex/testing/fake_codex_plugin_connecting.h"
#include "services/codex/testing/fake_codex_plugin_installer.h"
// After the environment, whose `::testing::` names mean GoogleTest.
#include "platform/desktop/testing/fake_desktop_workspace.h"
#include "ui/testing/qt_test_application.h"

namespace korvello {
namespace {

// A microphone list the test can swap while the screen is open. It holds one observer, so a second
// `setObserver` replaces the first.
class FakeMicrophones final : public MicrophoneDeviceList {
public:
  std::vector<SettingsMicrophoneDevice> devices() const override { return list; }
  // The parameter hides the member of the same name, hence `this->`.
  void setObserver(std::function<void()> observer) override { this->observer = std::move(observer); }
  void set(std::vector<SettingsMicrophoneDevice> devices) {
    // The list is replaced before the observer runs, so an observer that reads `devices()`
    // straight away sees the new one.
    list = std::move(devices);
    // A test may set devices before anything observes them, and calling an empty `std::function`
    // throws.
    if (observer) observer();
  }
  std::vector<SettingsMicrophoneDevice> list;
  std::function<void()> observer;
};

// The summary session as the account and recording pages see it, set as a whole by the test. As
// with the microphones, the new state is in place before the observer is told.
class FakeSummaryAccess final : public SummaryAccessSource {
public:
  SummaryAccessState accessState() const override { return state; }
  void setObserver(std::function<void()> observer) override { this->observer = std::move(observer); }
  void set(SummaryAccessState next) {
    state = next;
    if (observer) observer();
  }
  SummaryAccessState state;
  std::function<void()> observer;
};

// Gives the item texts in row order, so one comparison covers the wording, the order and the
// number of options.
std::vector<std::string> labels(QComboBox* box) {
  std::vector<std::string> result;
  for (int i = 0; i < box->count(); ++i) result.push_back(box->itemText(i).toStdString());
  return result;
}

class SettingsViewTest : public ::testing::Test {
protected:
  // The feed flag has to be known here, because the environment is built once and moved into the
  // state; a test can't change it afterwards.
  explicit SettingsViewTest(bool hasUpdateFeed = true) {
    // The environment receives addresses of fixture members. They are declared before `state`, so
    // they are destroyed after it.
    ContentViewEnvironment environment =
        fakes.environment({.microphoneDevices = &microphones,
                           .summaryAccess = &account,
                           .desktopWorkspace = &workspace,
                           .bundle = &bundle,
                           .dataRoot = FileURL::directory(joinPath(scratch.path(), "Korvello")),
                           .hasUpdateFeed = hasUpdateFeed});
    state = std::make_unique<ContentViewState>(std::move(environment));
    view = std::make_unique<SettingsView>(*state);
    // The view relies on its owner to call `render()` when the state changes. This registration
    // plays the window's part.
    observer = state->addObserver([this] { view->render(); });
    view->resize(900, 700);
    // `isVisible()` is true only when the widget and its ancestors are shown, so the visibility
    // checks below need a shown view.
    view->show();
  }
  ~SettingsViewTest() override {
    // The callback dereferences `view`, so the registration ends before the view does. The view in
    // turn holds a reference to the state, which goes last, with the remaining members.
    observer.reset();
    view.reset();
  }
  template <class T>
  T* child(const char* name) {
    // Searches all levels below the view, hidden pages included, so a control can be fetched
    // before its section is opened. A missing one is reported without ending the test, because
    // GoogleTest's fatal assertions work only in functions that return void; a test that must stop
    // there checks the pointer with `ASSERT_NE`.
    T* found = view->findChild<T*>(name);
    EXPECT_NE(found, nullptr) << name;
    return found;
  }
  void choose(QComboBox* box, int index) {
    // Changing the index in code doesn't emit `activated`, which Qt keeps for a user's choice.
    // Both steps are needed to act like a user: the first moves the picker, the second runs the
    // handler that stores the value.
    box->setCurrentIndex(index);
    Q_EMIT box->activated(index);
  }

  // Declared first, so the Qt application exists before any other member is built.
  QApplication& application = qtTestApplication();
  QtMainActor mainActor;
  PrivateScratchDirectory scratch = PrivateScratchDirectory::create("korvello-settings-test");
  FakeContentEnvironment fakes;
  FakeMicrophones microphones;
  FakeSummaryAccess account;
  korvello::testing::FakeDesktopWorkspace workspace;
  // Carries a plain name, a version and a build number but no display name; the about page test
  // depends on that.
  Bundle bundle{"com.korvello.Korvello",
                {{"KorvelloName", std::string("Korvello Test")},
                 {"KorvelloVersion", std::string("1.2.3")},
                 {"KorvelloBuildNumber", std::string("45")}},
                ""};
  // These references bind to counters inside `fakes`, so they must stay declared after it.
  int& titleRefreshes = fakes.titleRefreshes;
  std::vector<bool>& automaticChecks = fakes.automaticChecks;
  // State, view, registration: each uses the one before it, and reverse destruction takes them
  // down in the right order.
  std::unique_ptr<ContentViewState> state;
  std::unique_ptr<SettingsView> view;
  ObserverRegistration observer;
};

TEST_F(SettingsViewTest, FiveSectionsInOrderWithTheAccountApart) {
  // Walks the sidebar's layout rather than its child widgets, because the layout order is the
  // order the user sees. Spacers have no widget and are skipped, as are widgets that aren't push
  // buttons.
  QLayout* sidebar = view->sectionRow(SettingsSection::recording)->parentWidget()->layout();
  std::vector<std::string> names;
  int accountIndex = -1;
  for (int i = 0; i < sidebar->count(); ++i) {
    QWidget* widget = sidebar->itemAt(i)->widget();
    if (widget == nullptr || qobject_cast<QPushButton*>(widget) == nullptr) continue;
    names.push_back(widget->objectName().toStdString());
    if (widget == view->sectionRow(SettingsSection::account)) accountIndex = i;
  }
  EXPECT_EQ(names, (std::vector<std::string>{"settings.back", "settings.section.recording", "settings.section.codex",
                                             "settings.section.appearance", "settings.section.about",
                                             "settings.section.account"}));
  // Guards the lookups below, which step back up to three places. If the account row were not
  // found, the index would still be -1 and `itemAt` would return null.
  ASSERT_GT(accountIndex, 2);
  // Counting back from the account row, the divider is one place before it and the flexible space
  // three. The item between them is not checked.
  EXPECT_NE(qobject_cast<QFrame*>(sidebar->itemAt(accountIndex - 1)->widget()), nullptr) << "a divider";
  EXPECT_NE(sidebar->itemAt(accountIndex - 3)->spacerItem(), nullptr) << "a flexible space";

  // The page fills the column up to 760 wide, from the leading edge.
  QWidget* pages = view->currentPage()->parentWidget();
  // 1400 is wide enough to reach the 760 limit, while at 900 the sidebar leaves less than that and
  // the page has to shrink with the column.
  view->resize(1400, 700);
  // Lets posted layout requests run, so that the geometry read next is the final one.
  QApplication::processEvents();
  EXPECT_EQ(pages->width(), 760);
  EXPECT_EQ(pages->x(), 24);
  view->resize(900, 700);
  QApplication::processEvents();
  EXPECT_GT(pages->width(), 560);
  EXPECT_LT(pages->width(), 760);

  // Text is 13 points on the whole screen; the heading and captions differ.
  EXPECT_EQ(view->sectionRow(SettingsSection::recording)->font().pointSizeF(), 13);
  EXPECT_EQ(child<QComboBox>("settings.recording.microphone")->font().pointSizeF(), 13);
  EXPECT_EQ(view->heading()->font().pointSizeF(), 18);
  EXPECT_EQ(child<QLabel>("updates.schedule")->font().pointSizeF(), 12);

  // Opens the section through the state, so the view has to follow it; the click further down goes
  // the other way, from the row to the state.
  state->settings().openSettings(SettingsSection::account);
  EXPECT_TRUE(view->sectionRow(SettingsSection::account)->isChecked());
  EXPECT_FALSE(view->sectionRow(SettingsSection::recording)->isChecked());
  EXPECT_EQ(view->heading()->text().toStdString(), state->settings().strings().text(StringKey::accountSection));
  EXPECT_EQ(view->currentPage()->objectName(), "settings.page.account");
  QTest::mouseClick(view->sectionRow(SettingsSection::appearance), Qt::LeftButton);
  EXPECT_EQ(state->settings().settingsSection(), SettingsSection::appearance);
  EXPECT_EQ(view->heading()->text().toStdString(),
            state->settings().strings().text(StringKey::settingsAppearanceTitle));
  EXPECT_EQ(view->currentPage()->objectName(), "settings.page.appearance");

  // A screen reader toggles a row rather than clicking it; the shown row,
  // toggled or clicked again, stays the one marked.
  view->sectionRow(SettingsSection::about)->toggle();
  EXPECT_EQ(state->settings().settingsSection(), SettingsSection::about);
  EXPECT_EQ(view->currentPage()->objectName(), "settings.page.about");
  EXPECT_FALSE(view->sectionRow(SettingsSection::appearance)->isChecked());
  // A click on a checked button would normally uncheck it. Here the row must stay checked, or the
  // sidebar would mark no section at all.
  QTest::mouseClick(view->sectionRow(SettingsSection::about), Qt::LeftButton);
  EXPECT_EQ(state->settings().settingsSection(), SettingsSection::about);
  EXPECT_TRUE(view->sectionRow(SettingsSection::about)->isChecked());
}

TEST_F(SettingsViewTest, EveryNamedControlHasAnAccessibleNameOnEveryPage) {
  // Battery power brings up the power-saving toggle, so the title bar is covered by the check too.
  fakes.settings->updateBatteryPower(true);
  for (SettingsSection section : {SettingsSection::recording, SettingsSection::codex, SettingsSection::appearance,
                                  SettingsSection::about, SettingsSection::account}) {
    state->settings().openSettings(section);
    int controls = 0;
    QList<QWidget*> widgets = view->findChildren<QWidget*>();
    // The title-bar group may sit in the window's header row, outside the view's own children, so
    // it is added by hand. If it is also found through the view, its controls are merely checked
    // twice.
    widgets.push_back(view->titleBarItems());
    for (QWidget* widget : view->titleBarItems()->findChildren<QWidget*>()) widgets.push_back(widget);
    for (QWidget* widget : widgets) {
      const QString name = widget->objectName();
      // Keeps to controls the screen names itself and passes over the inner widgets Qt creates,
      // such as the parts of a scroll bar.
      const bool ours = name.startsWith("settings") || name.startsWith("updates.") ||
                        name.startsWith("modelResources.") || name == "power-saving-mode-toggle";
      const bool control = qobject_cast<QAbstractButton*>(widget) != nullptr || qobject_cast<QComboBox*>(widget);
      // The other pages stay in the widget tree while hidden. Each is checked in the round that
      // opens its section.
      if (!ours || !control || !widget->isVisible()) continue;
      ++controls;
      QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
      ASSERT_NE(accessible, nullptr) << name.toStdString();
      EXPECT_FALSE(accessible->text(QAccessible::Name).isEmpty()) << name.toStdString();
    }
    // Without this the test would pass if the name filter matched nothing.
    EXPECT_GT(controls, 0);
  }
}

TEST_F(SettingsViewTest, TitleBarItemsAppearOnlyWhileOnBattery) {
  state->settings().openSettings(SettingsSection::recording);
  // Hidden to begin with, which shows that the battery change below is what brings the group up.
  EXPECT_FALSE(view->titleBarItems()->isVisibleTo(view.get()->window()));
  fakes.settings->updateBatteryPower(true);
  EXPECT_TRUE(view->titleBarItems()->isVisible());
  EXPECT_TRUE(view->powerSavingToggle()->isVisible());
  EXPECT_EQ(view->titleBarItems()->layoutDirection(), Qt::LeftToRight);
  fakes.settings->updateBatteryPower(false);
  EXPECT_FALSE(view->titleBarItems()->isVisible());
}

TEST_F(SettingsViewTest, MicrophonePickerKeepsADisconnectedSelection) {
  auto* picker = child<QComboBox>("settings.recording.microphone");
  AppStrings strings = state->settings().strings();
  // With no device connected and none chosen, the system default is the only option.
  EXPECT_EQ(labels(picker), (std::vector<std::string>{strings.text(StringKey::systemDefaultMicrophone)}));

  fakes.settings->setMicrophoneSelection(MicrophoneSelection::device("usb-1", "Desk mic"));
  // The chosen `usb-1` is not in this list, so the picker adds a third row for it: 0 is the system
  // default, 1 the laptop, 2 the unavailable selection. Without that row the picker would show a
  // microphone the user didn't choose.
  microphones.set({{"built-in", "Laptop"}});
  EXPECT_EQ(labels(picker), (std::vector<std::string>{strings.text(StringKey::systemDefaultMicrophone), "Laptop",
                                                      strings.unavailableMicrophoneSelection(
                                                          MicrophoneSelection::device("usb-1", "Desk mic"))}));
  EXPECT_EQ(picker->currentIndex(), 2);

  // It connects under another name: its own option, selected, and no extra one.
  microphones.set({{"built-in", "Laptop"}, {"usb-1", "Desk mic (2)"}});
  EXPECT_EQ(labels(picker), (std::vector<std::string>{strings.text(StringKey::systemDefaultMicrophone), "Laptop",
                                                      "Desk mic (2)"}));
  EXPECT_EQ(picker->currentIndex(), 2);

  choose(picker, 1);
  EXPECT_EQ(fakes.settings->microphoneSelection(), MicrophoneSelection::device("built-in", "Laptop"));
  // Checks the name separately, so the test doesn't rely on what the equality of selections
  // compares.
  EXPECT_EQ(fakes.settings->microphoneSelection().deviceName(), "Laptop");
}

TEST_F(SettingsViewTest, LayoutPickerAndTimecodesSwitchChooseTheFormatTogether) {
  // One stored format stands for two controls. Layout 0 is `plain` without timecodes and
  // `largeFragments` with them; layout 1 is `shortUtterances` without and `frequentTimecodes` with
  // them. The steps below visit all four pairs, and each control must keep the other's half.
  fakes.settings->setTranscriptFormat(TranscriptFormat::plain);
  view->render();
  auto* layout = child<QComboBox>("settings.transcription.format");
  auto* timecodes = child<QCheckBox>("settings.transcription.timecodes");
  EXPECT_EQ(layout->currentIndex(), 0);
  EXPECT_FALSE(timecodes->isChecked());
  choose(layout, 1);
  EXPECT_EQ(fakes.settings->transcriptFormat(), TranscriptFormat::shortUtterances);
  timecodes->click();
  EXPECT_EQ(fakes.settings->transcriptFormat(), TranscriptFormat::frequentTimecodes);
  // Goes from `frequentTimecodes` to `largeFragments`. Falling back to `plain` here would mean
  // that the layout picker had dropped the timecodes.
  choose(layout, 0);
  EXPECT_EQ(fakes.settings->transcriptFormat(), TranscriptFormat::largeFragments);
  EXPECT_TRUE(timecodes->isChecked());
}

TEST_F(SettingsViewTest, LanguagePickers) {
  auto* recording = child<QComboBox>("settings.recording.language");
  // Two special choices come first here, the interface language and detection, against one,
  // automatic, in the appearance picker. That leaves 52 further rows in each: 54 - 2 and 53 - 1.
  EXPECT_EQ(recording->count(), 54);
  EXPECT_EQ(recording->itemText(0).toStdString(),
            state->settings().strings().text(StringKey::interfaceRecordingLanguage));
  EXPECT_EQ(recording->itemText(1).toStdString(), state->settings().strings().text(StringKey::detectRecordingLanguage));
  choose(recording, 1);
  EXPECT_EQ(fakes.settings->recordLanguage(), RecordLanguagePreference::automatic());

  auto* language = child<QComboBox>("settings.appearance.language");
  ASSERT_EQ(language->count(), 53);
  EXPECT_EQ(language->currentData().toString(), "auto");
  EXPECT_EQ(language->itemText(0).toStdString(),
            state->settings().strings().formatted(StringKey::settingsLanguageAutomaticResolvedFormat,
                                                  {std::string("English")}));
  // Finds the row by its stored code, so the test holds whatever the order of the languages.
  // `findData` returns -1 when the code is missing.
  const int german = language->findData("de");
  ASSERT_GE(german, 0);
  choose(language, german);
  EXPECT_EQ(fakes.defaults.textValue("appLanguage"), "de");
  EXPECT_EQ(state->settings().interfaceLanguage(), AppLanguage::de) << "the window follows the stored value";
  // Automatic is stored as the text "auto"; the key is not removed.
  choose(language, 0);
  EXPECT_EQ(fakes.defaults.textValue("appLanguage"), "auto");

  // An unknown stored code shows as automatic and stays until the user chooses.
  fakes.defaults.setText("appLanguage", "xx-unknown");
  view->render();
  EXPECT_EQ(language->currentData().toString(), "auto");
  EXPECT_EQ(fakes.defaults.textValue("appLanguage"), "xx-unknown");
}

// A closed list tells assistive technology of no item; opened, it is laid
// out and shows the chosen item.
TEST_F(SettingsViewTest, AClosedListShowsNoItemAndAnOpenOneShowsTheChosenOne) {
  auto* language = child<QComboBox>("settings.recording.language");
  ASSERT_NE(language, nullptr);
  // A row far down the 54, so the opened list has to scroll before the chosen item comes into
  // view.
  language->setCurrentIndex(40);
  // Counts the list's items that assistive technology would take as showing. A missing accessible
  // interface counts as none, which would satisfy the closed check, but the open check then fails.
  auto showingItems = [&] {
    int showing = 0;
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(language->view());
    for (int i = 0; list != nullptr && i < list->childCount(); ++i) {
      if (QAccessibleInterface* item = list->child(i); item != nullptr && !item->state().invisible) ++showing;
    }
    return showing;
  };
  // The second round covers a list that has been opened and closed again, which may differ from
  // one never opened.
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(showingItems(), 0) << "closed, round " << round;
    language->showPopup();
    ASSERT_TRUE(QTest::qWaitFor([&] { return language->view()->isVisible(); }, 2000));
    EXPECT_GT(language->view()->height(), 0) << "round " << round;
    EXPECT_GT(showingItems(), 0) << "open, round " << round;
    // `visualRect` is given in the viewport's coordinates, so it can be compared with the
    // viewport's own rectangle.
    const QRect chosen = language->view()->visualRect(language->view()->currentIndex());
    EXPECT_TRUE(language->view()->viewport()->rect().intersects(chosen)) << "round " << round;
    language->hidePopup();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !language->view()->isVisible(); }, 2000));
  }
}

// The short pages do not keep the tall recording page's height, and each
// page opens at its top.
TEST_F(SettingsViewTest, EachPageIsAsTallAsItselfAndOpensAtItsTop) {
  auto* scroll = child<QScrollArea>("settings.content");
  ASSERT_NE(scroll, nullptr);
  // Low enough that the recording page overflows. The check of `tall` makes sure there is
  // something to scroll.
  view->resize(900, 400);
  QApplication::processEvents();
  const int tall = scroll->verticalScrollBar()->maximum();
  ASSERT_GT(tall, 0);
  // Scrolls to the bottom first; from the top, the check that the next page opens at 0 would prove
  // nothing.
  scroll->verticalScrollBar()->setValue(tall);
  view->sectionRow(SettingsSection::codex)->click();
  QApplication::processEvents();
  EXPECT_EQ(scroll->verticalScrollBar()->value(), 0);
  // The bar's maximum is the part of the page that doesn't fit, so with the same viewport a
  // smaller maximum means a shorter page.
  EXPECT_LT(scroll->verticalScrollBar()->maximum(), tall);
}

TEST_F(SettingsViewTest, ChangeHandlersOfTitlesAndUpdates) {
  // Starts from on, so the first click switches titles off and the second on again. Only the first
  // may ask for a refresh.
  fakes.settings->setGeneratesMeetingTitles(true);
  auto* titles = child<QCheckBox>("settings.recording.meetingTitle");
  titles->click();
  EXPECT_FALSE(fakes.settings->generatesMeetingTitles());
  EXPECT_EQ(titleRefreshes, 1);
  titles->click();
  EXPECT_EQ(titleRefreshes, 1) << "switching titles on starts nothing";

  // Set before the page opens. Filling the checkbox from the preference must not reach the handler
  // that starts or stops the automatic checks.
  fakes.settings->setAutomaticUpdatesEnabled(true);
  state->settings().openSettings(SettingsSection::about);
  auto* automatic = child<QCheckBox>("updates.automatic");
  EXPECT_TRUE(automatic->isChecked());
  EXPECT_TRUE(automaticChecks.empty()) << "not when the page appears";
  automatic->click();
  // The fake records the argument of each call, so this shows both that there was one call and
  // that it passed false.
  EXPECT_EQ(automaticChecks, std::vector<bool>{false});
  EXPECT_FALSE(fakes.settings->automaticUpdatesEnabled());
  EXPECT_EQ(child<QLabel>("updates.schedule")->text().toStdString(),
            state->settings().strings().text(StringKey::updateScheduleOff));
  EXPECT_EQ(
      child<QLabel>("settings.about.version")->text().toStdString(),
      state->settings().strings().formatted(StringKey::aboutVersionFormat, {std::string("1.2.3"), std::string("45")}));
  // Without a display name the bundle's plain name is shown.
  bool named = false;
  // Looks through the page's labels for the bundle's name, as the name label isn't fetched by an
  // object name.
  for (QLabel* label : view->currentPage()->findChildren<QLabel*>()) named |= label->text() == "Korvello Test";
  EXPECT_TRUE(named);
}

// What the about page says of updates is what the build does: with a feed,
// checks four times a day and after a wake, and an install that opens the
// release page; without one, nothing about checking or installing, and a
// toggle that could change nothing is off and disabled with the reason.
class SettingsViewWithoutFeedTest : public SettingsViewTest {
protected:
  // GoogleTest builds a fixture through its default constructor, so the flag needs a class of its
  // own.
  SettingsViewWithoutFeedTest() : SettingsViewTest(false) {}
};

TEST_F(SettingsViewTest, TheUpdateTextsDescribeTheFeedsScheduleAndInstall) {
  fakes.settings->setAutomaticUpdatesEnabled(true);
  state->settings().openSettings(SettingsSection::about);
  auto* automatic = child<QCheckBox>("updates.automatic");
  EXPECT_TRUE(automatic->isEnabled());
  EXPECT_TRUE(automatic->isChecked());
  EXPECT_FALSE(child<QLabel>("updates.not-set-up")->isVisible());
  const std::string schedule = child<QLabel>("updates.schedule")->text().toStdString();
  // Compares phrases rather than the full sentence: the text may be reworded as long as it keeps
  // these facts.
  EXPECT_NE(schedule.find("four times a day"), std::string::npos) << schedule;
  EXPECT_NE(schedule.find("wakes"), std::string::npos) << schedule;
  bool explained = false;
  for (QLabel* label : view->currentPage()->findChildren<QLabel*>()) {
    const std::string text = label->text().toStdString();
    // Holds for hidden labels too, while the explanation below counts only if it is visible.
    EXPECT_EQ(text.find("restart"), std::string::npos) << "installing opens a page, it restarts nothing: " << text;
    explained |= label->isVisible() && text.find("opens its release page") != std::string::npos;
  }
  EXPECT_TRUE(explained) << "nothing says what installing does";
}

TEST_F(SettingsViewWithoutFeedTest, NothingIsSaidOfChecksAndTheToggleIsDisabledWithTheReason) {
  // Stored as on, so that the unchecked toggle below can't be a mere copy of the preference.
  fakes.settings->setAutomaticUpdatesEnabled(true);
  state->settings().openSettings(SettingsSection::about);
  const std::string reason = state->settings().strings().text(StringKey::updatesNotSetUp);
  auto* automatic = child<QCheckBox>("updates.automatic");
  EXPECT_FALSE(automatic->isEnabled());
  EXPECT_FALSE(automatic->isChecked()) << "nothing updates automatically here";
  EXPECT_EQ(automatic->toolTip().toStdString(), reason);
  EXPECT_TRUE(child<QLabel>("updates.not-set-up")->isVisible());
  EXPECT_EQ(child<QLabel>("updates.not-set-up")->text().toStdString(), reason);
  for (QLabel* label : view->currentPage()->findChildren<QLabel*>()) {
    // A hidden label may still hold a text about checking; what counts is what the user can read.
    if (!label->isVisible()) continue;
    const std::string text = label->text().toStdString();
    EXPECT_EQ(text.find("Checks for updates"), std::string::npos) << text;
    EXPECT_EQ(text.find("checks its update feed"), std::string::npos) << text;
  }
  // The toggle was drawn as off without a click, and that must not be saved. With a feed, the
  // user's earlier choice would then apply again.
  EXPECT_TRUE(fakes.settings->automaticUpdatesEnabled()) << "the stored preference is kept";
}

// Titles and automatic summaries need the summary service: without one
// their toggles are off and disabled with the reason.
TEST_F(SettingsViewTest, TheSummaryServiceTogglesSayTheyNeedTheService) {
  // Both preferences stay on throughout, so `setUp` alone decides whether the toggles are enabled
  // and checked.
  fakes.settings->setGeneratesMeetingTitles(true);
  fakes.settings->setIsSummaryAutogenerationEnabled(true);
  const std::string reason = state->settings().strings().text(StringKey::summaryAPINotConfigured);
  // Goes from missing to set up in the same view. If drawing the toggles as off had overwritten
  // the preferences, they would still be unchecked in the second round.
  for (bool setUp : {false, true}) {
    SummaryAccessState access;
    access.isServiceSetUp = setUp;
    account.set(access);
    for (const char* name : {"settings.recording.meetingTitle", "settings.summary.autogeneration"}) {
      auto* toggle = child<QCheckBox>(name);
      EXPECT_EQ(toggle->isEnabled(), setUp) << name;
      EXPECT_EQ(toggle->isChecked(), setUp) << name;
      EXPECT_EQ(toggle->toolTip().toStdString(), setUp ? "" : reason) << name;
    }
    auto* caption = child<QLabel>("settings.summary.not-set-up");
    // Asks whether the caption is hidden within the view.
    EXPECT_EQ(caption->isVisibleTo(view.get()), !setUp);
    EXPECT_EQ(caption->text().toStdString(), reason);
  }
  EXPECT_TRUE(fakes.settings->generatesMeetingTitles()) << "the stored preference is kept";
}

TEST_F(SettingsViewTest, AccountPageReadsTheSummarySession) {
  state->settings().openSettings(SettingsSection::account);
  auto* status = child<QLabel>("settings.account.status");
  AppStrings strings = state->settings().strings();
  // The rows fill the access state by position: principal kind, error kind, whether the service is
  // set up, and one more flag. They pin an order of precedence. A service that isn't set up wins
  // over an error. A known principal decides the status and moves the error to a label of its own.
  // With no principal, the error itself becomes the status, as in the `transport` row.
  struct Case {
    SummaryAccessState access;
    StringKey status;
    std::optional<StringKey> error;
  } cases[] = {
      // Nothing known and nothing asked: it never says it is checking.
      {{}, StringKey::accountNoSession, std::nullopt},
      {{std::nullopt, std::nullopt, true, true}, StringKey::accountAccessUnknown, std::nullopt},
      // Offline: the failure is what the page knows.
      {{std::nullopt, SummaryAuthErrorKind::transport}, StringKey::accountNetworkError, std::nullopt},
      {{std::nullopt, std::nullopt, false}, StringKey::summaryAPINotConfigured, std::nullopt},
      {{std::nullopt, SummaryAuthErrorKind::configuration, false}, StringKey::summaryAPINotConfigured, std::nullopt},
      {{SummaryPrincipalKind::guest, SummaryAuthErrorKind::http}, StringKey::accountGuestAnonymous,
       StringKey::accountError},
      {{SummaryPrincipalKind::registered, SummaryAuthErrorKind::storage}, StringKey::accountRegistered,
       StringKey::accountStorageError},
  };
  // One view goes through all the rows, so each also checks that nothing from the row before it
  // lingers in the status.
  for (const Case& c : cases) {
    account.set(c.access);
    EXPECT_EQ(status->text().toStdString(), strings.text(c.status));
    bool shown = false;
    for (QLabel* label : view->currentPage()->findChildren<QLabel*>()) {
      // Matches the visible text, so an error that is filled in but hidden doesn't count as shown.
      if (c.error && label->isVisible() && label->text().toStdString() == strings.text(*c.error)) shown = true;
    }
    EXPECT_EQ(shown, c.error.has_value());
  }
}

TEST_F(SettingsViewTest, TheRecordsDirectoryIsCopiedPlainAndRevealedAsAPrivateDirectory) {
  auto* path = child<QLabel>("settings.materials.path");
  // The records directory lies directly under the data root that the fixture passes in. The label
  // and the clipboard must hold it as a plain path, not as a file URL.
  const std::string records = joinPath(joinPath(scratch.path(), "Korvello"), "records");
  EXPECT_EQ(path->text().toStdString(), records);
  QTest::mouseClick(child<QPushButton>("settings-copy-path"), Qt::LeftButton);
  EXPECT_EQ(QApplication::clipboard()->text().toStdString(), records);

  QTest::mouseClick(child<QPushButton>("settings-open-path"), Qt::LeftButton);
  // The click only starts the reveal, which runs as a task, so the test waits for the workspace to
  // be called.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !workspace.opened.empty(); }, 5000));
  EXPECT_EQ(workspace.opened.front().first, records);
  // The test creates neither directory itself. Both must exist by the time they are shown, open to
  // their owner alone.
  for (const std::string& directory : {joinPath(scratch.path(), "Korvello"), records}) {
    struct stat status {};
    // `lstat` describes the entry itself, so a link in place of the directory would not pass for
    // it. The mask below drops the file-type bits and leaves the permissions.
    ASSERT_EQ(::lstat(directory.c_str(), &status), 0) << directory;
    EXPECT_EQ(status.st_mode & 0777, 0700u) << directory;
  }
}

TEST(SettingsModelCardTest, ShowsTheConfigurationItWasOpenedForUntilASectionIsChosen) {
  qtTestApplication();
  QtMainActor mainActor;
  FakeContentEnvironment fakes;
  ContentViewEnvironment environment = fakes.environment();
  // Replaces the model settings before the environment is moved into the state, so the recording
  // page can build its model view from these fakes.
  environment.modelResources =
      ModelResourceSettings::make(std::make_shared<FakeModelSelections>(), std::make_shared<FakeModelInstallation>());
  ContentViewState state(std::move(environment));
  SettingsView view(state);
  auto observer = state.addObserver([&] { view.render(); });
  // What the card falls back to when it was not opened for a particular configuration.
  const ModelResourceConfiguration effective(fakes.settings->effectiveFullAudioTranscriptionEngineID(),
                                             WhisperModel::largeV3TurboF16, LomarindModel::largeV3TurboF16);
  // Differs from the effective configuration in its Whisper model, so the two can be told apart.
  const ModelResourceConfiguration q8(FullAudioTranscriptionEngineID::whisperCppSondrel,
                                      WhisperModel::largeV3TurboQ8_0, LomarindModel::largeV3TurboF16);

  state.settings().openSettings(SettingsSection::recording);
  ASSERT_NE(view.modelResourcesView(), nullptr);
  EXPECT_EQ(view.modelResourcesView()->selection(), effective);
  EXPECT_FALSE(view.modelResourcesView()->showsResourceDetails());

  // The recording section is already open, so only the configuration changes. The card must still
  // switch to it and open its details.
  state.settings().openSettings(SettingsSection::recording, q8);
  EXPECT_EQ(view.modelResourcesView()->selection(), q8);
  EXPECT_TRUE(view.modelResourcesView()->showsResourceDetails());
  // Any row forgets it, the row of the section shown included.
  view.sectionRow(SettingsSection::recording)->click();
  EXPECT_EQ(state.settings().settingsSection(), SettingsSection::recording);
  EXPECT_EQ(view.modelResourcesView()->selection(), effective);
  EXPECT_FALSE(view.modelResourcesView()->showsResourceDetails());
  observer.reset();
}

TEST(RevealDirectoryTest, ALinkInPlaceOfTheDirectoryIsNotFollowed) {
  PrivateScratchDirectory scratch = PrivateScratchDirectory::create("korvello-reveal-test");
  const std::string root = joinPath(scratch.path(), "Korvello");
  const std::string elsewhere = joinPath(scratch.path(), "elsewhere");
  // The data root is a real directory, but `records` inside it is a link to a directory elsewhere.
  // Opening `records` would show the user a place outside the data root.
  ASSERT_EQ(::mkdir(root.c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(elsewhere.c_str(), 0755), 0);
  ASSERT_EQ(::symlink(elsewhere.c_str(), joinPath(root, "records").c_str()), 0);
  // In place before the task starts, so it catches the error logged on the way.
  korvello::testing::CapturingLogSink log;
  korvello::testing::FakeDesktopWorkspace workspace;
  TestMainLoop loop;
  std::optional<FileURL> shown;
  bool done = false;
  // The coroutine writes to the test's locals by reference, so the test must not return before the
  // task is done; `runUntil` below waits for that.
  auto task = spawn(TaskPriority::medium, MainActor::executor(), [&]() -> Task<void> {
    Task<std::optional<FileURL>> revealing =
        revealDirectory(FileURL::directory(joinPath(root, "records")), FileURL::directory(root), workspace);
    shown = co_await std::move(revealing);
    done = true;
  });
  ASSERT_TRUE(loop.runUntil([&] { return done; }));
  EXPECT_EQ(shown, FileURL::directory(root)) << "the nearest real directory above";
  EXPECT_TRUE(log.contains("Could not prepare " + joinPath(root, "records"), LogLevel::error));
  // Opened once, and at the root: the link wasn't tried first.
  ASSERT_EQ(workspace.opened.size(), 1u);
  EXPECT_EQ(workspace.opened.front().first, root);
}

TEST(RevealDirectoryTest, ADataRootInPlaceUnderALinkedFolderStillShowsItsRecords) {
  PrivateScratchDirectory scratch = PrivateScratchDirectory::create("korvello-reveal-test");
  const std::string share = joinPath(scratch.path(), "share");
  ASSERT_EQ(::mkdir(joinPath(scratch.path(), "real-share").c_str(), 0700), 0);
  // Here the link lies above the data root: `share` points to `real-share`, and the root is made
  // through it. Only a link in place of the directory being revealed is refused, so a data folder
  // reached through a linked parent still works.
  ASSERT_EQ(::symlink(joinPath(scratch.path(), "real-share").c_str(), share.c_str()), 0);
  const std::string root = joinPath(share, "Korvello");
  ASSERT_EQ(::mkdir(root.c_str(), 0700), 0);
  korvello::testing::FakeDesktopWorkspace workspace;
  TestMainLoop loop;
  std::optional<FileURL> shown;
  bool done = false;
  auto task = spawn(TaskPriority::medium, MainActor::executor(), [&]() -> Task<void> {
    Task<std::optional<FileURL>> revealing =
        revealDirectory(FileURL::directory(joinPath(root, "records")), FileURL::directory(root), workspace);
    shown = co_await std::move(revealing);
    done = true;
  });
  ASSERT_TRUE(loop.runUntil([&] { return done; }));
  EXPECT_EQ(shown, FileURL::directory(joinPath(root, "records")));
  struct stat status {};
  // The test never made `records`, so the reveal created it, and with private permissions. `lstat`
  // still follows the links in the leading parts of the path; only the last part is taken as it
  // is.
  ASSERT_EQ(::lstat(joinPath(root, "records").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0700u);
}

using FakePluginConnection = korvello::testing::FakeCodexPluginConnecting;

TEST(PluginAccessTest, AMissingClientIsNamedWithEveryPlaceItIsLookedFor) {
  qtTestApplication();
  FakePluginConnection connection;
  // Set before the view is built, so the failure must appear from the first drawing, without a
  // notification.
  connection.state_ = CodexPluginConnecting::State::failed;
  connection.failure_ = CodexPluginFailure::Case::clientUnavailable;
  connection.locations = {"/home/ada/.local/bin/codex", "/usr/local/bin/codex", "/usr/bin/codex"};
  CodexPluginAccessView view(connection, CodexPluginPlacement::firstRun, AppStrings(AppLanguage::en));
  // The locations are listed in the order the connection gives them, so the user can see where to
  // put the client.
  EXPECT_EQ(view.failureLabel()->text().toStdString(),
            "The Codex command-line client was not found. It is looked for at /home/ada/.local/bin/codex, "
            "/usr/local/bin/codex, /usr/bin/codex.");
}

// On the first screen the offer names what it connects, and a failure that
// wraps over several lines in the prompt's column is shown whole.
TEST(PluginAccessTest, TheFirstRunOfferIsTitledAndItsFailureIsNeverCut) {
  qtTestApplication();
  FakePluginConnection connection;
  connection.state_ = CodexPluginConnecting::State::failed;
  connection.failure_ = CodexPluginFailure::Case::clientUnavailable;
  connection.locations = {"/home/ada/.local/bin/codex", "/usr/local/bin/codex", "/usr/bin/codex"};
  QWidget column;
  // A narrow fixed column makes the long message wrap.
  column.setFixedWidth(470);
  auto* layout = new QVBoxLayout(&column);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* view = new CodexPluginAccessView(connection, CodexPluginPlacement::firstRun, AppStrings(AppLanguage::en));
  // The layout hands the view to `column`, which deletes it. `connection` is declared earlier and
  // so outlives them both.
  layout->addWidget(view);
  column.show();
  QApplication::processEvents();

  auto* title = view->findChild<QLabel*>("codex.plugin.title");
  ASSERT_NE(title, nullptr);
  EXPECT_TRUE(title->isVisible());
  EXPECT_EQ(title->text().toStdString(), "Codex Plug-in");
  auto* offer = view->findChild<QLabel*>("codex.plugin.offer");
  ASSERT_NE(offer, nullptr);
  EXPECT_TRUE(offer->isVisible());
  EXPECT_NE(offer->text().toStdString().find("Codex can search and read the meetings"), std::string::npos);

  QLabel* failure = view->failureLabel();
  ASSERT_TRUE(failure->isVisible());
  // The height the wrapped text needs at the width the label really got; a label lower than this
  // would cut off its last lines.
  const int needed = failure->heightForWidth(failure->width());
  EXPECT_GT(needed, failure->fontMetrics().lineSpacing()) << "the case needs a failure over several lines";
  EXPECT_GE(failure->height(), needed) << "the failure line is cut off: " << failure->width() << " wide";
}

TEST(PluginAccessTest, TheSettingsRowShowsTheApplicationsIcon) {
  qtTestApplication();
  FakePluginConnection connection;
  CodexPluginAccessView view(connection, CodexPluginPlacement::settings, AppStrings(AppLanguage::en));
  auto* icon = view.findChild<QLabel*>("codex.plugin.icon");
  ASSERT_NE(icon, nullptr);
  // A label without a pixmap gives a null image, which separates a missing icon from one that is
  // there but empty.
  const QImage drawn = icon->pixmap().toImage();
  ASSERT_FALSE(drawn.isNull()) << "an empty square where the icon belongs";
  EXPECT_EQ(drawn.size(), QSize(36, 36));
  // The middle of the 36 by 36 icon must not be fully transparent, since a pixmap of the right
  // size can still be blank.
  EXPECT_GT(qAlpha(drawn.pixel(18, 18)), 0) << "nothing is drawn";
}

TEST(PluginAccessTest, ButtonsReachTheConnection) {
  qtTestApplication();
  QtMainActor mainActor;
  FakePluginConnection connection;
  connection.verified = true;
  CodexPluginAccessView view(connection, CodexPluginPlacement::settings, AppStrings(AppLanguage::en));
  view.show();
  QTest::mouseClick(view.findChild<QPushButton*>("codex.plugin.connect"), Qt::LeftButton);
  QTest::mouseClick(view.findChild<QPushButton*>("codex.plugin.remove"), Qt::LeftButton);
  // The clicks start work that reaches the connection later, so both counts are awaited together.
  ASSERT_TRUE(QTest::qWaitFor([&] { return connection.connects == 1 && connection.removes == 1; }, 5000));
  EXPECT_EQ(connection.reconciles, 1) << "showing the settings row reconciles";
  connection.state_ = CodexPluginConnecting::State::connecting;
  connection.operation_ = CodexPluginConnecting::Operation::connect;
  // The fields were changed directly, so the view learns of it only through this call.
  connection.notify();
  auto* cancel = view.findChild<QPushButton*>("codex.plugin.cancel");
  ASSERT_TRUE(cancel->isVisible());
  QTest::mouseClick(cancel, Qt::LeftButton);
  // Read without waiting: a cancel must reach the connection within the click itself, unlike
  // connect and remove.
  EXPECT_EQ(connection.cancels, 1);
  EXPECT_FALSE(view.findChild<QPushButton*>("codex.plugin.progress")->isEnabled());
}

TEST(PluginAccessTest, TheRealConnectionShowsItsStateAndCancelsAReconcileFromTheView) {
  qtTestApplication();
  QtMainActor mainActor;
  PrivateScratchDirectory scratch = PrivateScratchDirectory::create("korvello-plugin-view-test");
  createDirectories(joinPath(scratch.path(), "records"), 0700);
  auto container = store::ModelContainer::open(recordsSchema(), joinPath(scratch.path(), "records.store"));
  // The projection gets a plain pointer to the container, and the connection one to `clock`. Both
  // are declared before their users and so are destroyed after them.
  auto projection = std::make_shared<MeetingAccessProjection>(MeetingAccessProjection::Dependencies{
      .applicationSupportDirectory = FileURL::directory(scratch.path()), .modelContainer = container.get()});
  auto client = std::make_shared<korvello::testing::FakeCodexPluginInstaller>();
  SystemMonotonicClock clock;
  auto connection = CodexPluginConnection::make(
      {client, projection, FileURL::directory(joinPath(scratch.path(), "CodexIntegration")), {}, &clock});
  {
    CodexPluginAccessView view(*connection, CodexPluginPlacement::settings, AppStrings(AppLanguage::en));
    view.show();
    auto* connected = view.findChild<QLabel*>("codex.plugin.connected");
    QTest::mouseClick(view.findChild<QPushButton*>("codex.plugin.connect"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return connected->isVisible(); }, 5000));

    // Shown again, the view re-checks; the re-check can be cancelled.
    client->installed = {client->ownedEntry("1.0.0")};
    // Holds the check at this step, so the operation can't finish before the cancel button is
    // clicked.
    client->holds.insert("verifyInstalledPlugin");
    // Hiding and showing the view is what starts the reconcile.
    view.hide();
    view.show();
    auto* cancel = view.findChild<QPushButton*>("codex.plugin.cancel");
    ASSERT_TRUE(QTest::qWaitFor([&] { return cancel->isVisible(); }, 5000));
    EXPECT_EQ(connection->operation(), CodexPluginConnection::Operation::reconcile);
    QTest::mouseClick(cancel, Qt::LeftButton);
    // Cancelling the re-check ends the operation but keeps what was known before: the row goes
    // back to connected, not to failed or disconnected.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !connection->operation() && connected->isVisible(); }, 5000));
    EXPECT_EQ(connection->state(), CodexPluginConnection::State::connected);
  }
}

TEST(PluginAccessTest, ANarrowSettingsRowStacksTheActionsUnderTheIdentity) {
  qtTestApplication();
  QtMainActor mainActor;
  FakePluginConnection connection;
  // In a row of the settings, as the plug-in page places it.
  QWidget row;
  auto* rowLayout = new QVBoxLayout(&row);
  auto* plugin = new CodexPluginAccessView(connection, CodexPluginPlacement::settings, AppStrings(AppLanguage::en));
  rowLayout->addWidget(plugin);
  row.show();
  CodexPluginAccessView& view = *plugin;
  auto* title = view.findChild<QLabel*>("codex.plugin.title");
  auto* connect = view.findChild<QPushButton*>("codex.plugin.connect");
  ASSERT_NE(title, nullptr);
  // Stacked: the connect button starts at the leading edge, under the icon
  // and the title; side by side it follows the title.
  auto stacked = [&] {
    QApplication::processEvents();
    // The title and the button may have different parents, so both positions are mapped to the
    // view before they are compared.
    const QPoint titleAt = title->mapTo(&view, QPoint(0, 0));
    const QPoint connectAt = connect->mapTo(&view, QPoint(0, 0));
    return connectAt.x() < titleAt.x() && connectAt.y() > titleAt.y();
  };
  // Wide, narrow, then wide again: the last step shows that the stacked layout is undone once
  // there is room.
  row.resize(700, 160);
  EXPECT_FALSE(stacked()) << "side by side when there is room";
  row.resize(200, 200);
  EXPECT_TRUE(stacked()) << view.width();
  row.resize(700, 160);
  EXPECT_FALSE(stacked()) << "and side by side again";
}

TEST(DistinctDetailTextTest, NeverRepeatsTheTitle) {
  // With no detail the fallback is used, but here it equals the title, so nothing is left to show.
  EXPECT_EQ(distinctDetailText(std::nullopt, "Title", "Title"), std::nullopt);
  // A detail made only of white space counts as missing, so the fallback takes its place.
  EXPECT_EQ(distinctDetailText(std::string(" \n\t "), "Fallback", "Title"), "Fallback");
  // The detail is trimmed before it is compared, so "  Title\n" counts as a repeat. The result is
  // nothing at all: a detail that repeats the title doesn't bring in the fallback.
  EXPECT_EQ(distinctDetailText(std::string("  Title\n"), "Fallback", "Title"), std::nullopt);
  EXPECT_EQ(distinctDetailText(std::string(" Detail "), " Fallback ", "Title"), "Detail");
  EXPECT_EQ(distinctDetailText(std::nullopt, " Fallback ", "Title"), " Fallback ") << "the fallback is not trimmed";
}

}  // namespace
}  // namespace korvello
