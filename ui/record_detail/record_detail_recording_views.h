// The record detail's recording and processing widgets over the values of
// recording_presentation.h: the recording controls of the toolbar (duration
// is the toolbar's own chip), the status controls (processing indicator,
// cancel) and the notices column above the materials. Every control only
// calls the ports it is given; the widgets keep no state of their own
// beyond what `render` receives.
//
// Main actor only. Ownership rule: the palette and the ports must outlive
// the widgets.
#pragma once

#include <QWidget>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "domain/settings/app_strings.h"
#include "transcription/postrecording/post_recording_processing_activity.h"
#include "presentation/record_detail/recording_presentation.h"
#include "ui/recording_banners.h"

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
class RecordDetailRecordingCommands {
public:
  virtual ~RecordDetailRecordingCommands() = default;
  // A detail without the window's commands: they do nothing, no devices,
  // nothing disabled.
  static std::shared_ptr<RecordDetailRecordingCommands> none();

  virtual void pauseRecording() = 0;
  virtual void resumeRecording() = 0;
  virtual void setMicrophoneMuted(bool muted) = 0;
  virtual void selectMicrophone(std::string uid) = 0;
  virtual void dismissMicrophoneIssue(const Uuid& issueID) = 0;
  virtual void setSystemAudioMuted(bool muted) = 0;
  virtual void retrySystemAudio() = 0;
  virtual void stopRecording() = 0;
  virtual void openModelSettings() = 0;
  // What the window knows of the controls: the devices of the menu, in the
  // catalog's order, and whether the inputs or the stop are disabled.
  virtual std::vector<RecordDetailMicrophone> microphoneDevices() const = 0;
  virtual bool areRecordingInputControlsDisabled() const = 0;
  virtual bool isStopRecordingDisabled() const = 0;
};

// What the detail's own status controls and notices ask of the detail.
class RecordDetailStatusActions {
public:
  virtual ~RecordDetailStatusActions() = default;
  virtual void retryPostRecording() = 0;
  virtual void cancelPostRecording() = 0;
  // After the dismissal of a microphone issue (the menu takes the focus).
  virtual void microphoneIssueDismissed() = 0;
};

class RecordingControlsView final : public QWidget {
public:
  RecordingControlsView(const AppPalette& palette, RecordDetailRecordingCommands& commands, QWidget* parent = nullptr);

  void render(const RecordingControlsFacts& facts, const std::vector<RecordDetailMicrophone>& devices,
              const AppStrings& strings);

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
  RecordDetailRecordingCommands& commands_;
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
  explicit RecordingStatusControlsView(RecordDetailStatusActions& actions, QWidget* parent = nullptr);
  // `activity`: the record's job, whose progress the indicator shows.
  void render(const RecordingStatusFacts& facts, const std::optional<PostRecordingProcessingActivity>& activity,
              const AppStrings& strings);
  QLabel* processingIndicator() const { return processing_; }
  QPushButton* cancelButton() const { return cancel_; }

private:
  QLabel* processing_ = nullptr;
  QPushButton* cancel_ = nullptr;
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
  // The record's audio file is gone (`audioAbsenceNoticeKey`).
  std::optional<std::string> audioAbsence;
};

class RecordDetailNoticesView final : public QWidget, private RecordingMicrophoneBannerHost {
public:
  RecordDetailNoticesView(const AppPalette& palette, RecordDetailRecordingCommands& commands,
                          RecordDetailStatusActions& actions, QWidget* parent = nullptr);

  void render(const RecordingStatusFacts& facts, const RecordDetailNoticeInputs& inputs, const AppStrings& strings);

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
  QLabel* audioAbsence() const { return audioAbsence_; }

private:
  void dismissBanner() override;
  QWidget* makeErrorContent(QWidget* parent) override;

  const AppPalette& palette_;
  RecordDetailRecordingCommands& commands_;
  RecordDetailStatusActions& actions_;
  QLabel* paused_ = nullptr;
  QWidget* systemAudio_ = nullptr;
  QLabel* systemAudioText_ = nullptr;
  QPushButton* systemAudioRetry_ = nullptr;
  QWidget* bannerSlot_ = nullptr;
  RecordingMicrophoneBanner* banner_ = nullptr;
  std::optional<Uuid> bannerIssueID_;
  std::optional<RecordingIssueNoticeContent> bannerContent_;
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
  QLabel* audioAbsence_ = nullptr;
};

}  // namespace korvello
