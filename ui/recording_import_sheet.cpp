/*
 * Shows the progress of a media import and lets the user pick audio tracks. The constructor builds
 * the widgets once, with texts left empty, and render() fills them from a set of values, switching
 * between a progress row and a track list. Clicks go out through the callbacks in actions_; the
 * sheet does not decide the selection itself but shows the one the next render() brings. Free
 * functions turn a track's metadata into the title, detail and facts lines.
 */
#include "ui/recording_import_sheet.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/text/text_trimming.h"
#include "ui/qt_text.h"

namespace korvello {

namespace {

using ImportSheetPhase = RecordingImporting::Phase;

// Eats Escape and the window system's close; a close from code still goes
// through, so the window can take the sheet away.
class ImportSheetDismissGuard final : public QObject {
public:
  using QObject::QObject;

protected:
  // Returning true stops the event before the dialog handles it. Key presses that a child leaves
  // unhandled are passed up to the dialog and so are caught here too.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) return true;
    // spontaneous() is true for events from the window system and false for a close() call in the
    // program, which is how the two are told apart.
    if (event->type() == QEvent::Close && event->spontaneous()) {
      // Eating the event is not enough: a close event starts out accepted, and Qt closes the
      // window unless it is ignored.
      event->ignore();
      return true;
    }
    return QObject::eventFilter(watched, event);
  }
};

// name() gives #rrggbb without alpha, so QColor(214, 40, 40) becomes "color: #d62828;" and a
// translucent colour would turn opaque.
QString importSheetColorStyle(const QColor& color) { return QStringLiteral("color: %1;").arg(color.name()); }

}  // namespace

// Phases that share a heading are grouped, so going from preparing to committing does not change
// the title.
StringKey recordingImportSheetTitleKey(ImportSheetPhase phase) {
  switch (phase) {
    case ImportSheetPhase::idle:
    case ImportSheetPhase::choosingFile: return StringKey::recordingImportTitle;
    case ImportSheetPhase::inspecting: return StringKey::recordingImportInspectingTitle;
    case ImportSheetPhase::choosingTracks: return StringKey::recordingImportTrackSelectionTitle;
    case ImportSheetPhase::preparing:
    case ImportSheetPhase::committing: return StringKey::recordingImportPreparingTitle;
  }
  // Reached just for a value outside the enumerators. Leaving out a default case lets compilers
  // warn when a new phase is not handled.
  return StringKey::recordingImportTitle;
}

std::string recordingImportTrackTitle(const AppStrings& strings, const MediaAudioTrack& track) {
  // Numbers below 1 are shown as 1, so a track with ordinal 0 reads as the first.
  const std::int64_t ordinal = std::max<std::int64_t>(track.uiOrdinal, 1);
  const std::string_view title = track.title ? trimmingWhitespaceAndNewlines(*track.title) : std::string_view();
  // A title of nothing but whitespace counts as missing, and the track is then named by its number
  // alone.
  if (title.empty()) return strings.formatted(StringKey::recordingImportTrackFormat, {ordinal});
  return strings.formatted(StringKey::recordingImportNamedTrackFormat, {ordinal, std::string(title)});
}

// Joins the language and the channel count. Unknown parts, and a channel count of zero or less,
// are left out, so the result may be empty; rebuildTracks() then adds no line for it.
std::string recordingImportTrackDetail(const AppStrings& strings, const MediaAudioTrack& track) {
  std::string detail;
  const std::string_view language =
      track.language ? trimmingWhitespaceAndNewlines(*track.language) : std::string_view();
  if (!language.empty()) detail = strings.formatted(StringKey::recordingImportTrackLanguageFormat, {std::string(language)});
  if (track.channelCount && *track.channelCount > 0) {
    if (!detail.empty()) detail += " · ";
    detail += strings.formatted(StringKey::recordingImportTrackChannelsFormat, {*track.channelCount});
  }
  return detail;
}

