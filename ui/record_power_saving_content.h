// `RecordPowerSavingContent`: the record detail's tab content with, above
// it, the notice that the power-saving mode holds back this record's
// transcription: "finishing the current fragment" while its job finishes
// the fragment it recognizes, "paused to save power" while its job waits,
// then with a `TranscribeNowButton` that lets this one record run anyway
// (never while the record is being recorded). The notice pushes the content
// down and never covers it.
//
//   auto* content = new RecordPowerSavingContent(transcriptView, palette, parent);
//   content->setInputs(coordinator.powerSavingState(id), isRecording, strings, [=] { transcribeNow(); });
//
// Main actor only. Ownership rule: the palette must outlive the view; the
// view owns the content it was given.
#pragma once

#include <QPushButton>
#include <QWidget>

#include <functional>
#include <optional>

#include "domain/settings/app_strings.h"
#include "transcription/postrecording/post_recording_processing_activity.h"

class QLabel;

namespace korvello {

class AppPalette;
class SymbolImage;

// "powerSavingFinishingFragment" or "powerSavingPausedMessage".
StringKey recordPowerSavingMessage(PostRecordingPowerSavingState state);
// Only a waiting job of a record that is not being recorded may run now.
bool recordPowerSavingOffersTranscribeNow(std::optional<PostRecordingPowerSavingState> state, bool isRecording);

// A small push button whose action is replaced on every update; it is
// enabled exactly while the views around it are.
class TranscribeNowButton final : public QPushButton {
public:
  explicit TranscribeNowButton(QWidget* parent = nullptr);
  // The title (also the accessibility label) and the action of this update.
  void configure(const QString& title, std::function<void()> action);

private:
  std::function<void()> action_;
};

class RecordPowerSavingContent final : public QWidget {
public:
  RecordPowerSavingContent(QWidget* content, const AppPalette& palette, QWidget* parent = nullptr);

  void setInputs(std::optional<PostRecordingPowerSavingState> state, bool isRecording, const AppStrings& strings,
                 std::function<void()> onTranscribeNow);

  // Shown while a state is present.
  QWidget* notice() const { return notice_; }
  QLabel* message() const { return message_; }
  TranscribeNowButton* transcribeNowButton() const { return button_; }
  QWidget* content() const { return content_; }

private:
  class Notice;

  const AppPalette& palette_;
  QWidget* notice_ = nullptr;
  SymbolImage* symbol_ = nullptr;
  QLabel* message_ = nullptr;
  TranscribeNowButton* button_ = nullptr;
  QWidget* content_;
};

}  // namespace korvello
