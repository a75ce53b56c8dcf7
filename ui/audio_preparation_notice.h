// The notice above the selected record's detail about the preparation of
// its audio file: still being prepared, prepared with a failure (a detail
// line, the feedback hint while the session holds an issue for the record,
// and a retry where the segmented recording can be assembled again or the
// kept audio of a direct-capture recording saved again), or a
// recording engine the application does not know. A record that needs none
// shows nothing.
//
// `audioPreparationNoticeContent` is the choice as a plain value; the view
// draws it. Main actor only.
#pragma once

#include <QWidget>

#include <functional>
#include <optional>
#include <string>

#include "domain/settings/app_strings.h"
#include "records/audio_preparation_status.h"
#include "ui/app_palette.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace korvello {

struct AudioPreparationNoticeFacts {
  AudioPreparationStatus status = AudioPreparationStatus::ready;
  std::optional<std::string> engine;  // the stored recording engine value
  std::optional<std::string> artifactPath;
  std::optional<std::string> errorMessage;
  bool isActiveRecording = false;  // the window records this record now
  bool isRetrying = false;         // a retry of this record runs
  bool hasFeedbackIssue = false;
  // A failed direct-capture record whose recorded audio is kept.
  bool keepsRecordedAudio = false;
};

struct AudioPreparationNoticeContent {
  enum class Kind { none, preparing, invalidEngine, failed };
  Kind kind = Kind::none;
  std::optional<std::string> detail;  // the failure's detail line
  bool showsFeedbackHint = false;
  bool offersRetry = false;
  bool operator==(const AudioPreparationNoticeContent&) const = default;
};

AudioPreparationNoticeContent audioPreparationNoticeContent(const AudioPreparationNoticeFacts& facts,
                                                            const AppStrings& strings);

class AudioPreparationNoticeView final : public QWidget {
public:
  explicit AudioPreparationNoticeView(QWidget* parent = nullptr);

  std::function<void()> onRetry;
  // Hidden when the content is `none`.
  void render(const AudioPreparationNoticeContent& content, const AppStrings& strings, const AppPalette& palette);
  QPushButton* retryButton() const { return retry_; }
  QLabel* title() const { return title_; }
  QLabel* detail() const { return detail_; }
  QLabel* hint() const { return hint_; }

private:
  QProgressBar* spinner_ = nullptr;
  QLabel* title_ = nullptr;
  QLabel* detail_ = nullptr;
  QLabel* hint_ = nullptr;
  QPushButton* retry_ = nullptr;
};

}  // namespace korvello