std::string recordingImportTrackFacts(const MediaAudioTrack& track) {
  std::vector<std::string> parts;
  // Unknown lengths can be zero, infinite or not a number, and the last two must not reach
  // llround(), whose result would be unspecified.
  if (const double length = track.timeRange.duration; std::isfinite(length) && length > 0) {
    // Rounds to whole seconds with a minimum of 1, so 0.3 shows as 0:01. The cap of 1e12 keeps the
    // value within 64 bits and the text within the buffer: its hours take nine digits, fifteen
    // characters with minutes and seconds.
    const std::int64_t seconds = std::max<std::int64_t>(std::llround(std::min(length, 1e12)), 1);
    char clock[32];
    // From one hour on, the hours get their own field: 3725 seconds gives 1:02:05, while 125 gives
    // 2:05.
    if (seconds >= 3600) {
      std::snprintf(clock, sizeof clock, "%lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                    static_cast<long long>(seconds % 3600 / 60), static_cast<long long>(seconds % 60));
    } else {
      std::snprintf(clock, sizeof clock, "%lld:%02lld", static_cast<long long>(seconds / 60),
                    static_cast<long long>(seconds % 60));
    }
    parts.emplace_back(clock);
  }
  const std::string_view codec = track.codecName ? trimmingWhitespaceAndNewlines(*track.codecName) : std::string_view();
  if (!codec.empty()) {
    static const std::unordered_map<std::string_view, std::string_view> commonNames{
        {"aac", "AAC"},       {"mp3", "MP3"},       {"mp2", "MP2"},   {"opus", "Opus"},     {"vorbis", "Vorbis"},
        {"flac", "FLAC"},     {"alac", "ALAC"},     {"ac3", "AC-3"},  {"eac3", "E-AC-3"},   {"dts", "DTS"},
        {"truehd", "TrueHD"}, {"amr_nb", "AMR-NB"}, {"amr_wb", "AMR-WB"}, {"wmav2", "WMA"}, {"speex", "Speex"},
    };
    // The lookup is exact and its keys are lower case. Other names fall through: those starting
    // with "pcm_", such as pcm_s16le, become PCM, and the rest are put in upper case.
    if (auto found = commonNames.find(codec); found != commonNames.end()) {
      parts.emplace_back(found->second);
    } else if (codec.starts_with("pcm_")) {
      parts.emplace_back("PCM");
    } else {
      std::string upper(codec);
      // The cast to unsigned char is required, because toupper() is undefined for the negative
      // values a plain char can hold.
      for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      parts.push_back(std::move(upper));
    }
  }
  std::string facts;
  // The separator goes between parts and not before the first, giving for example "1:02:05 · AAC".
  for (const std::string& part : parts) facts += (facts.empty() ? "" : " · ") + part;
  return facts;
}

void RecordingImportSheet::makeUndismissable(QDialog& dialog) {
  // The dialog owns the guard, so the filter lasts exactly as long as the dialog and needs no
  // removal.
  dialog.installEventFilter(new ImportSheetDismissGuard(&dialog));
}

RecordingImportSheet::RecordingImportSheet(const AppPalette& palette, QWidget* parent)
    : QWidget(parent), palette_(palette) {
  setObjectName("recording-import-sheet");
  setFixedWidth(460);
  // A child widget does not paint its own background by default; with this it fills itself with
  // the Window colour set below.
  setAutoFillBackground(true);
  QPalette background = this->palette();
  background.setColor(QPalette::Window, palette_.document());
  setPalette(background);
  QFont base = font();
  base.setPointSizeF(13);
  // Children without a size of their own inherit this font; the title and the small track lines
  // override it.
  setFont(base);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(24, 24, 24, 24);
  column->setSpacing(16);

  title_ = new QLabel(this);
  title_->setObjectName("recording-import-title");
  QFont titleFont = title_->font();
  titleFont.setPointSizeF(18);
  titleFont.setWeight(QFont::Medium);
  title_->setFont(titleFont);
  title_->setWordWrap(true);
  column->addWidget(title_);

  progressRow_ = new QWidget(this);
  auto* progress = new QHBoxLayout(progressRow_);
  progress->setContentsMargins(0, 0, 0, 0);
  progress->setSpacing(12);
  progress->addStretch();
  auto* spinner = new QProgressBar(progressRow_);
  spinner->setObjectName("recording-import-progress");
  // An empty range makes the bar an indeterminate busy indicator, as no percentage is known.
  spinner->setRange(0, 0);
  spinner->setTextVisible(false);
  spinner->setFixedSize(48, 6);
  QPalette spinnerPalette = spinner->palette();
  spinnerPalette.setColor(QPalette::Highlight, palette_.accent());
  spinner->setPalette(spinnerPalette);
  progress->addWidget(spinner);
  progressText_ = new QLabel(progressRow_);
  progressText_->setObjectName("recording-import-progress-text");
  progressText_->setStyleSheet(importSheetColorStyle(palette_.secondaryText()));
  progressText_->setWordWrap(true);
  progress->addWidget(progressText_, 1);
  progress->addStretch();
  column->addWidget(progressRow_);

  tracksColumn_ = new QWidget(this);
  auto* tracks = new QVBoxLayout(tracksColumn_);
  tracks->setContentsMargins(0, 0, 0, 0);
  tracks->setSpacing(12);
  tracksDescription_ = new QLabel(tracksColumn_);
  tracksDescription_->setObjectName("recording-import-track-description");
  tracksDescription_->setStyleSheet(importSheetColorStyle(palette_.secondaryText()));
  tracksDescription_->setWordWrap(true);
  tracks->addWidget(tracksDescription_);
  tracksScroll_ = new QScrollArea(tracksColumn_);
  tracksScroll_->setObjectName("recording-import-tracks");
  // Lets the list take the width of the viewport. Beyond the maximum height of 320 the tracks
  // scroll, so a file with many of them does not stretch the sheet.
  tracksScroll_->setWidgetResizable(true);
  tracksScroll_->setFrameShape(QFrame::NoFrame);
  tracksScroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  tracksScroll_->setMaximumHeight(320);
  tracks->addWidget(tracksScroll_);
  column->addWidget(tracksColumn_);

  auto* buttons = new QHBoxLayout();
  buttons->addStretch();
  cancel_ = new QPushButton(this);
  cancel_->setObjectName("recording-import-cancel");
  // In a dialog, an auto-default button becomes the default when focused. Turning that off keeps
  // Enter with the confirm button.
  cancel_->setAutoDefault(false);
  QObject::connect(cancel_, &QPushButton::clicked, this, [this] {
    // actions_ is read at the time of the click, so callbacks may be set or replaced after
    // construction, and an unset one does nothing.
    if (actions_.onCancel) actions_.onCancel();
  });
  buttons->addWidget(cancel_);
  confirm_ = new QPushButton(this);
  confirm_->setObjectName("recording-import-confirm");
  confirm_->setDefault(true);
  confirm_->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border-radius: 6px; padding: 4px 14px; }"
                                         "QPushButton:disabled { background: %3; }")
                              .arg(palette_.accent().name(), palette_.onAccent().name(),
                                   palette_.secondaryText().name()));
  QObject::connect(confirm_, &QPushButton::clicked, this, [this] {
    if (actions_.onImport) actions_.onImport();
  });
  buttons->addWidget(confirm_);
  column->addLayout(buttons);
}

