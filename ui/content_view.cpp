/*
 * Builds the content of the main window and keeps it in step with the window's state. The
 * constructor lays out a header row, a splitter with the library sidebar and the record detail,
 * and a settings layer over both, then registers observers. A user action writes to the state,
 * whose change calls `render`; that pass reads the state anew and hands over to `sync` methods,
 * which compare what is shown with what is wanted and create, update or close widgets and dialogs.
 * Since a dialog's closing can itself write state and start another render, these methods often
 * clear their own pointer before they close or write. The destructor takes things down in a set
 * order, because saves, models and callbacks depend on the state and on each other.
 */
#include "ui/content_view.h"
#include "ui/content_view_sidebar_ports.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QSpacerItem>
#include <QSplitter>
#include <QStyleFactory>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdint>

#include "domain/settings/app_settings.h"
#include "platform/store/observation.h"
#include "presentation/library_queries.h"
#include "presentation/library_sidebar_model.h"
#include "presentation/main_window_alerts.h"
#include "presentation/record_detail/record_detail_drafts.h"
#include "presentation/record_detail/record_detail_model.h"
#include "presentation/recording_import_workflow.h"
#include "presentation/settings_options.h"
#include "presentation/window_library_operations.h"
#include "recording/session/recording_commands.h"
#include "records/record.h"
#include "transcription/core/local_transcription_configuration_snapshot.h"
#include "ui/audio_preparation_notice.h"
#include "ui/desktop_settings.h"
#include "ui/feedback_sheet.h"
#include "ui/header_hover_highlight.h"
#include "ui/icons.h"
#include "ui/library_sidebar.h"
#include "ui/menu_button_accessibility.h"
#include "ui/model_installation_prompt.h"
#include "ui/plugin_access_view.h"
#include "ui/power_saving_mode_toggle.h"
#include "ui/qt_text.h"
#include "ui/record_detail/record_detail_view.h"
#include "ui/record_detail/transcript_window_close_guard.h"
#include "ui/record_titlebar_position.h"
#include "ui/recording_banners.h"
#include "ui/recording_indicator/recording_indicator_window_binding.h"
#include "ui/settings_view.h"
#include "ui/sidebar_split.h"
#include "ui/update_controls.h"
#include "ui/window_geometry_marker.h"

namespace korvello {

namespace {


// The header row: the `titlebar` colour with its separator always drawn.
class HeaderRow final : public QWidget {
public:
  // Holds a reference to the view's palette member. `applyAppearance` assigns the new palette into
  // that same member, so the next paint uses the new colours without a setter here.
  HeaderRow(const AppPalette& palette, QWidget* parent) : QWidget(parent), palette_(palette) {
    setObjectName("main-window-header");
    setFixedHeight(52);
  }

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), palette_.titlebar());
    // The separator takes the last pixel row inside the fixed height, y = 51 of 52, so it adds
    // nothing to the layout.
    p.fillRect(QRect(0, height() - 1, width(), 1), palette_.separator());
  }

private:
  const AppPalette& palette_;
};

QToolButton* headerButton(const char* objectName, QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setObjectName(objectName);
  button->setAutoRaise(true);
  button->setFixedSize(32, 32);
  button->setIconSize(QSize(18, 18));
  QSizePolicy policy = button->sizePolicy();
  // Hidden buttons keep their place in the row.
  policy.setRetainSizeWhenHidden(true);
  button->setSizePolicy(policy);
  return button;
}

// The window's recording state and tab binding of one shown record. The
// window's state is no observable object, so a change of the record's
// recording state is written through a registrar of the binding's own: the
// detail observes it as it observes the record's values.
class WindowRecordDetailBinding final : public RecordDetailWindowBinding {
public:
  WindowRecordDetailBinding(ContentViewState& state, Uuid recordID)
      : state_(state), recordID_(recordID), recording_(currentRecordingState()) {
    // The detail's saves may keep the binding past the window's state: the
    // registration then has nothing left to remove.
    observer_ = state_.addObserver([this] {
      // The window's state reports many changes that do not concern this record. Returning on an
      // equal value keeps them from invalidating the detail; only a real difference goes through
      // `withMutation`, under the same key 0 that `recordingState` reads with.
      std::optional<ActiveRecordingState> now = currentRecordingState();
      if (now == recording_) return;
      registrar_.withMutation(0, [&] { recording_ = std::move(now); });
    });
  }
  WindowRecordDetailBinding(const WindowRecordDetailBinding&) = delete;
  WindowRecordDetailBinding& operator=(const WindowRecordDetailBinding&) = delete;

  std::optional<ActiveRecordingState> recordingState() const override {
    registrar_.access(0);
    return recording_;
  }
  std::optional<RecordTab> detailTab() const override {
    // The window stores one tab selection together with the record it belongs to. If it was made
    // for another record the answer is empty, so a tab chosen on record A is not applied to record
    // B.
    const auto& selection = state_.selection().detailTabSelection();
    if (selection && selection->recordID == recordID_) return selection->tab;
    return std::nullopt;
  }
  void setDetailTab(RecordTab tab) override { state_.selection().setDetailTabSelection(DetailTabSelection{recordID_, tab}); }

private:
  // Empty both when nothing is recorded and when another record is, so the detail sees only a
  // recording of its own record.
  std::optional<ActiveRecordingState> currentRecordingState() const {
    const auto& recording = state_.recording().activeRecording();
    if (recording && recording->id == recordID_) return recording->state;
    return std::nullopt;
  }

  ContentViewState& state_;
  const Uuid recordID_;
  // Initialised by calling `currentRecordingState`, which reads the two members above. It has to
  // stay declared after them, as members are initialised in the order of declaration.
  std::optional<ActiveRecordingState> recording_;
  store::ObservationRegistrar registrar_;
  // Declared last and so destroyed first: the callback uses the registrar and the stored value,
  // which must still exist as long as it can be called.
  ObserverRegistration observer_;
};

// The detail's controls reach the recording only through the window's input
// commands, which check that the record is still the one recorded; a command
// after the window or the record went away does nothing.
class WindowRecordDetailCommands final : public RecordDetailRecordingCommands, public RecordDetailLibraryCommands {
public:
  // The state and the record are held weakly, so the commands do not keep a closed window or a
  // deleted record alive. The device list and the library are plain references and must outlive
  // this object. `offersDeletion` is fixed at creation and does not follow later changes.
  WindowRecordDetailCommands(std::weak_ptr<ContentViewState> state, std::weak_ptr<Record> record,
                             MicrophoneDeviceList& devices, std::shared_ptr<RecordingCommands> controller,
                             LibraryQueries& library, std::shared_ptr<WindowLibraryOperations> operations,
                             bool offersDeletion)
      : state_(std::move(state)), record_(std::move(record)), devices_(devices), controller_(std::move(controller)),
        library_(library), operations_(std::move(operations)), offersDeletion_(offersDeletion) {
    // The ID is copied because the folder commands work with it alone, without locking the record.
    if (auto shown = record_.lock()) recordID_ = shown->id();
  }

