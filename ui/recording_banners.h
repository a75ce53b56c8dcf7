// The small views around a running recording in the main window:
//
// - `RecordingInputIcon`: the symbol of one recording input (microphone or
//   system audio), crossed by a red bar while that input is muted; the face
//   of the record detail's input buttons.
// - `RecordingMicrophoneBanner`: a problem with the running recording's
//   microphone, with a dismiss button: a fallback microphone is named on the
//   neutral fill; any other problem shows the host's own content on a light
//   red fill.
// - `RecordingTitlebarNotice`: in the header row while the user looks at
//   something other than the record being recorded: the live level meter
//   and a button back to the recording. `recordSelectionNeedsUpdate` decides
//   when the window shows it.
//
// What they show comes from `presentation/recording_banner_presentation.h`.
//
// They hold nothing beyond what their host passes in. Main actor only.
// Ownership rule: the palette, the level source, the clock and the host's
// ports must outlive the views that were given them.
#pragma once

#include <QWidget>

#include <optional>
#include <string>

#include "domain/settings/app_strings.h"
#include "domain/settings/recording_session_issue.h"
#include "presentation/content_view_state.h"
#include "presentation/recording_banner_presentation.h"
#include "recording/values/recording_session_values.h"

class QAbstractButton;
class QLabel;

namespace korvello {

class AppPalette;
class HeaderHoverHighlight;
class MonotonicClock;
class RecordingAudioLevelSource;
class RecordingAudioLevelView;

class RecordingInputIcon final : public QWidget {
public:
  RecordingInputIcon(RecordingInputSymbolPresentation presentation, const AppPalette& palette,
                     QWidget* parent = nullptr);
  const RecordingInputSymbolPresentation& presentation() const { return presentation_; }
  void setPresentation(RecordingInputSymbolPresentation presentation);
  void setPalette(const AppPalette& palette);
  // Whether the red bar lies over the symbol.
  bool drawsBar() const { return presentation_.usesBrightRed; }

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  RecordingInputSymbolPresentation presentation_;
  const AppPalette* palette_;
};

// What a microphone banner asks of its host.
class RecordingMicrophoneBannerHost {
public:
  virtual ~RecordingMicrophoneBannerHost() = default;
  // The dismiss button was clicked.
  virtual void dismissBanner() = 0;
  // The host's view of a problem other than a fallback, made under
  // `parent`, which owns it; null: an empty part.
  virtual QWidget* makeErrorContent(QWidget* parent) = 0;
};

class RecordingMicrophoneBanner final : public QWidget {
public:
  RecordingMicrophoneBanner(RecordingSessionIssue issue, AppStrings strings, const AppPalette& palette,
                            RecordingMicrophoneBannerHost& host, QWidget* parent = nullptr);

  const std::optional<std::string>& message() const { return message_; }
  QAbstractButton* dismissButton() const { return dismiss_; }
  // The label of the fallback's message, or the host's content.
  QWidget* mainPart() const { return mainPart_; }
  QColor fillColor() const;
  QColor outlineColor() const;

protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

private:
  void placeDismissButton();

  RecordingSessionIssue issue_;
  std::optional<std::string> message_;
  const AppPalette& palette_;
  RecordingMicrophoneBannerHost& host_;
  QWidget* mainPart_ = nullptr;
  QAbstractButton* dismiss_ = nullptr;
};

// The host's way back to the recording.
class RecordingReturning {
public:
  virtual ~RecordingReturning() = default;
  virtual void returnToRecording() = 0;
};

class RecordingTitlebarNotice final : public QWidget {
public:
  // A level source that is not offered shows no meter.
  RecordingTitlebarNotice(RecordingAudioLevelSource& levels, MonotonicClock& clock, const AppPalette& palette,
                          bool reduceMotion, RecordingReturning& returning, QWidget* parent = nullptr);

  void setContent(Uuid recordID, ActiveRecordingState state, const AppStrings& strings);
  void setPalette(const AppPalette& palette);
  void setReduceMotion(bool reduceMotion);

  RecordingAudioLevelView* levelMeter() const { return levelMeter_; }
  QAbstractButton* returnButton() const { return return_; }

private:
  RecordingAudioLevelSource& levels_;
  MonotonicClock& clock_;
  const AppPalette* palette_;
  bool reduceMotion_;
  RecordingAudioLevelView* levelMeter_ = nullptr;
  QAbstractButton* return_ = nullptr;
  HeaderHoverHighlight* hover_ = nullptr;
};

}  // namespace korvello