// Returns the boxes in creation order, which is the order of the tracks, and render() pairs them
// by index on that basis. Extra checkboxes placed directly in the list would break the pairing.
// Empty before the first rebuild.
std::vector<QCheckBox*> RecordingImportSheet::trackToggles() const {
  std::vector<QCheckBox*> toggles;
  if (tracksList_ == nullptr) return toggles;
  for (QCheckBox* box : tracksList_->findChildren<QCheckBox*>(Qt::FindDirectChildrenOnly)) toggles.push_back(box);
  return toggles;
}

void RecordingImportSheet::rebuildTracks(const RecordingImportSheetValues& values) {
  const AppLanguage language = values.strings.language();
  // Same file and same language: the existing boxes stay, so a render after a click does not throw
  // away keyboard focus or the scroll position. The selection is not compared here, because
  // render() applies it afterwards.
  if (tracksList_ != nullptr && shownInspection_ == values.inspection && shownLanguage_ == language) return;
  shownInspection_ = values.inspection;
  shownLanguage_ = language;
  // Made without a parent; the scroll area takes ownership at the end.
  tracksList_ = new QWidget();
  tracksList_->setObjectName("recording-import-track-list");
  auto* list = new QVBoxLayout(tracksList_);
  list->setContentsMargins(0, 0, 0, 0);
  list->setSpacing(12);
  if (values.inspection) {
    for (const MediaAudioTrack& track : values.inspection->audioTracks) {
      const QString title = qtText(recordingImportTrackTitle(values.strings, track));
      const std::string detail = recordingImportTrackDetail(values.strings, track);
      const std::string facts = recordingImportTrackFacts(track);
      auto* box = new QCheckBox(title, tracksList_);
      box->setObjectName(QStringLiteral("recording-import-track-%1").arg(track.id.sourceStreamIndex));
      box->setAccessibleName(title);
      // If either text is empty, joining them yields the other one without a stray separator.
      const std::string description = detail.empty() || facts.empty() ? detail + facts : detail + " · " + facts;
      if (!description.empty()) box->setAccessibleDescription(qtText(description));
      QPalette tint = box->palette();
      tint.setColor(QPalette::Highlight, palette_.accent());
      box->setPalette(tint);
      // Copied because the click comes long after this call, when the reference to the track may
      // no longer be valid.
      const MediaAudioTrackID id = track.id;
      QObject::connect(box, &QCheckBox::toggled, this, [this, id](bool on) {
        if (actions_.toggleTrack) actions_.toggleTrack(id, on);
      });
      list->addWidget(box);
      // Captures by reference, which is fine as it is called just within this pass of the loop.
      // Empty text adds no label.
      const auto addLine = [&](const std::string& text, const QString& objectName) {
        if (text.empty()) return;
        auto* line = new QLabel(qtText(text), tracksList_);
        line->setObjectName(objectName.arg(track.id.sourceStreamIndex));
        QFont small = line->font();
        small.setPointSizeF(12);
        line->setFont(small);
        line->setStyleSheet(importSheetColorStyle(palette_.metadata()));
        line->setContentsMargins(24, 0, 0, 0);
        list->addWidget(line);
      };
      addLine(detail, QStringLiteral("recording-import-track-detail-%1"));
      addLine(facts, QStringLiteral("recording-import-track-facts-%1"));
    }
  }
  // Takes up the spare height, so a short list stays at the top instead of spreading out.
  list->addStretch();
  // Replaces (and deletes) the previous list.
  tracksScroll_->setWidget(tracksList_);
}