  void pauseRecording() override {
    with([](ContentViewState& state, const std::shared_ptr<Record>& shown) {
      state.recordingControls().pauseOrResumeRecording(shown, RecordingIndicatorPauseResumeAction::pause);
    });
  }
  void resumeRecording() override {
    with([](ContentViewState& state, const std::shared_ptr<Record>& shown) {
      state.recordingControls().pauseOrResumeRecording(shown, RecordingIndicatorPauseResumeAction::resume);
    });
  }
  void stopRecording() override {
    with([](ContentViewState& state, const std::shared_ptr<Record>& shown) { state.recording().stopRecording(shown); });
  }
  void setMicrophoneMuted(bool muted) override {
    with([muted](ContentViewState& state, const std::shared_ptr<Record>& shown) {
      state.recordingControls().setRecordingInputMuted(muted, AudioInputSource::microphone, shown);
    });
  }
  void setSystemAudioMuted(bool muted) override {
    with([muted](ContentViewState& state, const std::shared_ptr<Record>& shown) {
      state.recordingControls().setRecordingInputMuted(muted, AudioInputSource::systemAudio, shown);
    });
  }
  void selectMicrophone(std::string uid) override {
    // The capture by reference and the move out of `uid` work because `with` runs the action
    // before it returns, while the parameter still exists.
    with([&uid](ContentViewState& state, const std::shared_ptr<Record>& shown) {
      state.recordingControls().selectRecordingMicrophone(std::move(uid), shown);
    });
  }
  void dismissMicrophoneIssue(const Uuid& issueID) override {
    with([&issueID](ContentViewState& state, const std::shared_ptr<Record>& shown) {
      state.recordingControls().dismissRecordingMicrophoneIssue(issueID, *shown);
    });
  }
  void retrySystemAudio() override {
    with([](ContentViewState& state, const std::shared_ptr<Record>& shown) { state.recordingControls().retryRecordingSystemAudio(shown); });
  }
  // The record's own engine and model, so that the settings open on them;
  // an unreadable stored configuration opens the section without one.
  void openModelSettings() override {
    with([](ContentViewState& state, const std::shared_ptr<Record>& shown) {
      std::optional<ModelResourceConfiguration> configuration;
      try {
        // Reading the snapshot and building the configuration share one `try`, so a failure in
        // either leaves no half-filled value. Where the snapshot names no model for an engine,
        // `largeV3TurboF16` fills that place, the same models that `firstScreenConfiguration`
        // uses.
        const LocalTranscriptionConfigurationSnapshot snapshot =
            LocalTranscriptionConfigurationSnapshot::fromRecord(*shown);
        configuration = ModelResourceConfiguration(
            snapshot.fullAudioTranscriptionEngineID,
            snapshot.fullAudioWhisperCppModel.value_or(WhisperModel::largeV3TurboF16),
            snapshot.fullAudioLomarindModel.value_or(LomarindModel::largeV3TurboF16));
      } catch (const std::exception&) {
        configuration.reset();
      }
      state.settings().openSettings(SettingsSection::recording, configuration);
    });
  }
  std::vector<RecordDetailMicrophone> microphoneDevices() const override {
    std::vector<RecordDetailMicrophone> list;
    for (const SettingsMicrophoneDevice& device : devices_.devices()) list.push_back({device.uid, device.name});
    return list;
  }
  // In doubt the answer is disabled: when the window or record is gone, when there is no input
  // state for this record, during a transition, and while the controller is stopping. The test of
  // `input` comes first because the next one dereferences it.
  bool areRecordingInputControlsDisabled() const override {
    auto state = state_.lock();
    auto shown = record_.lock();
    if (!state || !shown) return true;
    const std::optional<RecordingInputControlState> input = state->recordingControls().activeInputControlState(*shown);
    return !input || input->isTransitioning || (controller_ && controller_->readout().isStopping);
  }
  // Without a run the window has nothing to stop twice.
  bool isStopRecordingDisabled() const override {
    auto state = state_.lock();
    auto shown = record_.lock();
    if (!state || !shown) return false;
    // Stopping is disabled only while the window's run belongs to this record and is already
    // stopping. A run of another record, or none, leaves the control enabled; `with` in
    // `stopRecording` then drops the command if the window or record has gone.
    const std::shared_ptr<RecordingRun>& run = state->recording().run();
    return run && run->record()->id() == shown->id() && run->isStopping();
  }

  std::vector<SidebarFolderDestination> folderDestinations() const override {
    // A folder list that yields no presentation gives an empty list of destinations.
    auto presentation = SidebarFolderPresentation::make(library_.folders());
    return presentation ? presentation->destinations : std::vector<SidebarFolderDestination>{};
  }
  bool offersMoves() const override { return operations_->isOffered(); }
  void moveToFolder(std::optional<Uuid> folderID) override {
    if (operations_->isOffered()) (void)operations_->moveRecord(recordID_, folderID);
  }
  void createFolder() override {
    if (operations_->isOffered()) operations_->requestFolderForRecord(recordID_);
  }
  bool offersDeletion() const override { return offersDeletion_; }
  // Deletes nothing by itself. It puts the record on the pending list, and
  // `syncDeleteConfirmation` opens the question when the state's change is rendered. The title and
  // the optional folder ID are copied now, so the pending entry does not hold the record.
  void deleteRecord() override {
    if (!offersDeletion_) return;
    with([](ContentViewState& state, const std::shared_ptr<Record>& shown) {
      auto folder = shown->folder();
      state.library().setPendingRecordDeletion({PendingRecordDeletion{
          shown->id(), shown->title(), folder ? std::optional<Uuid>(folder->id()) : std::nullopt}});
    });
  }

private:
  // The single gate for commands that need the window and the record. Both locks are held until
  // the action returns, so neither can be destroyed halfway through, even if the action drops the
  // last other owner. If either is gone the command is silently dropped.
  template <typename Action>
  void with(Action&& action) const {
    auto state = state_.lock();
    auto shown = record_.lock();
    if (state && shown) action(*state, shown);
  }

  std::weak_ptr<ContentViewState> state_;
  std::weak_ptr<Record> record_;
  Uuid recordID_;
  MicrophoneDeviceList& devices_;
  std::shared_ptr<RecordingCommands> controller_;
  LibraryQueries& library_;
  std::shared_ptr<WindowLibraryOperations> operations_;
  bool offersDeletion_;
};

// A window without a recording of its own: it holds the library's records
// but never claims the indicator's commands.
class LibraryOnlyIndicatorActions final : public RecordingIndicatorActions {
public:
  explicit LibraryOnlyIndicatorActions(const LibraryRecords& records) : records_(records) {}
  // The one question answered for real. The commands below are empty on purpose, as such a window
  // has no recording they could act on.
  bool containsRecord(const Uuid& recordID) const override { return records_.containsRecord(recordID); }
  void open(const RecordingIndicatorIdentity&, std::function<bool()>) override {}
  void pauseResume(const RecordingIndicatorIdentity&, RecordingIndicatorPauseResumeAction) override {}
  void stop(const RecordingIndicatorIdentity&) override {}
  bool canStartZoomRecording() const override { return false; }
  void startZoomRecording() override {}

private:
  const LibraryRecords& records_;
};

// A message box is as wide as its texts need, and a window manager then cuts
// a longer title in its title bar ("Delet…ding?"): the box keeps room for its
// title in the title bar's bold font beside the window's icon and buttons.
// The box makes its layout anew when its texts change: called after them,
// before the text that sizes the box.
class TitleRoom final : public QSpacerItem {
public:
  // An own type with no added behaviour, so that `keepRoomForTitle` can tell its spacer from those
  // that the message box puts in the same grid.
  explicit TitleRoom(int width) : QSpacerItem(width, 0, QSizePolicy::Fixed, QSizePolicy::Fixed) {}
};

// Widens the box through a spacer of zero height, so its minimum width grows without adding
// visible space. A title that measures 240 in bold gives 240 + 160 = 400. The spacer of an earlier
// call is resized instead of a second one being added, which lets the width follow a change of
// language in both directions.
void keepRoomForTitle(QMessageBox& box) {
  constexpr int kTitleBarControls = 160;
  QFont font = box.font();
  font.setBold(true);
  const int width = QFontMetrics(font).horizontalAdvance(box.windowTitle()) + kTitleBarControls;
  auto* grid = qobject_cast<QGridLayout*>(box.layout());
  if (grid == nullptr) return;
  for (int i = 0; i < grid->count(); ++i) {
    if (auto* room = dynamic_cast<TitleRoom*>(grid->itemAt(i))) {
      room->changeSize(width, 0, QSizePolicy::Fixed, QSizePolicy::Fixed);
      grid->invalidate();
      return;
    }
  }
  // `rowCount()` is the index of the first free row, so the spacer goes below the existing content
  // and spans all its columns. The layout takes ownership of it.
  grid->addItem(new TitleRoom(width), grid->rowCount(), 0, 1, grid->columnCount());
}

}  // namespace

