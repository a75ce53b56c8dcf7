// Shows the recording views as docs/make_screenshot.sh photographs them: the
// floating indicator over a plain backdrop, horizontal or docked at both
// edges, or the recording banners and notices of the main window. The
// recording is made up (a steady 12 minutes 34 seconds and a swinging
// level); nothing is recorded. With `folder-deletion` it shows the folder
// deletion sheet after two attempts that failed part-way (2 and then 1 of
// the records deleted, 4 left); nothing is deleted.
//
//   korvello_recording_views_preview indicator | docked | banners | folder-deletion
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QStyleFactory>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

#include "core/concurrency/monotonic_clock.h"
#include "domain/settings/app_strings.h"
#include "recording/session/recording_audio_level_source.h"
#include "ui/app_palette.h"
#include "ui/qt_main_actor.h"
#include "ui/record_folder_delete_sheet.h"
#include "ui/record_power_saving_content.h"
#include "ui/recording_banners.h"
#include "ui/recording_indicator/recording_indicator_view.h"

using namespace korvello;

namespace {

// A level that swings like speech.
class SwingingLevels final : public RecordingAudioLevelSource {
public:
  Task<double> audioLevel(Uuid) override {
    step_ += 1;
    co_return 0.05 + 0.2 * (1 + std::sin(step_ * 1.7)) * (1 + std::sin(step_ * 0.31));
  }

private:
  double step_ = 0;
};

// The banners' host: nothing to dismiss or return to in a preview.
class PreviewHost final : public RecordingMicrophoneBannerHost, public RecordingReturning {
public:
  void dismissBanner() override {}
  QWidget* makeErrorContent(QWidget* parent) override { return new QLabel("USB Mic is not available.", parent); }
  void returnToRecording() override {}
};

std::shared_ptr<RecordingIndicatorPresentation> previewPresentation(RecordingIndicatorOrientation orientation) {
  const Uuid record = Uuid::random();
  const RecordingRuntimeToken token = RecordingRuntimeToken::random();
  RecordingIndicatorSessionSnapshot snapshot{record, token, RecordingIndicatorSessionSnapshot::Phase::recording,
                                             RecordingSessionDurationSample{record, token, 754}};
  // No controller behind the preview: its buttons do nothing.
  return std::make_shared<RecordingIndicatorPresentation>(
      Uuid::random(), RecordingIndicatorIdentity{record, token}, std::weak_ptr<RecordingIndicatorCommands>{}, snapshot,
      orientation, AppStrings(AppLanguage::en), Qt::LeftToRight, true, true, true);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc == 2 ? argv[1] : "";
  if (mode != "indicator" && mode != "docked" && mode != "banners" && mode != "folder-deletion") {
    std::fprintf(stderr, "usage: %s indicator | docked | banners | folder-deletion\n", argv[0]);
    return 2;
  }
  QApplication application(argc, argv);
  QtMainActor mainActor;
  QApplication::setStyle(QStyleFactory::create("Fusion"));
  const AppPalette palette(AppAppearance::light);
  PreviewHost previewHost;
  QApplication::setPalette(palette.qtPalette());
  SystemMonotonicClock clock;
  SwingingLevels levels;
  const AppStrings strings(AppLanguage::en);

  // A backdrop in a desktop's grey, so that the panel's edge shows.
  QWidget backdrop;
  QPalette grey = backdrop.palette();
  grey.setColor(QPalette::Window, QColor(96, 104, 112));
  backdrop.setPalette(grey);
  backdrop.setAutoFillBackground(true);
  if (mode == "folder-deletion") {
    auto* sheet = new QDialog;
    auto attempts = std::make_shared<int>(0);
    auto* content = new RecordFolderDeleteSheet(
        *sheet, "Projects", strings, false, palette, [attempts]() -> Task<RecordFolderDeletionResult> {
          using Failure = RecordFolderDeletionResult::Failure;
          ++*attempts;
          if (*attempts == 1) co_return RecordFolderDeletionResult{{Uuid::random(), Uuid::random()}, 5, Failure::files()};
          co_return RecordFolderDeletionResult{{Uuid::random()}, 4, Failure::cleanup()};
        });
    sheet->move(0, 0);
    sheet->show();
    content->runDeletion();
    QTimer::singleShot(300, content, [content] { content->runDeletion(); });
    return application.exec();
  }
  if (mode == "indicator") {
    backdrop.resize(344, 120);
    auto* view = new RecordingIndicatorView(previewPresentation(RecordingIndicatorOrientation::horizontal), levels,
                                            clock, false, {}, &backdrop);
    view->move(80, 40);
  } else if (mode == "docked") {
    backdrop.resize(240, 238);
    auto* left = new RecordingIndicatorView(previewPresentation(RecordingIndicatorOrientation::dockedLeft), levels,
                                            clock, false, {}, &backdrop);
    left->move(0, 40);
    auto* right = new RecordingIndicatorView(previewPresentation(RecordingIndicatorOrientation::dockedRight), levels,
                                             clock, false, {}, &backdrop);
    right->move(240 - 40, 40);
  } else {
    backdrop.setPalette(palette.qtPalette());
    backdrop.resize(560, 360);
    auto* column = new QVBoxLayout(&backdrop);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(14);
    auto* notice = new RecordingTitlebarNotice(levels, clock, palette, false, previewHost, &backdrop);
    notice->setContent(Uuid::random(), ActiveRecordingState{}, strings);
    column->addWidget(notice, 0, Qt::AlignTrailing);
    column->addWidget(new RecordingMicrophoneBanner(
        RecordingSessionIssue::microphoneFallback(MicrophoneSelection::device("usb", "USB Mic"), "Built-in Microphone"),
        strings, palette, previewHost, &backdrop));
    column->addWidget(new RecordingMicrophoneBanner(
        RecordingSessionIssue::microphoneUnavailable(MicrophoneSelection::device("usb", "USB Mic"), std::nullopt),
        strings, palette, previewHost, &backdrop));
    auto* transcript = new QLabel("The transcript appears here once the recording is transcribed.");
    auto* powerSaving = new RecordPowerSavingContent(transcript, palette, &backdrop);
    powerSaving->setInputs(PostRecordingPowerSavingState::paused, false, strings, [] {});
    column->addWidget(powerSaving);
    column->addStretch(1);
  }
  backdrop.move(0, 0);
  backdrop.show();
  return application.exec();
}
