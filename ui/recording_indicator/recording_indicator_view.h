// `RecordingIndicatorView`: the content of the floating recording indicator,
// a small rounded bar (184 × 40 points, or 40 × 158 docked at a screen edge)
// with a drag handle, the elapsed time with the phase's glyph (the way back
// to the recording window), a pause/resume button and a stop button. It
// shows what its `RecordingIndicatorPresentation` says and calls what the
// presentation holds; it decides nothing about whether a command may run.
//
//   auto presentation = std::make_shared<RecordingIndicatorPresentation>(...);
//   auto* view = new RecordingIndicatorView(presentation, levels, clock, reduceMotion, drag, panel);
//   presentation->update(snapshot, true, true, true);   // redraws only on a change
//
// The buttons are invisible click targets over their glyphs that never take
// the keyboard focus, so a click acts at once and leaves the panel unfocused;
// the drag handle takes the focus (and asks for the panel's activation) when
// pressed, so that the arrow keys reach it.
//
// Main actor only: the presentation, the view and every callback. Ownership
// rule: the level source and the clock must outlive the view; the view and
// the controller share the presentation.
#pragma once

#include <QAbstractButton>
#include <QWidget>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "domain/settings/app_strings.h"
#include "platform/store/observation.h"
#include "recording/values/recording_session_values.h"
#include "ui/app_palette.h"
#include "presentation/recording_indicator/recording_indicator_identity.h"
#include "presentation/recording_indicator/recording_indicator_placement.h"

class QGraphicsOpacityEffect;

namespace korvello {

class MonotonicClock;
class RecordingAudioLevelSource;
class RecordingAudioLevelView;

// What one showing of the indicator presents, and its buttons' commands
// (held weakly: gone or absent, they do nothing). Every field but `id` and
// `identity` is observed on its own through
// `observationRegistrar()`; a write that changes nothing notifies no one.
class RecordingIndicatorPresentation {
public:
  enum ObservedProperty : std::size_t {
    kSnapshot, kOrientation, kStrings, kLayoutDirection, kCanOpen, kCanPauseResume, kCanStop
  };

  RecordingIndicatorPresentation(Uuid id, RecordingIndicatorIdentity identity,
                                 std::weak_ptr<RecordingIndicatorCommands> commands,
                                 RecordingIndicatorSessionSnapshot snapshot, RecordingIndicatorOrientation orientation,
                                 AppStrings strings, Qt::LayoutDirection layoutDirection, bool canOpen,
                                 bool canPauseResume, bool canStop);
  RecordingIndicatorPresentation(const RecordingIndicatorPresentation&) = delete;
  RecordingIndicatorPresentation& operator=(const RecordingIndicatorPresentation&) = delete;

  const Uuid& id() const { return id_; }
  const RecordingIndicatorIdentity& identity() const { return identity_; }
  // The buttons' commands for this presentation.
  void open() const;
  void pauseResume(RecordingIndicatorPauseResumeAction action) const;
  void stop() const;

  // Observed reads.
  const RecordingIndicatorSessionSnapshot& snapshot() const;
  RecordingIndicatorOrientation orientation() const;
  const AppStrings& strings() const;
  Qt::LayoutDirection layoutDirection() const;
  bool canOpen() const;
  bool canPauseResume() const;
  bool canStop() const;

  // Stores each value only when it differs from the stored one.
  void update(const RecordingIndicatorSessionSnapshot& snapshot, bool canOpen, bool canPauseResume, bool canStop);
  void setOrientation(RecordingIndicatorOrientation orientation);
  void setLayoutDirection(Qt::LayoutDirection direction);
  // Always stores and notifies (strings compare by language only).
  void setStrings(AppStrings strings);

  store::ObservationRegistrar& observationRegistrar() const { return registrar_; }

private:
  template <class T>
  void assignIfChanged(ObservedProperty property, T& field, const T& value);