// The order of the steps matters. Widgets and the helpers their callbacks use come first, then the
// sidebar and the import, then the observers, and only then the first appearance and render, which
// touch nearly all of them. `state`, `desktop` and the services behind the state's environment are
// used by reference and must outlive the view.
ContentView::ContentView(ContentViewState& state, DesktopSettings& desktop, QWidget* parent,
                         ContentViewIndicator indicator)
    : QWidget(parent), state_(state), desktop_(desktop), indicator_(std::move(indicator)) {
  setObjectName("main-window-content");
  // Before any of the window's menu buttons is asked for.
  installMenuButtonAccessibility();
  titlebarPosition_ = std::make_unique<RecordTitlebarPosition>();
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  header_ = new HeaderRow(palette_, this);
  auto* row = new QHBoxLayout(header_);
  row->setContentsMargins(12, 10, 12, 10);
  row->setSpacing(4);
  historyToggle_ = headerButton("main-window-sidebar-toggle", header_);
  // The button changes only the selection state. The sidebar and the button's checked look follow
  // in the render that this change causes, so a toggle from elsewhere gives the same result.
  QObject::connect(historyToggle_, &QAbstractButton::clicked, this, [this] { state_.selection().toggleHistory(); });
  feedbackButton_ = headerButton("main-window-feedback-button", header_);
  feedbackButton_->setFocusPolicy(Qt::StrongFocus);
  QObject::connect(feedbackButton_, &QAbstractButton::clicked, this, [this] { state_.feedback().openFeedbackForm(); });
  new MainWindowTitlebarControlMarker(feedbackButton_, MainWindowTitlebarControlShape::rectangle);
  new MainWindowTitlebarControlMarker(historyToggle_, MainWindowTitlebarControlShape::rectangle);
  feedbackHover_ = HeaderHoverHighlight::install(feedbackButton_, desktop_.values().reduceMotion);
  HeaderHoverHighlight::install(historyToggle_, desktop_.values().reduceMotion);
  row->addWidget(historyToggle_);
  row->addWidget(feedbackButton_);
  row->addStretch(1);
  trailingGroup_ = new QWidget(header_);
  trailingGroup_->setObjectName("main-window-trailing-group");
  // The trailing group reads left to right in every language.
  trailingGroup_->setLayoutDirection(Qt::LeftToRight);
  auto* trailing = new QHBoxLayout(trailingGroup_);
  trailing->setContentsMargins(0, 0, 0, 0);
  trailing->setSpacing(8);
  recordingNotice_ = new RecordingTitlebarNotice(state_.environment().recordingAudioLevels,
                                                 state_.environment().levelMeterClock, palette_,
                                                 desktop_.values().reduceMotion, *this, trailingGroup_);
  trailing->addWidget(recordingNotice_);
  updateReady_ = new UpdateReadyButton(state_.environment().updates, state_.settings().strings(),
                                       desktop_.values().reduceMotion, trailingGroup_);
  trailing->addWidget(updateReady_);
  powerSaving_ = new PowerSavingModeToggle(state_.environment().appSettings, trailingGroup_);
  trailing->addWidget(powerSaving_);
  row->addWidget(trailingGroup_);
  column->addWidget(header_);
  // The record's title-bar controls: placed by hand beside the navigation
  // controls, from where the detail pane starts.
  recordTitlebarContent_ = new QWidget(header_);
  recordTitlebarContent_->setObjectName("record-titlebar-content-view");
  recordTitlebarHost_ = new QWidget(recordTitlebarContent_);
  recordTitlebarHost_->setObjectName("record-titlebar-content");
  // The position helper calls back into the view for the two steps of the layout: the outer area's
  // size, then the host inside it. `updateTitlebarSize` ends with the second step, so the first
  // includes both.
  titlebarPosition_->updateSize = [this] { updateTitlebarSize(); };
  titlebarPosition_->layoutHost = [this] { layoutTitlebarHost(); };
  // The two navigation buttons report their right edges under different names.
  // `updateTitlebarSize` uses the largest reported edge, so the record's items can start clear of
  // whichever button lies further out.
  new WindowGeometryMarker(historyToggle_, "history-toggle-frame", [this](QWidget*, const QRectF& frame) {
    titlebarPosition_->setNavigationTrailingEdge(frame.right(), "history");
  });
  new WindowGeometryMarker(feedbackButton_, "feedback-button-frame", [this](QWidget*, const QRectF& frame) {
    titlebarPosition_->setNavigationTrailingEdge(frame.right(), "feedback");
  });
  new WindowGeometryMarker(header_, "main-window-header-frame", [this](QWidget*, const QRectF&) { updateTitlebarSize(); });

  auto* layers = new QWidget(this);
  auto* stack = new QGridLayout(layers);
  stack->setContentsMargins(0, 0, 0, 0);
  workspace_ = new QWidget(layers);
  workspace_->setObjectName("main-window-workspace");
  auto* workspaceLayout = new QVBoxLayout(workspace_);
  workspaceLayout->setContentsMargins(0, 0, 0, 0);
  splitter_ = new QSplitter(Qt::Horizontal, workspace_);
  splitter_->setObjectName("main-window-split");
  splitter_->setChildrenCollapsible(false);
  // The library sidebar and the record detail fill these with their issues.
  sidebar_ = new QScrollArea(splitter_);
  sidebar_->setObjectName("library-sidebar");
  sidebar_->setMinimumWidth(160);
  sidebar_->setMaximumWidth(400);
  sidebar_->setFrameShape(QFrame::NoFrame);
  sidebar_->setWidgetResizable(true);
  detail_ = new QScrollArea(splitter_);
  detail_->setObjectName("detail-column");
  detail_->setFrameShape(QFrame::NoFrame);
  detail_->setWidgetResizable(true);
  // The detail's own controls take the focus; the column is only their frame.
  detail_->setFocusPolicy(Qt::NoFocus);
  splitter_->addWidget(sidebar_);
  splitter_->addWidget(detail_);
  // Only the detail column has a stretch factor, so extra window width goes to the detail and the
  // sidebar keeps its own.
  splitter_->setStretchFactor(1, 1);
  splitter_->setSizes({SidebarSplit::kIdealWidth, 600});
  sidebarSplit_ = new SidebarSplit(splitter_, sidebar_, state_.environment().appSettings);
  new WindowGeometryMarker(detail_, "record-detail-pane", [this](QWidget* window, const QRectF& frame) {
    titlebarPosition_->reportDetailGeometry(window, frame);
  });
  workspaceLayout->addWidget(splitter_);
  stack->addWidget(workspace_, 0, 0);

  settingsLayer_ = new QWidget(layers);
  settingsLayer_->setObjectName("main-window-settings");
  settingsLayer_->setAutoFillBackground(true);
  auto* settingsLayout = new QVBoxLayout(settingsLayer_);
  settingsLayout->setContentsMargins(0, 0, 0, 0);
  settingsView_ = new SettingsView(state_, settingsLayer_);
  settingsLayout->addWidget(settingsView_);
  // The settings share the single grid cell with the workspace, one lying over the other. `render`
  // makes exactly one of them visible, so switching needs no rebuilding.
  stack->addWidget(settingsLayer_, 0, 0);
  column->addWidget(layers, 1);

  // The settings screen's title-bar items share the header row.
  settingsView_->titleBarItems()->setParent(header_);
  row->addWidget(settingsView_->titleBarItems());
  // Where model resources are not offered, `firstScreen_` stays null and the detail column has no
  // empty state. That is why later uses test the pointer first.
  if (const auto& modelResources = state_.environment().modelResources; modelResources->isOffered()) {
    // The first screen: the model prompt, doubling as the empty state.
    ModelInstallationPromptInputs inputs{firstScreenConfiguration(), ModelInstallationPromptContext::firstScreen(),
                                         isCodexPluginOffered(),
                                         !state_.environment().firstScreenRecording.offersNewRecording() &&
                                             !recordsInWindow(),
                                         state_.environment().appSettings.deleteAudioAfterTranscription()};
    firstScreen_ = new ModelInstallationPromptView(modelResources, inputs, state_.settings().strings(), detail_);
    firstScreen_->onPluginOfferShown = [this] { state_.environment().codexPluginOffer.offerShown(); };
    firstScreen_->onOpenSettings = [this] { state_.settings().openSettings(SettingsSection::recording); };
    firstScreen_->onNewRecording = [this] {
      // Checked at click time, not at construction. A window that records by itself starts through
      // its own recording state; otherwise the request goes to the separate first-screen service,
      // and if that offers nothing the click has no effect.
      if (recordsInWindow()) {
        state_.recording().startNewRecording();
      } else if (state_.environment().firstScreenRecording.offersNewRecording()) {
        state_.environment().firstScreenRecording.startNewRecording();
      }
    };
    firstScreen_->setCodexPluginView(new CodexPluginAccessView(
        state_.environment().codexPluginConnection, CodexPluginPlacement::firstRun, state_.settings().strings()));
    detail_->setWidget(firstScreen_);
  }

  if (RecordDetailDrafts& drafts = state_.environment().recordDetailDrafts; drafts.keepsDetail()) {
    closeGuard_ = new TranscriptWindowCloseGuard(drafts.transcriptDraft(), this);
  }

  // The monitor keeps working with the facts object passed to it, and the filter with the monitor,
  // so they are made in this order.
  facts_ = std::make_unique<WidgetMainWindowFacts>(header_);
  monitor_ = std::make_unique<MainWindowTitlebarMonitor>(*facts_);
  new MainWindowTitlebarFilter(header_, *monitor_);

  state_.setKeyboardFocus(this);
  // The sidebar has to exist before `observer_` is registered and the first render runs, as both
  // lead to `syncLibrarySidebar`.
  buildLibrarySidebar();
  installRecordingImport();
  indicatorMarker_ = new RecordingIndicatorMarker(this);
  observer_ = state_.addObserver([this] { render(); });
  // Start-up may decide on the offer after the window was built.
  state_.environment().codexPluginOffer.setObserver([this] { render(); });
  settingsObserver_ = state_.environment().appSettings.addObserver(
      [this](AppSettings::Property property, AppSettings::Phase phase) {
        // Each change is announced in phases; acting on `didChange` alone handles it once and
        // reads the new value. Two properties matter here: the theme, which needs new colours, and
        // battery power, which needs a full render.
        if (phase != AppSettings::Phase::didChange) return;
        if (property == AppSettings::Property::appearanceTheme) applyAppearance();
        if (property == AppSettings::Property::isOnBatteryPower) render();
      });
  desktop_.setObserver([this] { applyAppearance(); });
  // Linux tells no one when the preferred languages change; coming back to
  // the application is when they are read again.
  QObject::connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState appState) {
    if (appState == Qt::ApplicationActive) state_.applicationBecameActive();
  });
  // Sets the palette before the first render, so icons and views made in that render already get
  // the right colours.
  applyAppearance();
  render();
}

