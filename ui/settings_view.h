// `SettingsView`: the settings screen the main window shows in place of its
// library: a sidebar with the back button and five sections, and a scrolling
// column with the chosen section's heading and page. Every control writes
// its preference at once; there is no apply step. The screen keeps no state
// of its own: the section lives in `ContentViewState`, the values in
// `AppSettings` and the observed services, and every change redraws.
//
// Its title-bar items (recording notice, power-saving toggle) live in
// `titleBarItems()`, which the window places in its header row; they show
// only while one of them has something to show.
//
// Main actor only. Ownership rule: the state and the environment's services
// must outlive the view.
#pragma once

#include <QPointer>
#include <QWidget>

#include <memory>
#include <vector>

#include "ui/app_palette.h"
#include "ui/recording_banners.h"
#include "presentation/content_view_state.h"
#include "ui/scoped_task.h"

class QAbstractButton;
class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QScrollArea;

namespace korvello {

class UpdateControls;

class CodexPluginAccessView;
class ModelResourceSettingsView;
class PowerSavingModeToggle;
class RecordingTitlebarNotice;
class SettingsCard;

class SettingsView final : public QWidget, private RecordingReturning {
public:
  SettingsView(ContentViewState& state, QWidget* parent = nullptr);
  ~SettingsView() override;

  // The title-bar group for the window's header row; the view owns it.
  QWidget* titleBarItems() const { return titleBarItems_; }
  PowerSavingModeToggle* powerSavingToggle() const { return powerSaving_; }
  RecordingTitlebarNotice* recordingTitlebarNotice() const { return recordingNotice_; }
  QAbstractButton* sectionRow(SettingsSection section) const;
  QLabel* heading() const { return heading_; }
  QWidget* currentPage() const;
  ModelResourceSettingsView* modelResourcesView() const { return modelResources_; }
  void applyPalette(const AppPalette& palette);
  // Called by the window whenever its state changed.
  void render();

private:
  void returnToRecording() override;
  void showPage(int index);
  QWidget* buildRecordingPage();
  QWidget* buildCodexPage();
  QWidget* buildAppearancePage();
  QWidget* buildAboutPage();
  QWidget* buildAccountPage();
  void renderRecordingPage(const AppStrings& strings);
  void renderAppearancePage(const AppStrings& strings);
  void renderAboutPage(const AppStrings& strings);
  void renderAccountPage(const AppStrings& strings);
  void renderTitleBar(const AppStrings& strings);
  std::optional<std::string> storedLanguageCode() const;
  void writeLanguageCode(const std::string& code);
  ModelResourceConfiguration shownModelConfiguration() const;

  ContentViewState& state_;
  AppSettings& settings_;
  AppPalette palette_{AppAppearance::light};
  ObserverRegistration settingsObserver_;
  bool rendering_ = false;
  ScopedTask reveal_;

  // Moves into the window's header row, which may go first.
  QPointer<QWidget> titleBarItems_;
  RecordingTitlebarNotice* recordingNotice_ = nullptr;
  PowerSavingModeToggle* powerSaving_ = nullptr;

  QWidget* sidebar_ = nullptr;
  QPushButton* back_ = nullptr;
  std::vector<QPushButton*> sectionRows_;
  QScrollArea* content_ = nullptr;
  QLabel* heading_ = nullptr;
  QWidget* pages_ = nullptr;
  std::vector<QWidget*> pageList_;
  int shownPage_ = -1;
  std::vector<SettingsCard*> cards_;

  // Recording page.
  QLabel* activeRecordingNotice_ = nullptr;
  QWidget* activeRecordingCard_ = nullptr;
  QLabel* microphoneLabel_ = nullptr;
  QComboBox* microphone_ = nullptr;
  QLabel* recordLanguageLabel_ = nullptr;
  QComboBox* recordLanguage_ = nullptr;
  QCheckBox* zoomReminder_ = nullptr;
  QLabel* formatLabel_ = nullptr;
  QComboBox* format_ = nullptr;
  QCheckBox* timecodes_ = nullptr;
  QCheckBox* deleteAudio_ = nullptr;
  QLabel* deleteAudioCaption_ = nullptr;
  QCheckBox* meetingTitle_ = nullptr;
  QCheckBox* summaryAutogeneration_ = nullptr;
  QLabel* summaryServiceCaption_ = nullptr;
  QWidget* pathRow_ = nullptr;
  QLabel* pathTitle_ = nullptr;
  QLabel* path_ = nullptr;
  QPushButton* openPath_ = nullptr;
  QPushButton* copyPath_ = nullptr;
  ModelResourceSettingsView* modelResources_ = nullptr;

  // Codex page.
  CodexPluginAccessView* plugin_ = nullptr;

  // Appearance page.
  QLabel* themeLabel_ = nullptr;
  QComboBox* theme_ = nullptr;
  QLabel* languageLabel_ = nullptr;
  QComboBox* language_ = nullptr;
  QCheckBox* floatingIndicator_ = nullptr;

  // About page.
  QLabel* aboutName_ = nullptr;
  QLabel* aboutVersion_ = nullptr;
  QLabel* website_ = nullptr;
  QLabel* contactLabel_ = nullptr;
  QPushButton* contact_ = nullptr;
  QLabel* feedbackNotSetUp_ = nullptr;
  QLabel* updatesNotSetUp_ = nullptr;
  QCheckBox* automaticUpdates_ = nullptr;
  QLabel* updateExplanation_ = nullptr;
  QLabel* updateSchedule_ = nullptr;
  UpdateControls* updateControls_ = nullptr;

  // Account page.
  QLabel* accountSymbol_ = nullptr;
  QLabel* accountStatus_ = nullptr;
  QLabel* accountError_ = nullptr;
  QLabel* accountHint_ = nullptr;
};

}  // namespace korvello
