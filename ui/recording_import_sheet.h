// `RecordingImportSheet`: the content of the window's import sheet. It shows
// the import's phase (a title and, while the file is read or prepared, a
// progress row) and, for a file with several audio tracks, a checkbox per
// track with what the file says of it; the selection belongs to the window, which hands every change in.
//
//   auto* sheet = new RecordingImportSheet(palette, dialog);
//   sheet->setActions({.toggleTrack = ..., .onImport = ..., .onCancel = ...});
//   sheet->render({phase, inspection, strings, selected});
//
// Fixed width 460; the dialog holding it cannot be dismissed by Escape or the
// window system (only its buttons end it). Controls carry object names
// ("recording-import-title", "recording-import-track-<stream>",
// "recording-import-confirm", "recording-import-cancel") and accessible names.
//
// Main actor only. Ownership rule: a child of its dialog.
#pragma once

#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <unordered_set>

#include "domain/settings/app_strings.h"
#include "presentation/recording_import_workflow.h"
#include "ui/app_palette.h"

class QCheckBox;
class QDialog;
class QLabel;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace korvello {

// The title's key for a phase.
StringKey recordingImportSheetTitleKey(RecordingImporting::Phase phase);
// "Track N" or "Track N: title" (N at least 1, the title trimmed).
std::string recordingImportTrackTitle(const AppStrings& strings, const MediaAudioTrack& track);
// Language and channel count joined by " · "; empty when neither is known.
std::string recordingImportTrackDetail(const AppStrings& strings, const MediaAudioTrack& track);
// The track's length ("m:ss", or "h:mm:ss" from an hour, whole seconds and
// never below 0:01) and its codec's common name ("AAC", "Opus"; an unknown
// codec in capitals), joined by " · "; either is left out when not known.
std::string recordingImportTrackFacts(const MediaAudioTrack& track);

class RecordingImportSheet final : public QWidget {
public:
  struct Actions {
    std::function<void(MediaAudioTrackID id, bool selected)> toggleTrack;
    std::function<void()> onImport;
    std::function<void()> onCancel;
  };

  RecordingImportSheet(const AppPalette& palette, QWidget* parent = nullptr);
  void setActions(Actions actions) { actions_ = std::move(actions); }
  void render(const RecordingImportSheetValues& values);

  // Keeps Escape and the window system from closing the dialog.
  static void makeUndismissable(QDialog& dialog);

  QLabel* title() const { return title_; }
  QPushButton* confirmButton() const { return confirm_; }
  QPushButton* cancelButton() const { return cancel_; }
  // The track checkboxes, in the inspection's order.
  std::vector<QCheckBox*> trackToggles() const;

private:
  void rebuildTracks(const RecordingImportSheetValues& values);

  AppPalette palette_;
  Actions actions_;
  QLabel* title_ = nullptr;
  QWidget* progressRow_ = nullptr;
  QLabel* progressText_ = nullptr;
  QWidget* tracksColumn_ = nullptr;
  QLabel* tracksDescription_ = nullptr;
  QScrollArea* tracksScroll_ = nullptr;
  QWidget* tracksList_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QPushButton* confirm_ = nullptr;
  // The inspection the rows were built for.
  std::optional<MediaFileInspection> shownInspection_;
  std::optional<AppLanguage> shownLanguage_;
};

}  // namespace korvello