ModelInstallationPromptView* ContentView::firstScreen() const { return firstScreen_; }

bool ContentView::isCodexPluginOffered() const {
  return state_.environment().codexPluginOffer.isOffered();
}

// Only the engine follows the settings; the two models are fixed choices for the prompt.
ModelResourceConfiguration ContentView::firstScreenConfiguration() const {
  return ModelResourceConfiguration(state_.environment().appSettings.effectiveFullAudioTranscriptionEngineID(),
                                    WhisperModel::largeV3TurboF16, LomarindModel::largeV3TurboF16);
}

// Runs before the members are destroyed and before Qt deletes the child widgets, which is the only
// time the order can still be chosen. Deleting the detail is harmless when none is shown, as
// deleting a null pointer does nothing.
ContentView::~ContentView() {
  // The detail hands its pending saves over while the state still lives.
  delete recordDetail_.data();
  // Before its model, a member that goes before the children do.
  delete librarySidebar_;
  librarySidebar_ = nullptr;
  // These callbacks capture `this`. They are taken away while the view is whole, so a late change
  // of the library, settings or state cannot call into a half-destroyed object. The offer and the
  // keyboard focus live outside the view and are handed back explicitly for the same reason.
  libraryObserver_.reset();
  desktop_.setObserver(nullptr);
  settingsObserver_.reset();
  observer_.reset();
  state_.environment().codexPluginOffer.setObserver(nullptr);
  state_.setKeyboardFocus(nullptr);
}

void ContentView::focusFeedbackButton() { feedbackButton_->setFocus(Qt::OtherFocusReason); }

void ContentView::dropKeyboardFocus() {
  // A window without a focused widget returns null, and there is then nothing to clear.
  if (QWidget* focused = window()->focusWidget()) focused->clearFocus();
}

// Resolves the theme from the setting and the desktop's own appearance, then pushes the palette to
// the parts that keep one. The sidebar, the feedback sheet and the first screen are tested because
// each may be absent. It ends with `renderTexts`, as the header icons are drawn in the palette's
// text colour.
void ContentView::applyAppearance() {
  DesktopSettingsValues desktop = desktop_.values();
  palette_ = AppPalette(resolveAppearance(state_.environment().appSettings.appearanceTheme(), desktop.appearance));
  // The initialiser of a static local runs once per process, so the application's style is set
  // only by the first call, however many views exist. The palette below is set again on each call,
  // for the whole application.
  static const bool styled = [] {
    QApplication::setStyle(QStyleFactory::create("Fusion"));
    return true;
  }();
  (void)styled;
  QApplication::setPalette(palette_.qtPalette());
  feedbackHover_->setReduceMotion(desktop.reduceMotion);
  recordingNotice_->setPalette(palette_);
  recordingNotice_->setReduceMotion(desktop.reduceMotion);
  if (librarySidebar_) {
    librarySidebar_->setLiveViews(LibrarySidebarLiveViews{&state_.environment().recordingAudioLevels,
                                                          &state_.environment().levelMeterClock, desktop.reduceMotion});
  }
  settingsView_->applyPalette(palette_);
  if (feedbackSheet_) feedbackSheet_->applyPalette(palette_);
  if (firstScreen_) firstScreen_->applyPalette(palette_);
  renderTexts();
  update();
}

// Called from both `render` and `applyAppearance`, because the texts depend on the language and
// the icons on the colours and the reading direction. In a right-to-left language the toggle shows
// the symbol with the sidebar on the right.
void ContentView::renderTexts() {
  AppStrings strings = state_.settings().strings();
  QColor label = palette_.primaryText();
  historyToggle_->setIcon(symbolIcon(state_.settings().isRightToLeft() ? "sidebar.right" : "sidebar.left", label));
  historyToggle_->setToolTip(qtText(strings, StringKey::toggleHistory));
  historyToggle_->setAccessibleName(qtText(strings, StringKey::toggleHistory));
  feedbackButton_->setIcon(symbolIcon("ladybug", label));
  feedbackButton_->setToolTip(qtText(strings, StringKey::feedbackReportProblem));
  feedbackButton_->setAccessibleName(qtText(strings, StringKey::feedbackTitle));
  sidebar_->setAccessibleName(qtText(strings, StringKey::records));
  settingsLayer_->setAccessibleName(qtText(strings, StringKey::settings));
  powerSaving_->setStrings(strings);
  updateReady_->setStrings(strings);
  powerSaving_->setSymbolColor(label);
  if (firstScreen_) firstScreen_->setStrings(strings);
}

// One full pass from state to widgets, meant to be run after any change and as often as needed.
// Steps that would disturb the user, such as opening a dialog or rebuilding the detail, are left
// to `sync` methods that return early when nothing relevant changed. Visibility is set before the
// title bar is measured, and dialogs come near the end so that they get the direction and locale
// set here.
void ContentView::render() {
  setLayoutDirection(state_.settings().isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight);
  setLocale(QLocale(QString::fromStdString(state_.settings().interfaceLocaleIdentifier())));
  renderTexts();

  bool workspaceVisible = state_.settings().isWorkspaceVisible();
  // Hidden, not removed: the workspace keeps its split and scroll positions.
  workspace_->setVisible(workspaceVisible);
  settingsLayer_->setVisible(!workspaceVisible);
  facts_->setWorkspaceVisible(workspaceVisible);
  for (QAbstractButton* button : {historyToggle_, feedbackButton_}) {
    button->setVisible(workspaceVisible);
    button->setEnabled(workspaceVisible);
  }
  // Without a feedback service there is no form to open.
  if (!state_.feedback().canOpenFeedbackForm()) feedbackButton_->setVisible(false);
  sidebar_->setVisible(state_.selection().isHistoryVisible());
  historyToggle_->setCheckable(true);
  historyToggle_->setChecked(state_.selection().isHistoryVisible());

  syncRecordingNotice();
  syncRecordingIndicatorBinding();
  // Hidden with the workspace, but keeping its place.
  recordTitlebarContent_->setVisible(workspaceVisible);
  // Depends on which header items are visible and on the trailing group, so it runs after both
  // were updated.
  updateTitlebarSize();
  syncLibrarySidebar(false);
  // The pane is never narrower than its header row, whose new-recording
  // button keeps its whole label in every language.
  if (librarySidebar_) {
    // The header's wish is held between the split's own limits. A header that needs more than
    // `kMaximumWidth` gets just that, which keeps the minimum from passing the maximum.
    sidebar_->setMinimumWidth(
        std::clamp(librarySidebar_->headerWidth(), SidebarSplit::kMinimumWidth, SidebarSplit::kMaximumWidth));
  }

  settingsView_->render();
  syncRecordDetail();
  if (firstScreen_) {
    // Starts from the inputs now in use and changes four of them, so the prompt's context is kept.
    // They are set only if something differs, so a render without news leaves the prompt alone.
    ModelInstallationPromptInputs inputs = firstScreen_->inputs();
    inputs.configuration = firstScreenConfiguration();
    inputs.showsCodexPluginOffer = isCodexPluginOffered();
    inputs.deletesAudioAfterTranscription = state_.environment().appSettings.deleteAudioAfterTranscription();
    // The prompt's new recording follows the window's one gate for new work.
    inputs.isNewRecordingDisabled = recordsInWindow() ? state_.recording().isNewRecordingDisabled()
                                                      : !state_.environment().firstScreenRecording.offersNewRecording();
    if (inputs != firstScreen_->inputs()) firstScreen_->setInputs(inputs);
  }

  syncFeedbackSheet();
  syncDeleteConfirmation();
  syncSheets();
  syncRecordingImportSheet();
  syncErrorAlerts();
  syncInterruptedImportNotice();
  syncMissingRecordsNotice();
  // Sheets and alerts are windows of their own: the language does not reach
  // them through the widget tree.
  for (QDialog* dialog : findChildren<QDialog*>(Qt::FindDirectChildrenOnly)) {
    dialog->setLayoutDirection(layoutDirection());
    dialog->setLocale(locale());
  }
}

void ContentView::returnToRecording() {
  // A window that records by itself returns through its recording controls, which know the active
  // run; otherwise the plain recording state handles the request.
  if (recordsInWindow()) {
    state_.recordingControls().returnToActiveRecording();
  } else {
    state_.recording().returnToRecording();
  }
}

void ContentView::syncRecordingNotice() {
  // It depends on the library too: a record just saved may be the recorded one.
  trailingGroup_->setVisible(state_.showsTrailingToolbarGroup());
  // An empty notice only hides the widget and leaves its last content in place. Content is set
  // before it becomes visible, so it does not appear with the texts of an earlier recording.
  const std::optional<ActiveRecording> notice = state_.recording().recordingTitlebarNotice();
  if (notice) {
    recordingNotice_->setContent(notice->id, notice->state, state_.settings().strings());
  }
  recordingNotice_->setVisible(notice.has_value());
}

