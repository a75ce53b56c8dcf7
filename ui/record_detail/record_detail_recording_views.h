// The record detail's recording and processing widgets over the values of
// recording_presentation.h: the recording controls of the toolbar (duration
// is the toolbar's own chip), the status controls (processing indicator,
// cancel) and the notices column above the materials. Every control only
// calls the callbacks it is given; the widgets keep no state of their own
// beyond what `render` receives.
//
// Main actor only. Ownership rule: the palette must outlive the widgets.
#pragma once

#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "domain/settings/app_strings.h"
#include "transcription/postrecording/post_recording_processing_activity.h"
#include "ui/record_detail/recording_presentation.h"
#include "ui/sidebar_folder_tree.h"

class QLabel;
class QPushButton;
class QToolButton;
class QMenu;

namespace korvello {

class AppPalette;
class RecordingInputIcon;
class RecordingMicrophoneBanner;
class StyledButton;

struct RecordDetailMicrophone {
  std::string uid;
  std::string name;
  bool operator==(const RecordDetailMicrophone&) const = default;
};

// The window's input commands for the shown record.
struct RecordDetailRecordingCommands {
  std::function<void()> onPauseRecording;
  std::function<void()> onResumeRecording;
  std::function<void(bool muted)> onSetMicrophoneMuted;
  std::function<void(std::string uid)> onSelectMicrophone;
  std::function<void(const Uuid& issueID)> onDismissMicrophoneIssue;
  std::function<void(bool muted)> onSetSystemAudioMuted;
  std::function<void()> onRetrySystemAudio;
  std::function<void()> onStopRecording;
  std::function<void()> onOpenModelSettings;
  // What the window knows of the controls: the devices of the menu, in the
  // catalog's order, and whether the inputs or the stop are disabled.
  std::function<std::vector<RecordDetailMicrophone>()> microphoneDevices;
  std::function<bool()> areRecordingInputControlsDisabled;
  std::function<bool()> isStopRecordingDisabled;
  // The window's library commands for the record; empty: not offered.
  std::function<std::vector<SidebarFolderDestination>()> folderDestinations;
  std::function<void(std::optional<Uuid>)> onMoveToFolder;
  std::function<void()> onCreateFolder;
  std::function<void()> onDelete;
};

class RecordingControlsView final : public QWidget {
public:
  RecordingControlsView(const AppPalette& palette, QWidget* parent = nullptr);

  void render(const RecordingControlsFacts& facts, const std::vector<RecordDetailMicrophone>& devices,
              const RecordDetailRecordingCommands& commands, const AppStrings& strings);

  StyledButton* microphoneButton() const { return microphone_; }
  QToolButton* microphoneMenuButton() const { return menuButton_; }
  QMenu* microphoneMenu() const { return menu_; }
  StyledButton* systemAudioButton() const { return systemAudio_; }
  StyledButton* pauseResumeButton() const { return pauseResume_; }
  StyledButton* stopButton() const { return stop_; }
  const RecordingControlsPresentation& presentation() const { return presentation_; }
  // The symbol each button shows now ("pause.fill", ...).
  const std::string& pauseResumeSymbol() const { return presentation_.pauseResume.symbol; }

private:
  const AppPalette& palette_;
  RecordingControlsPresentation presentation_;
  RecordDetailRecordingCommands commands_;
  StyledButton* microphone_ = nullptr;
  RecordingInputIcon* microphoneIcon_ = nullptr;
  QToolButton* menuButton_ = nullptr;
  QMenu* menu_ = nullptr;
  StyledButton* systemAudio_ = nullptr;
  RecordingInputIcon* systemAudioIcon_ = nullptr;
  StyledButton* pauseResume_ = nullptr;
  StyledButton* stop_ = nullptr;
  std::vector<RecordDetailMicrophone> devices_;
};

class RecordingStatusControlsView final : public QWidget {
public:
  explicit RecordingStatusControlsView(QWidget* parent = nullptr);
  // `activity`: the record's job, whose progress the indicator shows.
  void render(const RecordingStatusFacts& facts, const std::optional<PostRecordingProcessingActivity>& activity,
              const AppStrings& strings, std::function<void()> onCancel);
  QLabel* processingIndicator() const { return processing_; }
  QPushButton* cancelButton() const { return cancel_; }

private:
  QLabel* processing_ = nullptr;
  QPushButton* cancel_ = nullptr;
  std::function<void()> onCancel_;
};

// What the notices column shows besides the facts.
struct RecordDetailNoticeInputs {
  bool showsPostRecordingRows = false;  // the transcript tab is visible
  std::string errorMessage;             // the error row's text
  bool showsFeedbackHint = false;
  bool showsModelSettings = false;
  bool showsRetry = false;
  std::optional<std::string> audioDeletionWarning;
  // Speakers could not be attributed (shown for a completed record).
  std::optional<std::string> attributionWarning;
  std::function<void()> onRetryPostRecording;
};

class RecordDetailNoticesView final : public QWidget {
public:
  RecordDetailNoticesView(const AppPalette& palette, QWidget* parent = nullptr);

  // `onMicrophoneIssueDismissed` runs after the dismissal (the menu takes
  // the focus).
  void render(const RecordingStatusFacts& facts, const RecordDetailNoticeInputs& inputs,
              const RecordDetailRecordingCommands& commands, const AppStrings& strings,
              std::function<void()> onMicrophoneIssueDismissed);

  QLabel* pausedText() const { return paused_; }
  QWidget* systemAudioNotice() const { return systemAudio_; }
  QLabel* systemAudioText() const { return systemAudioText_; }
  QPushButton* systemAudioRetry() const { return systemAudioRetry_; }
  RecordingMicrophoneBanner* microphoneBanner() const { return banner_; }
  QWidget* issueCard() const { return issueCard_; }
  QLabel* issueTitle() const { return issueTitle_; }
  QWidget* errorRow() const { return errorRow_; }
  QLabel* errorMessage() const { return errorMessage_; }
  QPushButton* errorRetry() const { return errorRetry_; }
  QPushButton* errorSettings() const { return errorSettings_; }
  QLabel* audioDeletionWarning() const { return audioDeletion_; }
  QWidget* attributionWarningRow() const { return attributionRow_; }
  QLabel* attributionWarning() const { return attribution_; }

private:
  const AppPalette& palette_;
  QLabel* paused_ = nullptr;
  QWidget* systemAudio_ = nullptr;
  QLabel* systemAudioText_ = nullptr;
  QPushButton* systemAudioRetry_ = nullptr;
  QWidget* bannerSlot_ = nullptr;
  RecordingMicrophoneBanner* banner_ = nullptr;
  std::optional<Uuid> bannerIssueID_;
  QWidget* issueCard_ = nullptr;
  QLabel* issueTitle_ = nullptr;
  QLabel* issueHint_ = nullptr;
  QLabel* issueMessage_ = nullptr;
  QLabel* issueAdvice_ = nullptr;
  QWidget* errorRow_ = nullptr;
  QLabel* errorMessage_ = nullptr;
  QLabel* errorHint_ = nullptr;
  QPushButton* errorSettings_ = nullptr;
  QPushButton* errorRetry_ = nullptr;
  QLabel* audioDeletion_ = nullptr;
  QWidget* attributionRow_ = nullptr;
  QLabel* attribution_ = nullptr;
  std::function<void()> onRetrySystemAudio_;
  std::function<void()> onRetryPostRecording_;
  std::function<void()> onOpenModelSettings_;
};

}  // namespace korvello