  const Uuid id_;
  const RecordingIndicatorIdentity identity_;
  const std::weak_ptr<RecordingIndicatorCommands> commands_;
  mutable store::ObservationRegistrar registrar_;
  RecordingIndicatorSessionSnapshot snapshot_;
  RecordingIndicatorOrientation orientation_;
  AppStrings strings_;
  Qt::LayoutDirection layoutDirection_;
  bool canOpen_;
  bool canPauseResume_;
  bool canStop_;
};

// The snapshot's duration as "%02d:%02d:%02d", rounded to whole seconds
// (halves away from zero); no sample, a negative or an undefined duration
// read as 0. Hours are not limited (100 hours give "100:00:00").
std::string recordingIndicatorElapsedText(const RecordingIndicatorSessionSnapshot& snapshot);
// The docked form: the hours in two-digit pieces from the left (an odd count
// gets a leading "0"), then minutes and seconds, one per line. A text that
// is not three ":"-separated parts comes back unchanged.
std::string recordingIndicatorStackedElapsedText(std::string_view elapsed);
// 12 points for up to three lines, 38 / lines below that (9.5 for four).
double recordingIndicatorTimeFontPointSize(std::size_t lineCount);
// "recordingIndicatorStarting", "recordingNow", "recordingPaused" or
// "recordingIndicatorStopping" in the strings' language.
std::string recordingIndicatorPhaseText(RecordingIndicatorSessionSnapshot::Phase phase, const AppStrings& strings);

// What the drag handle reports, in global screen coordinates (origin
// bottom left, y up). Any of them may be empty.
struct RecordingIndicatorDragCallbacks {
  std::function<void(ScreenPoint)> onDragBegan;
  std::function<void(ScreenPoint)> onDragMoved;
  std::function<void()> onDragEnded;
  std::function<void(double dx, double dy)> onArrow;
};

// An invisible button over a glyph: it only catches clicks, never the focus.
class RecordingIndicatorActionButton final : public QAbstractButton {
public:
  explicit RecordingIndicatorActionButton(QWidget* parent);
  // Sets identifier, accessibility label, help and tooltip, enabled state
  // and action.
  void configure(const char* id, const QString& label, const QString& hint, bool enabled, std::function<void()> action);
  QSize sizeHint() const override { return QSize(10, 10); }

protected:
  void paintEvent(QPaintEvent*) override {}

private:
  std::function<void()> invokeAction_;
};

// The handle the panel is moved by: pointer drags and arrow keys (4 points
// a press); its glyph is three lines, upright while horizontal.
class RecordingIndicatorDragHandle final : public QWidget {
public:
  explicit RecordingIndicatorDragHandle(QWidget* parent);
  void configure(const QString& label, const QString& hint, RecordingIndicatorDragCallbacks callbacks);
  void setGlyph(bool rotated, const QColor& color);

protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

private:
  RecordingIndicatorDragCallbacks callbacks_;
  bool rotated_ = true;
  QColor color_;
};

class RecordingIndicatorView final : public QWidget {
public:
  static constexpr int kHorizontalWidth = 184;
  static constexpr int kHorizontalHeight = 40;
  static constexpr int kDockedWidth = 40;
  static constexpr int kDockedHeight = 158;

  RecordingIndicatorView(std::shared_ptr<RecordingIndicatorPresentation> presentation,
                         RecordingAudioLevelSource& levels, MonotonicClock& clock, bool reduceMotion,
                         RecordingIndicatorDragCallbacks drag, QWidget* parent = nullptr);
  ~RecordingIndicatorView() override;

  const std::shared_ptr<RecordingIndicatorPresentation>& presentation() const { return presentation_; }
  RecordingIndicatorDragHandle* dragHandle() const { return dragHandle_; }
  RecordingIndicatorActionButton* openButton() const { return openButton_; }
  RecordingIndicatorActionButton* pauseResumeButton() const { return pauseResumeButton_; }
  RecordingIndicatorActionButton* stopButton() const { return stopButton_; }
  // The live level meter, shown while the phase is recording.
  RecordingAudioLevelView* levelMeter() const { return levelMeter_; }
  // The time's lines as drawn, and the type size they are drawn in (before
  // they shrink to fit their frame) and after.
  const std::vector<std::string>& timeLines() const { return timeLines_; }
  double timeFontPointSize() const;
  double fittedTimeFontPointSize() const;
  Qt::LayoutDirection timeTextDirection() const;
  // "play.fill" while paused, "pause.fill" otherwise.
  const std::string& pauseResumeSymbol() const { return pauseResumeSymbol_; }
  double pauseResumeGlyphOpacity() const;
  double stopGlyphOpacity() const;
  double timeAreaOpacity() const;
  // How often the view drew itself from the presentation.
  int renderCount() const { return renderCount_; }

protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

private:
  class TimeText;
  class StatusGlyph;
  class SymbolGlyph;

  void render();
  void layoutPieces(bool docked, bool rightToLeft);

  std::shared_ptr<RecordingIndicatorPresentation> presentation_;
  RecordingIndicatorDragCallbacks drag_;
  std::vector<store::ObservationToken> observations_;
  AppPalette palette_{AppAppearance::light};

  RecordingIndicatorDragHandle* dragHandle_ = nullptr;
  QWidget* timeArea_ = nullptr;
  QGraphicsOpacityEffect* timeAreaOpacity_ = nullptr;
  StatusGlyph* statusGlyph_ = nullptr;
  RecordingAudioLevelView* levelMeter_ = nullptr;
  TimeText* timeText_ = nullptr;
  RecordingIndicatorActionButton* openButton_ = nullptr;
  QWidget* divider_ = nullptr;
  SymbolGlyph* pauseResumeGlyph_ = nullptr;
  RecordingIndicatorActionButton* pauseResumeButton_ = nullptr;
  SymbolGlyph* stopGlyph_ = nullptr;
  RecordingIndicatorActionButton* stopButton_ = nullptr;
  std::vector<std::string> timeLines_;
  std::string pauseResumeSymbol_;
  int renderCount_ = 0;
};

}  // namespace korvello