// Builds the whole binding afresh on each render and replaces the marker's old one, so language,
// direction, identity and actions change together and no field is left from an earlier state.
void ContentView::syncRecordingIndicatorBinding() {
  const ContentViewEnvironment& environment = state_.environment();
  RecordingIndicatorWindowBinding binding;
  binding.controller = indicator_.controller;
  binding.strings = state_.settings().strings();
  binding.layoutDirection = state_.settings().isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight;
  if (recordsInWindow()) {
    // The last run this window started; its commands check that it still is.
    binding.identity = state_.recording().recordingIndicatorIdentity();
    binding.actions = state_.recordingControls().recordingIndicatorActions();
  } else {
    // Without a recording of its own the window never claims the indicator.
    binding.actions = std::make_shared<LibraryOnlyIndicatorActions>(environment.records);
  }
  binding.onRegistered = [&routing = indicator_.routing](RecordingIndicatorMarker& marker) {
    routing.markerRegistered(marker);
  };
  indicatorMarker_->configure(binding);
}

// The form object is the identity. While the same form is shown the open sheet only gets new
// strings, so typed text is not lost to a render. A different form, or none, closes the old sheet,
// and a new one is built if a form is there.
void ContentView::syncFeedbackSheet() {
  const auto& form = state_.feedback().feedbackForm();
  if (form == shownForm_) {
    if (feedbackSheet_) feedbackSheet_->setStrings(state_.settings().strings());
    return;
  }
  if (feedbackSheet_) {
    feedbackSheet_->closeProgrammatically();
    feedbackSheet_->deleteLater();
    feedbackSheet_ = nullptr;
  }
  // Remembered before the sheet opens, so a render started meanwhile takes the early return above
  // and does not build a second sheet.
  shownForm_ = form;
  if (!form) return;
  auto* sheet = new FeedbackSheet(
      form, state_.settings().strings(), palette_, [this] { state_.feedback().closeFeedbackForm(); },
      [this] { return state_.feedback().requestFeedbackSheetDismissal(); }, this);
  sheet->setLayoutDirection(layoutDirection());
  sheet->setLocale(locale());
  feedbackSheet_ = sheet;
  sheet->open();
}

// The pending list decides: empty means no box, non-empty means one box with current texts. The
// box is built once and then updated on each pass, so a change of the list or language shows in
// the open question.
void ContentView::syncDeleteConfirmation() {
  bool wanted = !state_.library().pendingRecordDeletion().empty();
  if (!wanted) {
    if (deleteConfirmation_) {
      QMessageBox* box = deleteConfirmation_;
      // Cleared before `close()`, whose signals can write state and bring another render; that one
      // then finds no box left to close.
      deleteConfirmation_ = nullptr;
      box->close();
      box->deleteLater();
    }
    return;
  }
  AppStrings strings = state_.settings().strings();
  if (!deleteConfirmation_) {
    auto* box = new QMessageBox(this);
    box->setObjectName("main-window-delete-confirmation");
    box->setWindowModality(Qt::WindowModal);
    box->setIcon(QMessageBox::Warning);
    QPushButton* cancel = box->addButton(qtText(strings, StringKey::cancel), QMessageBox::RejectRole);
    cancel->setObjectName("delete-confirmation-cancel-button");
    QPushButton* remove = box->addButton(qtText(strings, StringKey::delete_), QMessageBox::DestructiveRole);
    remove->setObjectName("delete-confirmation-delete-button");
    // Return cancels: deleting takes a deliberate click.
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    remove->setAutoDefault(false);
    // Only the delete button confirms; a click on anything else cancels. A close through the
    // window's frame involves no click, so `rejected` is connected too and leads to the same
    // cancellation.
    QObject::connect(box, &QMessageBox::buttonClicked, this, [this, remove](QAbstractButton* clicked) {
      if (clicked == remove) {
        state_.library().confirmRecordDeletion();
      } else {
        state_.library().cancelRecordDeletion();
      }
    });
    QObject::connect(box, &QDialog::rejected, this, [this] { state_.library().cancelRecordDeletion(); });
    deleteConfirmation_ = box;
    box->setWindowTitle(qtText(strings, StringKey::deleteRecordConfirmation));
    box->setInformativeText(qtText(state_.library().deleteConfirmationMessage()));
    // The title is measured here, so it must be set before. `setText` comes last because it sizes
    // the box with the new spacer in place; the update path below keeps the same order.
    keepRoomForTitle(*box);
    box->setText(qtText(strings, StringKey::deleteRecordConfirmation));
    box->open();
    return;
  }
  deleteConfirmation_->setWindowTitle(qtText(strings, StringKey::deleteRecordConfirmation));
  deleteConfirmation_->setInformativeText(qtText(state_.library().deleteConfirmationMessage()));
  keepRoomForTitle(*deleteConfirmation_);
  deleteConfirmation_->setText(qtText(strings, StringKey::deleteRecordConfirmation));
  if (auto* cancel = deleteConfirmation_->findChild<QAbstractButton*>("delete-confirmation-cancel-button")) {
    cancel->setText(qtText(strings, StringKey::cancel));
  }
  if (auto* remove = deleteConfirmation_->findChild<QAbstractButton*>("delete-confirmation-delete-button")) {
    remove->setText(qtText(strings, StringKey::delete_));
  }
}

// Maps five independent failures and notes in the state to five alerts, each with its own pointer
// and its own way to clear the state. For a failed start: the state holds the error, the alert
// opens, OK runs the clearing function, and the next render passes an empty content, which removes
// the box.
void ContentView::syncErrorAlerts() {
  AppStrings strings = state_.settings().strings();
  std::optional<AlertContent> folder;
  if (state_.library().recordFolderError()) {
    folder =
        AlertContent{qtText(strings, StringKey::recordFolder),
                     QString::fromStdString(recordFolderErrorMessage(strings, state_.library().recordFolderError()))};
  }
  syncErrorAlert(folderErrorAlert_, "main-window-folder-error", folder,
                 [this] { state_.library().setRecordFolderError({}); });
  std::optional<AlertContent> deletion;
  if (const auto& error = state_.library().recordDeletionError()) {
    deletion = AlertContent{QString::fromStdString(recordDeletionErrorTitle(strings, *error)),
                            QString::fromStdString(recordDeletionErrorMessage(strings, *error))};
  }
  syncErrorAlert(deletionErrorAlert_, "main-window-deletion-error", deletion,
                 [this] { state_.library().setRecordDeletionError({}); });
  std::optional<AlertContent> import;
  if (const auto& reason = state_.imports().recordingImportError()) {
    import = AlertContent{qtText(strings, StringKey::recordingImportFailureTitle),
                          QString::fromStdString(recordingImportErrorMessage(strings, *reason))};
  }
  syncErrorAlert(importErrorAlert_, "main-window-import-error", import,
                 [this] { state_.imports().setRecordingImportError({}); });
  std::optional<AlertContent> start;
  if (const auto& failure = state_.recording().recordingStartError()) {
    start = AlertContent{qtText(strings, StringKey::recordingStartFailureTitle),
                         QString::fromStdString(recordingStartErrorMessage(strings, *failure))};
  }
  syncErrorAlert(recordingStartErrorAlert_, "main-window-recording-start-error", start,
                 [this] { state_.recording().setRecordingStartError({}); });
  std::optional<AlertContent> note;
  if (const auto& seconds = state_.imports().recordingImportUnreadableNote()) {
    note = AlertContent{qtText(strings, StringKey::recordingImportPartlyReadTitle),
                        QString::fromStdString(strings.recordingImportUnreadableSeconds(*seconds))};
  }
  syncErrorAlert(importNoteAlert_, "main-window-import-note", note,
                 [this] { state_.imports().setRecordingImportUnreadableNote({}); });
}