// Can be called again for each change of state: it sets texts, visibility and selection from the
// values alone, reusing the widgets.
void RecordingImportSheet::render(const RecordingImportSheetValues& values) {
  const AppStrings& strings = values.strings;
  title_->setText(qtText(strings, recordingImportSheetTitleKey(values.phase)));
  // The sheet's window is named by its heading, on the window manager's
  // title bar and for assistive technology alike.
  setAccessibleName(title_->text());
  // window() returns the sheet itself when it is not inside another window, and then there is no
  // outer title to set.
  if (QWidget* sheet = window(); sheet != this) {
    sheet->setWindowTitle(title_->text());
    sheet->setAccessibleName(title_->text());
  }
  // Requires the inspection as well as the phase, so the code below may read it. Without one the
  // progress row is shown instead.
  const bool choosingTracks = values.phase == ImportSheetPhase::choosingTracks && values.inspection.has_value();
  progressRow_->setVisible(!choosingTracks);
  tracksColumn_->setVisible(choosingTracks);
  progressText_->setText(qtText(strings, values.phase == ImportSheetPhase::inspecting
                                             ? StringKey::recordingImportInspectingDescription
                                             : StringKey::recordingImportPreparingDescription));
  if (choosingTracks) {
    tracksDescription_->setText(qtText(strings, StringKey::recordingImportTrackSelectionDescription));
    // Must run before trackToggles(), otherwise the boxes of the previous file would be paired
    // with the new tracks.
    rebuildTracks(values);
    const auto& tracks = values.inspection->audioTracks;
    const std::vector<QCheckBox*> toggles = trackToggles();
    for (std::size_t i = 0; i < toggles.size() && i < tracks.size(); ++i) {
      const bool selected = values.selectedTrackIDs.contains(tracks[i].id);
      if (toggles[i]->isChecked() != selected) {
        // Without the blocker, setChecked() would emit toggled and report the host's own selection
        // back to it as if the user had clicked.
        const QSignalBlocker blocker(toggles[i]);
        toggles[i]->setChecked(selected);
      }
    }
  }
  cancel_->setText(qtText(strings, StringKey::cancel));
  cancel_->setAccessibleName(cancel_->text());
  confirm_->setText(qtText(strings, StringKey::recordingImportConfirm));
  confirm_->setAccessibleName(confirm_->text());
  // Needs at least two tracks, since a single one leaves nothing to choose. The inspection is read
  // just when choosingTracks is true, so an absent one is not dereferenced.
  confirm_->setVisible(choosingTracks && values.inspection->audioTracks.size() >= 2);
  // With no track selected the button stays visible but cannot be pressed.
  confirm_->setEnabled(!values.selectedTrackIDs.empty());
}

}  // namespace korvello