// Shows the imports that the workflow reports as interrupted, one after another in boxes of their
// own. The workflow owns the list; this method asks only for the current entry and closes the box
// when there is none, or when an import's own sheet or alert needs the window. The entry is not
// lost by that and is shown again once those are gone.
void ContentView::syncInterruptedImportNotice() {
  RecordingImportWorkflow* workflow = recordingImportWorkflow(state_);
  std::optional<InterruptedRecordingImport> interrupted;
  // One window-modal box at a time: the notice waits for an import's sheet
  // or alert to close.
  if (workflow && !state_.imports().isRecordingImportSheetPresented() && !state_.imports().recordingImportError() &&
      !state_.imports().recordingImportUnreadableNote()) {
    interrupted = workflow->interruptedImport();
  }
  if (!interrupted) {
    if (interruptedImportNotice_) {
      QMessageBox* box = interruptedImportNotice_;
      interruptedImportNotice_ = nullptr;
      box->disconnect(this);
      box->close();
      box->deleteLater();
    }
    return;
  }
  const AppStrings strings = state_.settings().strings();
  if (!interruptedImportNotice_) {
    auto* box = new QMessageBox(this);
    box->setObjectName("main-window-interrupted-import");
    box->setWindowModality(Qt::WindowModal);
    box->setIcon(QMessageBox::Information);
    QPushButton* dismiss = box->addButton(qtText(strings, StringKey::dismissMessage), QMessageBox::RejectRole);
    dismiss->setObjectName("interrupted-import-dismiss-button");
    QPushButton* again = box->addButton(qtText(strings, StringKey::recordingImportAgain), QMessageBox::AcceptRole);
    again->setObjectName("interrupted-import-again-button");
    box->setDefaultButton(again);
    box->setEscapeButton(dismiss);
    // The box closes itself on either button; the answer goes to the
    // workflow, whose change renders the next notice, if any.
    QObject::connect(box, &QMessageBox::buttonClicked, this, [this, again](QAbstractButton* clicked) {
      // Looked up again at the click instead of captured, since the workflow may be gone by then.
      RecordingImportWorkflow* current = recordingImportWorkflow(state_);
      if (!current) return;
      if (clicked == again) {
        current->importInterruptedAgain();
      } else {
        current->dismissInterruptedImport();
      }
    });
    QObject::connect(box, &QDialog::finished, this, [this, box] {
      // Acts only if the box is still the current one; a render that already removed it has
      // cleared the pointer and arranged its deletion. The answered box is not reused, so the
      // queued render builds a fresh one for the next entry.
      if (interruptedImportNotice_ == box) {
        interruptedImportNotice_ = nullptr;
        box->deleteLater();
        // The next notice, if any, once this box has gone.
        QTimer::singleShot(0, this, [this] { render(); });
      }
    });
    interruptedImportNotice_ = box;
  }
  // Texts on every pass: the language may have changed, or the next notice
  // follows an answered one.
  QMessageBox* box = interruptedImportNotice_;
  box->setWindowTitle(qtText(strings, StringKey::recordingImportInterruptedTitle));
  box->setInformativeText(QString::fromStdString(strings.recordingImportInterrupted(interrupted->sourcePath)));
  keepRoomForTitle(*box);
  box->setText(qtText(strings, StringKey::recordingImportInterruptedTitle));
  if (auto* dismiss = box->findChild<QAbstractButton*>("interrupted-import-dismiss-button")) {
    dismiss->setText(qtText(strings, StringKey::dismissMessage));
  }
  if (auto* again = box->findChild<QAbstractButton*>("interrupted-import-again-button")) {
    again->setText(qtText(strings, StringKey::recordingImportAgain));
  }
  // A new box opens here, after its texts are set. One that is already on screen has just had its
  // texts replaced and must not be opened a second time.
  if (!box->isVisible()) box->open();
}

// One box covers all records whose folders are missing, and one answer applies to the whole list.
// The title list is rebuilt on each pass, so a record added or dropped while the box is open
// changes the text without a new box.
void ContentView::syncMissingRecordsNotice() {
  const std::vector<PendingRecordDeletion>& missing = state_.library().missingRecordFolders();
  if (missing.empty()) {
    if (QMessageBox* box = missingRecordsNotice_) {
      missingRecordsNotice_ = nullptr;
      box->disconnect(this);
      box->close();
      box->deleteLater();
    }
    return;
  }
  const AppStrings strings = state_.settings().strings();
  if (!missingRecordsNotice_) {
    auto* box = new QMessageBox(this);
    box->setObjectName("main-window-missing-records");
    box->setWindowModality(Qt::WindowModal);
    box->setIcon(QMessageBox::Warning);
    QPushButton* keep = box->addButton(qtText(strings, StringKey::keepInLibrary), QMessageBox::RejectRole);
    keep->setObjectName("missing-records-keep-button");
    QPushButton* remove = box->addButton(qtText(strings, StringKey::removeFromLibrary), QMessageBox::AcceptRole);
    remove->setObjectName("missing-records-remove-button");
    // Nothing is removed unless asked for.
    box->setDefaultButton(keep);
    box->setEscapeButton(keep);
    // The decision is taken when the box has finished, not on the click, so the buttons, Escape
    // and the window's close meet in one place. Whatever is not the remove button counts as
    // keeping the records.
    QObject::connect(box, &QDialog::finished, this, [this, box, remove] {
      if (missingRecordsNotice_ != box) return;
      // Cleared before the library is told. That call changes the state, and the render it brings
      // would otherwise find a box that has already been answered.
      missingRecordsNotice_ = nullptr;
      box->deleteLater();
      if (box->clickedButton() == remove) {
        state_.library().removeMissingRecords();
      } else {
        state_.library().keepMissingRecords();
      }
    });
    missingRecordsNotice_ = box;
    box->open();
  }
  QMessageBox* box = missingRecordsNotice_;
  std::vector<std::string> titles;
  for (const PendingRecordDeletion& record : missing) titles.push_back(record.title);
  box->setWindowTitle(qtText(strings, StringKey::missingRecordFoldersTitle));
  box->setInformativeText(QString::fromStdString(strings.missingRecordFolders(titles)));
  keepRoomForTitle(*box);
  box->setText(qtText(strings, StringKey::missingRecordFoldersTitle));
  if (auto* keep = box->findChild<QAbstractButton*>("missing-records-keep-button")) {
    keep->setText(qtText(strings, StringKey::keepInLibrary));
  }
  if (auto* remove = box->findChild<QAbstractButton*>("missing-records-remove-button")) {
    remove->setText(qtText(strings, StringKey::removeFromLibrary));
  }
}

// Brings one alert in line with its content; `alert` is a reference to the caller's pointer, so
// the same code serves all five. Empty content removes the box, a first content creates it, and
// later content only replaces the texts. The clearing function is stored when the box is created,
// and those passed while it is open are dropped, so it must not depend on the particular failure.
void ContentView::syncErrorAlert(QPointer<QMessageBox>& alert, const QString& objectName,
                                 std::optional<AlertContent> content, std::function<void()> clear) {
  if (!content) {
    if (alert) {
      QMessageBox* box = alert;
      alert = nullptr;
      // Cleared from code: the box's own dismissal must not clear again.
      box->disconnect(this);
      box->close();
      box->deleteLater();
    }
    return;
  }
  if (!alert) {
    auto* box = new QMessageBox(this);
    box->setObjectName(objectName);
    box->setWindowModality(Qt::WindowModal);
    box->setIcon(QMessageBox::Warning);
    // A report with nothing to cancel: its one button acknowledges it.
    QPushButton* ok = box->addButton(qtText(state_.settings().strings(), StringKey::ok), QMessageBox::AcceptRole);
    // Gives each alert's button a name of its own, for example
    // `main-window-import-error-ok-button`.
    ok->setObjectName(objectName + "-ok-button");
    box->setDefaultButton(ok);
    box->setEscapeButton(ok);
    // The button, Escape and the window's close all clear the state, so the
    // same failure can be reported again later.
    QObject::connect(box, &QDialog::finished, this, [clear = std::move(clear)] { clear(); });
    alert = box;
    box->setWindowTitle(content->title);
    box->setInformativeText(content->message);
    keepRoomForTitle(*box);
    box->setText(content->title);
    box->open();
    return;
  }
  // A new failure written while the alert is shown replaces its texts.
  alert->buttons().front()->setText(qtText(state_.settings().strings(), StringKey::ok));
  alert->setWindowTitle(content->title);
  alert->setInformativeText(content->message);
  keepRoomForTitle(*alert);
  alert->setText(content->title);
}

void ContentView::setSheetContent(MainWindowSheet sheet, MainWindowSheetContent content) {
  // An open sheet whose identity has not changed keeps the dialog it has; the new builder is used
  // the next time the sheet is created. If the state already asks for a sheet that had no builder,
  // the render here opens it.
  slot(sheet).content = std::move(content);
  render();
}

QDialog* ContentView::sheet(MainWindowSheet sheet) const {
  // The cast only lets the const accessor share `slot`; nothing is changed through it, and the
  // result is null while the sheet is closed.
  return const_cast<ContentView*>(this)->slot(sheet).dialog;
}

ContentView::SheetSlot& ContentView::slot(MainWindowSheet sheet) {
  switch (sheet) {
    case MainWindowSheet::folderDelete: return folderDeleteSheet_;
    case MainWindowSheet::recordingImport: return recordingImportSheet_;
    case MainWindowSheet::folderName: break;
  }
  // The folder-name case breaks out of the switch to here, so the function has a return on every
  // path.
  return folderNameSheet_;
}

void ContentView::syncSheets() {
  // In the window's fixed order: folder deletion, import, folder name.
  for (MainWindowSheet which :
       {MainWindowSheet::folderDelete, MainWindowSheet::recordingImport, MainWindowSheet::folderName}) {
    syncSheet(which);
  }
}

// Tells which sheet the state asks for, as a string to compare; empty means none. A folder
// deletion is identified by the folder object's address, the import by a constant as there is one
// at a time, and the folder name by its request's ID. A second request for a name therefore gets a
// new dialog even if the first is still open.
std::optional<std::string> ContentView::sheetIdentity(MainWindowSheet which) const {
  switch (which) {
    case MainWindowSheet::folderDelete:
      if (!state_.library().deletingFolder()) return std::nullopt;
      return std::to_string(reinterpret_cast<std::uintptr_t>(state_.library().deletingFolder().get()));
    case MainWindowSheet::recordingImport:
      if (!state_.imports().isRecordingImportSheetPresented()) return std::nullopt;
      return "import";
    case MainWindowSheet::folderName: break;
  }
  if (!state_.library().recordFolderNameRequest()) return std::nullopt;
  return state_.library().recordFolderNameRequest()->id.uuidString();
}

// The counterpart of `sheetIdentity`: after it, that method returns nothing for the same sheet, so
// the next render does not open it again.
void ContentView::clearSheetState(MainWindowSheet sheet) {
  switch (sheet) {
    case MainWindowSheet::folderDelete: state_.library().setDeletingFolder(nullptr); break;
    case MainWindowSheet::recordingImport: state_.imports().setRecordingImportSheetPresented(false); break;
    case MainWindowSheet::folderName: state_.library().setRecordFolderNameRequest(std::nullopt); break;
  }
}

// Replaces the shown dialog when the wanted identity differs. With dialog A open and B asked for,
// A is closed from code, its dismiss handler runs, the identity is read again, and B is built. The
// stored identity is not reset on closing, which is why the first check also needs a dialog to
// exist.
void ContentView::syncSheet(MainWindowSheet which) {
  SheetSlot& s = slot(which);
  std::optional<std::string> identity = sheetIdentity(which);
  if (s.dialog && identity == s.identity) return;
  if (s.dialog) {
    QDialog* dialog = s.dialog;
    s.dialog = nullptr;
    // Gone from code: its own dismissal must not clear the newer state.
    dialog->disconnect(this);
    dialog->close();
    dialog->deleteLater();
    if (s.content.onDismiss) {
      s.content.onDismiss();
      // The handler may have changed the state, and a render within it
      // shown the sheet that state asks for.
      if (s.dialog) return;
      identity = sheetIdentity(which);
    }
  }
  // A sheet that is asked for but has no builder yet stays pending; `setSheetContent` renders
  // again once there is one.
  if (!identity || !s.content.build) return;
  // Indexed by the enumerator's value below, so the names must stay in the order in which
  // `MainWindowSheet` declares its values.
  static constexpr const char* kNames[] = {"main-window-folder-delete-sheet", "main-window-recording-import-sheet",
                                           "main-window-folder-name-sheet"};
  auto* dialog = new QDialog(this);
  dialog->setObjectName(kNames[static_cast<int>(which)]);
  dialog->setWindowModality(Qt::WindowModal);
  dialog->setLayoutDirection(layoutDirection());
  dialog->setLocale(locale());
  // Recorded before the content is built and the dialog opened. A render that starts in either
  // step then finds this dialog under the same identity and returns, instead of creating another.
  s.dialog = dialog;
  s.identity = *identity;
  // Escape, the window's close or the content's own close: the state goes,
  // then the sheet's dismiss handler runs.
  QObject::connect(dialog, &QDialog::finished, this, [this, which, dialog] {
    SheetSlot& current = slot(which);
    // A dialog that was already replaced must not touch the state of its successor. The pointer is
    // cleared next, before `clearSheetState`, because that write can render and would otherwise
    // meet a dialog that has finished.
    if (current.dialog != dialog) return;
    current.dialog = nullptr;
    dialog->deleteLater();
    clearSheetState(which);
    if (current.content.onDismiss) current.content.onDismiss();
  });
  s.content.build(*dialog);
  dialog->open();
}

// Builds ports, model and view in this order, each using the one before; the destructor deletes
// the view ahead of the model for the same reason. When the environment's library lists nothing
// the method returns and all three stay null, and `syncLibrarySidebar` then does nothing.
void ContentView::buildLibrarySidebar() {
  const ContentViewEnvironment& environment = state_.environment();
  if (!environment.library.listsLibrary()) return;
  sidebarPorts_ = std::make_unique<SidebarPorts>(*this);
  SidebarFolderCommands& folders = sidebarPorts_->folderCommands();
  if (environment.libraryOperations->isOffered()) installLibraryOperations(environment.libraryOperations);
  librarySidebarModel_ = std::make_unique<LibrarySidebarModel>(
      LibrarySidebarServices{.window = *sidebarPorts_,
                             .expansion = sidebarPorts_->folderExpansion(),
                             .folders = folders,
                             .deletion = *sidebarPorts_,
                             .rowServices = {environment.renaming, environment.titleDrafts},
                             // The records' files, as the detail reaches them.
                             .fileSystem = *environment.recordDetail.fileSystem});
  librarySidebar_ = new LibrarySidebar(*librarySidebarModel_, palette_);
  sidebar_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  sidebar_->setWidget(librarySidebar_);
  // The observer tells two kinds of change apart. A change of the lists needs new rows and may
  // have removed the selected or the recorded record, so notice and detail are brought up to date
  // as well. A change of values within the records only refreshes the existing rows.
  libraryObserver_ = environment.library.addObserver([this](bool listsChanged) {
    if (listsChanged) {
      syncLibrarySidebar(true);
      syncRecordingNotice();
      // A selected record that left the library gives the column back to the prompt.
      syncRecordDetail();
    } else {
      librarySidebar_->valuesChanged();
    }
  });
  syncLibrarySidebar(true);
}

// Has two paths. A changed library, language or locale replaces all inputs and reloads the rows;
// otherwise only selection, recording and duration are written and the rows stay. Passing true
// forces the first path, as the model cannot tell by itself that the lists differ.
void ContentView::syncLibrarySidebar(bool libraryChanged) {
  if (!librarySidebarModel_) return;
  const ContentViewEnvironment& environment = state_.environment();
  std::optional<RecordingSessionDurationSample> sample;
  // While a tracking is pending the sample is read plainly. Otherwise this read is tracked and the
  // callback fires at the next change: it clears the flag and queues another sync, which reads the
  // new sample and starts the next tracking.
  if (durationSampleTracked_) {
    sample = environment.recordingDurations.durationSample();
  } else {
    // The session refreshes its sample about once a second: each change
    // brings the rows' durations up to date once the write is done. One
    // tracking at a time, however often the window renders meanwhile.
    durationSampleTracked_ = true;
    sample = store::withObservationTracking([&] { return environment.recordingDurations.durationSample(); },
                                            [self = QPointer<ContentView>(this)] {
                                              if (!self) return;
                                              self->durationSampleTracked_ = false;
                                              // Queued, so the sync runs on a later turn and not
                                              // inside the write that caused it. The view may be
                                              // destroyed in between, hence the second test of the
                                              // pointer.
                                              QMetaObject::invokeMethod(
                                                  self,
                                                  [self] {
                                                    if (!self) return;
                                                    self->syncLibrarySidebar(false);
                                                    // The detail's chip follows the same sample.
                                                    if (self->recordDetail_) self->recordDetail_->refreshDuration();
                                                  },
                                                  Qt::QueuedConnection);
                                            });
  }
  // A window that records by itself asks its own gate. Otherwise the button is disabled exactly
  // while some recording is active.
  bool newRecordingDisabled = recordsInWindow() ? state_.recording().isNewRecordingDisabled()
                                                : state_.recording().activeRecording().has_value();
  AppStrings strings = state_.settings().strings();
  std::string locale = state_.settings().interfaceLocaleIdentifier();
  if (libraryChanged || strings.language() != librarySidebarModel_->strings().language() ||
      locale != librarySidebarModel_->inputs().localeIdentifier) {
    LibrarySidebarModel::Inputs inputs{environment.library.records(),
                                       environment.library.folders(),
                                       state_.selection().current(),
                                       state_.recording().activeRecording(),
                                       newRecordingDisabled,
                                       sample,
                                       locale};
    librarySidebarModel_->update(std::move(inputs), strings);
    librarySidebar_->reload();
    return;
  }
  // A row whose duration or recording state changed tells assistive
  // technologies too, not only the screen.
  const bool rowsChanged = sample != librarySidebarModel_->inputs().durationSample ||
                           state_.recording().activeRecording() != librarySidebarModel_->inputs().activeRecording;
  librarySidebarModel_->setState(state_.selection().current(), state_.recording().activeRecording(),
                                 newRecordingDisabled, sample);
  if (rowsChanged) {
    librarySidebar_->valuesChanged();
  } else {
    librarySidebar_->refresh();
  }
}

// Works out the area for the record's items in the header and places it at the right end of the
// free space. With the trailing group at x = 700 the usable width is 692, and a result 400 wide is
// placed from 292 to 692. With the group hidden the whole header width counts.
void ContentView::updateTitlebarSize() {
  if (!recordTitlebarContent_) return;
  TitlebarSizeInputs inputs;
  // The window system draws the window buttons outside the header row.
  inputs.windowButtonEdge = 0;
  for (QAbstractButton* button : {historyToggle_, feedbackButton_}) {
    if (button->isVisible()) {
      inputs.navigationItems.push_back(TitlebarItemWidths{double(button->sizeHint().width()), double(button->width())});
    } else {
      // A hidden button is passed as an empty entry instead of being left out, so the list has one
      // place per button in a fixed order.
      inputs.navigationItems.push_back(std::nullopt);
    }
  }
  inputs.reportedEdge = titlebarPosition_->largestReportedEdge();
  // The trailing group keeps the right end of the row.
  inputs.windowWidth = trailingGroup_->isVisible() ? trailingGroup_->x() - 8 : header_->width();
  inputs.titlebarHeight = header_->height();
  QSizeF size = recordTitlebarContentSize(inputs);
  QRect frame(int(inputs.windowWidth - size.width()), 0, int(size.width()), int(size.height()));
  // Sets the geometry only on a difference, so the frequent calls from renders and geometry
  // reports do not cause needless resizes. The host is laid out in either case, as the detail's
  // leading edge may have moved alone.
  if (recordTitlebarContent_->geometry() != frame) recordTitlebarContent_->setGeometry(frame);
  layoutTitlebarHost();
}

void ContentView::layoutTitlebarHost() {
  if (!recordTitlebarContent_ || !recordTitlebarContent_->isVisible()) return;
  // The area's left edge is turned into window coordinates for the calculation, while the
  // resulting frame is applied to the host inside its parent. A hidden area is skipped; the next
  // `updateTitlebarSize` while it is visible places the host.
  double left = recordTitlebarContent_->mapTo(window(), QPoint(0, 0)).x();
  QRect frame = recordTitlebarHostFrame(QRectF(recordTitlebarContent_->rect()), left, titlebarPosition_->leadingEdge())
                    .toRect();
  if (recordTitlebarHost_->geometry() != frame) recordTitlebarHost_->setGeometry(frame);
}

RecordDetailView* ContentView::recordDetail() const { return recordDetail_; }

// Tells whether this window is able to record at all, not whether a recording runs. It selects
// between the window's own recording and the fallback in several methods, so these must agree on
// it.
bool ContentView::recordsInWindow() const { return state_.environment().recording.commands->offersRecording(); }

void ContentView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // A window coming back from its icon was on screen all along.
  if (event->spontaneous() || onScreen_) return;
  onScreen_ = true;
  state_.contentAppeared();
}

void ContentView::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  if (event->spontaneous() || !onScreen_) return;
  onScreen_ = false;
  state_.handleDisappear();
}

// One object serves as both the recording and the library commands, so it is returned twice and
// shared. `weak_from_this` gives a usable pointer only if the state is owned by a `shared_ptr`;
// without that the gate in `with` would stay shut.
RecordDetailCommands ContentView::recordDetailCommands(const std::shared_ptr<Record>& record) {
  const ContentViewEnvironment& environment = state_.environment();
  auto commands = std::make_shared<WindowRecordDetailCommands>(
      state_.weak_from_this(), record, environment.microphoneDevices, environment.recording.commands,
      environment.library, environment.libraryOperations, environment.recordDeletion.isOffered());
  return {commands, commands};
}

// Makes the detail column match the selection. The same record only renders again, another record
// gets a new model and view, and no record gives the column back to the first screen. A selection
// whose record is no longer in the library finds no match and counts as no record.
void ContentView::syncRecordDetail() {
  const ContentViewEnvironment& environment = state_.environment();
  std::shared_ptr<Record> record;
  if (environment.recordDetailDrafts.keepsDetail() && state_.selection().current()) {
    for (const auto& candidate : environment.library.records()) {
      if (candidate->id() == state_.selection().current()->recordID) record = candidate;
    }
  }
  if (recordDetail_ && record && recordDetail_->model().recordID() == record->id()) {
    recordDetail_->render();
    renderAudioPreparationNotice();
    return;
  }
  if (!recordDetail_ && !record) return;

  if (recordDetail_) {
    // The view's identity is its record: another record gets a new view.
    QWidget* old = detailPane_;
    // The pointer is cleared and the tracking cancelled before the pane is deleted, because the
    // tracked function reads both the detail and the notice inside it.
    recordDetail_ = nullptr;
    audioNoticeTracking_.cancel();
    // `takeWidget` gives the pane back from the scroll area, so the area does not keep hold of it
    // while it is deleted here.
    if (old && detail_->widget() == old) detail_->takeWidget();
    delete old;
  }
  if (!record) {
    if (firstScreen_ && detail_->widget() != firstScreen_) {
      detail_->setWidget(firstScreen_);
      firstScreen_->show();
    }
    return;
  }

  RecordDetailInputs inputs;
  inputs.record = record;
  inputs.strings = state_.settings().strings();
  RecordDetailDrafts& drafts = environment.recordDetailDrafts;
  inputs.transcriptDraft = drafts.transcriptDraft();
  inputs.failedDrafts = drafts.failedDrafts();
  inputs.window = std::make_shared<WindowRecordDetailBinding>(state_, record->id());
  auto model = RecordDetailModel::create(environment.recordDetail, std::move(inputs));
  drafts.setCurrentDetail(model);
  // The first screen stays for later; the column owns only the detail.
  if (firstScreen_ && detail_->widget() == firstScreen_) {
    // `setWidget` deletes the widget it replaces, so the first screen must be taken out before the
    // pane goes in. Taking it out also leaves it without a parent; the view becomes its owner and
    // keeps it hidden until it is needed again.
    detail_->takeWidget();
    firstScreen_->setParent(this);
    firstScreen_->hide();
  }
  // The audio-preparation notice sits right above the detail.
  auto* pane = new QWidget();
  pane->setObjectName("record-detail-column");
  auto* paneColumn = new QVBoxLayout(pane);
  paneColumn->setContentsMargins(0, 0, 0, 0);
  paneColumn->setSpacing(0);
  audioNotice_ = new AudioPreparationNoticeView(pane);
  // The handler holds the record weakly, so the notice does not keep a deleted record alive, and a
  // retry after that does nothing.
  std::weak_ptr<Record> weakRecord = record;
  audioNotice_->onRetry = [this, weakRecord] {
    if (auto shown = weakRecord.lock()) state_.recording().retryAudioPreparation(shown);
  };
  paneColumn->addWidget(audioNotice_);
  recordDetail_ = new RecordDetailView(std::move(model), pane, palette_, recordDetailCommands(record));
  paneColumn->addWidget(recordDetail_, 1);
  detailPane_ = pane;
  // The record's title-bar items join the header row.
  if (!recordTitlebarHost_->layout()) {
    auto* hostRow = new QHBoxLayout(recordTitlebarHost_);
    hostRow->setContentsMargins(0, 0, 0, 0);
  }
  recordTitlebarHost_->layout()->addWidget(recordDetail_->titleBarItems());
  detail_->setWidget(pane);
  renderAudioPreparationNotice();
}

void ContentView::renderAudioPreparationNotice() {
  if (!recordDetail_ || !audioNotice_) return;
  // Re-drawn when the record, the window's recording or the session's
  // issues change; on a later turn, never inside a write.
  QPointer<ContentView> self(this);
  // The first function runs now and what it reads is tracked; the second is called when any of
  // that changes. Each run tracks afresh, so the notice follows the values it used last.
  audioNoticeTracking_.track(
      [this] {
        const std::shared_ptr<Record>& record = recordDetail_->model().record();
        AudioPreparationNoticeFacts facts;
        facts.status = record->audioPreparationStatus();
        facts.engine = record->audioRecordingEngineRawValue();
        facts.artifactPath = fileSystemPathOf(record->audioPreparationArtifactPath());
        facts.errorMessage = record->audioPreparationErrorMessage();
        const auto& recording = state_.recording().activeRecording();
        // The optional is tested first, so without an active recording the fact is false and no ID
        // is compared.
        facts.isActiveRecording = recording && recording->id == record->id();
        facts.isRetrying = state_.recording().retryingAudioPreparationRecordIDs().contains(record->id());
        const RecordingCommands& commands = *state_.environment().recording.commands;
        facts.hasFeedbackIssue = commands.hasFeedbackIssue(record->id());
        facts.keepsRecordedAudio = commands.keepsRecordedAudio(record->id());
        audioNotice_->render(audioPreparationNoticeContent(facts, state_.settings().strings()),
                             state_.settings().strings(), palette_);
      },
      [self] {
        // Joins several changes into one render. If status, path and error message change in one
        // go, the first call sets the flag and queues the work, and the other two return here.
        if (!self || self->audioNoticeQueued_) return;
        self->audioNoticeQueued_ = true;
        QTimer::singleShot(0, self, [self] {
          if (!self) return;
          // Reset before rendering, so a change that arrives during or after this render can queue
          // the next one.
          self->audioNoticeQueued_ = false;
          self->renderAudioPreparationNotice();
        });
      });
}

}  // namespace korvello
