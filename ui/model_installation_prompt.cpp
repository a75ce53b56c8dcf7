/*
 * Works out what the model setup prompt should show and draws it. One function turns the resource
 * settings and the inputs into a plain presentation, and a small state object remembers for which
 * configuration the prompt was put up. The view listens to the settings, and changes of settings,
 * inputs, strings, palette or plugin view all end in render(), which computes the presentation
 * afresh and writes it to widgets built once. Clicks go to the settings or to the owner's
 * callbacks, and their effect comes back through the settings observer.
 */
#include "ui/model_installation_prompt.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "core/concurrency/main_actor.h"
#include "ui/app_palette.h"
#include "ui/icons.h"

namespace korvello {

namespace {

using Presentation = ModelInstallationPromptPresentation;

}  // namespace

bool modelInstallationNeedsSetup(const ModelResourceSettings& settings,
                                 const ModelResourceConfiguration& configuration) {
  // A running operation counts as setup even when the files are already ready.
  if (settings.isOperationRunning()) return true;
  ModelResourceAvailability::SelectionState state = settings.selectionState(configuration);
  // While readiness is still being checked the answer is no, so an unfinished check alone does not
  // put the prompt up.
  return !state.isCheckingReadiness && !state.isReady();
}

// Symbol, title, message, status and primary button are each picked by a chain of their own, and
// the order of the branches is their precedence. They can therefore differ: a download running
// despite a problem shows the warning symbol, the downloading title and the Cancel button.
ModelInstallationPromptPresentation presentModelInstallationPrompt(
    const ModelResourceSettings& settings, const ModelInstallationPromptInputs& inputs,
    const std::optional<ModelResourceConfiguration>& presented, const AppStrings& strings) {
  Presentation p;
  const ModelResourceAvailability::SelectionState state = settings.selectionState(inputs.configuration);
  const bool running = settings.isOperationRunning();
  const bool ready = state.isReady();
  const std::optional<StringKey> problem = invalidResourceProblemKey(state);
  const bool hasProblem = state.selectionFailure.has_value() || problem.has_value();
  // Missing or damaged files were checked and found wanting: the status says
  // which, and the title must not claim the check failed.
  const bool checkFailed = state.selectionFailure.has_value() ||
                           (problem && *problem != StringKey::modelSetMissing &&
                            *problem != StringKey::modelSetInvalidLocalProblem);
  const bool canRetry = settings.canRetry(inputs.configuration);
  const bool firstScreen = inputs.context.kind == ModelInstallationPromptContext::Kind::firstScreen;
  const ModelInstallationState& operation = settings.operationState();

  // The empty state replaces the prompt when there is nothing to set up. A ready configuration
  // that was never presented shows it; the same one, once presented, keeps the prompt and its
  // ready title. A plugin offer also rules it out, because the offer is placed inside the prompt.
  p.showsEmptyState = firstScreen && !inputs.showsCodexPluginOffer &&
                      !(presented && *presented == inputs.configuration) && !running &&
                      (ready || state.isCheckingReadiness);

  // A problem outranks readiness. While an operation runs, a ready configuration gets no ready
  // symbol either, and the presentation's default stays.
  if (hasProblem) {
    p.symbol = Presentation::Symbol::warning;
  } else if (ready && !running) {
    p.symbol = Presentation::Symbol::ready;
  }

  if (running) {
    if (std::holds_alternative<ModelInstallationState::Preparing>(operation.value)) {
      p.title = StringKey::modelInstallationPreparing;
    } else if (std::holds_alternative<ModelInstallationState::Downloading>(operation.value)) {
      p.title = StringKey::modelInstallationDownloading;
    } else {
      // A running operation that is neither preparing nor downloading is told as checking.
      p.title = StringKey::modelSetChecking;
    }
  } else if (checkFailed) {
    p.title = StringKey::modelSetCheckProblem;
  } else if (hasProblem) {
    // Reached for missing or damaged files, which get the ordinary setup title; the status text
    // names the problem.
    p.title = firstScreen ? StringKey::modelPromptFirstTitle : StringKey::modelPromptTranscriptTitle;
  } else if (ready) {
    // Tested before canRetry, so that an earlier failed or cancelled operation does not hide that
    // the models are ready.
    p.title = StringKey::modelSetReady;
  } else if (canRetry) {
    p.title = std::holds_alternative<ModelInstallationState::Cancelled>(operation.value)
                  ? StringKey::modelInstallationCancelled
                  : StringKey::modelInstallationFailed;
  } else if (state.isCheckingReadiness) {
    p.title = StringKey::modelSetChecking;
  } else {
    p.title = firstScreen ? StringKey::modelPromptFirstTitle : StringKey::modelPromptTranscriptTitle;
  }

  // Beside a transcript the message depends on whether a recording is running, and not on how far
  // the installation is.
  if (!firstScreen) {
    p.message = inputs.context.isRecording ? StringKey::modelPromptRecordingDescription
                                           : StringKey::modelPromptSavedDescription;
  } else if (ready && !running) {
    p.message = StringKey::modelPromptReadyDescription;
  } else if (running) {
    p.message = StringKey::modelPromptFirstLoadingDescription;
  } else {
    p.message = StringKey::modelPromptFirstDescription;
  }

  const auto* failed = std::get_if<ModelInstallationState::Failed>(&operation.value);
  if (running) {
    p.status = Presentation::Status::progress;
    p.fraction = settings.downloadFraction();
    // The fraction runs to 1 and the text wants percent, so 0.42 is passed as 42. Without a
    // fraction there is no text, and render() shows a busy bar.
    if (p.fraction) p.statusText = strings.modelSetDownloadProgress(*p.fraction * 100);
  } else if (state.selectionFailure) {
    p.status = Presentation::Status::error;
    p.statusText = strings.text(StringKey::modelSetCheckProblem);
  } else if (problem) {
    p.status = Presentation::Status::error;
    // A cancelled operation can be retried as well but is no error: failed is null for it, and it
    // falls through to the branches below.
    p.statusText = modelResourceStatusText(*problem, strings);
  } else if (canRetry && failed != nullptr) {
    p.status = Presentation::Status::error;
    p.statusText = strings.modelInstallationFailureText(modelInstallationFailureView(failed->failure));
  } else if (ready) {
    p.status = Presentation::Status::none;
  } else {
    p.status = Presentation::Status::caption;
    if (std::optional<std::int64_t> missing = state.missingInstallationBytes()) {
      p.statusText = strings.modelResourcesMissingBytes(*missing);
    } else {
      p.statusText = strings.text(state.isCheckingReadiness ? StringKey::modelResourcesCalculatingSize
                                                            : StringKey::modelResourcesSizeUnavailable);
    }
  }

  const std::optional<std::int64_t> missing = state.missingInstallationBytes();
  // An unknown size and a size of zero both mean that there is nothing to offer for installation.
  const bool installable = missing && *missing > 0;
  // For example, a missing set with 500 bytes to fetch is a problem, but an installable one: it
  // skips Settings and gets Retry if an earlier attempt can be repeated, otherwise Install. If no
  // branch applies, the field keeps its default.
  if (running) {
    p.primary = Presentation::Primary::cancel;
  } else if (hasProblem && !installable) {
    // Damaged files are a problem that Install mends: it stays offered.
    p.primary = Presentation::Primary::settings;
  } else if (canRetry) {
    p.primary = Presentation::Primary::retry;
  } else if (installable) {
    p.primary = Presentation::Primary::install;
  }

  // Outside the first screen the recording button, the plugin offer and the audio notice keep
  // their defaults.
  if (firstScreen) {
    // The button is prominent once the models are ready and nothing runs. Until then it is plain
    // but not disabled for that reason: enabling depends on the input flag alone.
    p.newRecording = (!ready || running) ? Presentation::NewRecording::plain : Presentation::NewRecording::prominent;
    p.newRecordingEnabled = !inputs.isNewRecordingDisabled;
    p.showsPluginOffer = inputs.showsCodexPluginOffer;
    // Where the user decides to record: what happens to the audio afterwards.
    p.showsAudioDeletionNotice = inputs.deletesAudioAfterTranscription;
  }
  return p;
}

// Records the starting point against which needsSetupChanged later compares.
void ModelInstallationPromptState::appeared(bool needsSetup, const ModelResourceConfiguration& configuration) {
  lastNeedsSetup_ = needsSetup;
  if (needsSetup) presented_ = configuration;
}

void ModelInstallationPromptState::needsSetupChanged(bool needsSetup,
                                                     const ModelResourceConfiguration& configuration) {
  // The settings also report changes that leave this answer as it was; those must not touch the
  // presented configuration.
  if (lastNeedsSetup_ == needsSetup) return;
  lastNeedsSetup_ = needsSetup;
  // Never cleared here: once shown as needing setup, the prompt stays up
  // for that configuration, showing the ready state when it gets there.
  if (needsSetup) presented_ = configuration;
}

// Unlike needsSetupChanged, this may clear the presented configuration, since it belonged to the
// previous choice. If A was presented and became ready, A stays presented; switching to a ready B
// clears it, and the first screen can return to its empty state.
void ModelInstallationPromptState::configurationChanged(bool needsSetup,
                                                        const ModelResourceConfiguration& configuration) {
  lastNeedsSetup_ = needsSetup;
  if (needsSetup) {
    presented_ = configuration;
  } else {
    presented_.reset();
  }
}

// Builds two pages in one layout, the empty state and the scrolling prompt; render() shows one and
// hides the other. Texts, colours and visibility are left to render().
ModelInstallationPromptView::ModelInstallationPromptView(std::shared_ptr<ModelResourceSettings> settings,
                                                         ModelInstallationPromptInputs inputs,
                                                         const AppStrings& strings, QWidget* parent)
    : QWidget(parent), settings_(std::move(settings)), inputs_(std::move(inputs)), strings_(strings) {
  setObjectName("modelPrompt");
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);

  empty_ = new QWidget(this);
  empty_->setObjectName("modelPrompt.emptyState");
  auto* emptyColumn = new QVBoxLayout(empty_);
  emptyColumn->addStretch(1);
  emptySymbol_ = new QLabel(empty_);
  emptySymbol_->setAlignment(Qt::AlignCenter);
  emptyColumn->addWidget(emptySymbol_);
  emptyTitle_ = new QLabel(empty_);
  emptyTitle_->setFont(AppPalette::titleFont());
  emptyTitle_->setAlignment(Qt::AlignCenter);
  emptyColumn->addWidget(emptyTitle_);
  emptyDescription_ = new QLabel(empty_);
  emptyDescription_->setFont(AppPalette::bodyFont());
  emptyDescription_->setAlignment(Qt::AlignCenter);
  emptyDescription_->setWordWrap(true);
  emptyColumn->addWidget(emptyDescription_);
  emptyColumn->addStretch(1);
  outer->addWidget(empty_);

  prompt_ = new QScrollArea(this);
  prompt_->setFrameShape(QFrame::NoFrame);
  // Keeps the scroll area itself out of the tab order; the buttons inside still take focus.
  prompt_->setFocusPolicy(Qt::NoFocus);
  // Lets the content follow the width of the view, which the word-wrapped labels need to break
  // their lines.
  prompt_->setWidgetResizable(true);
  prompt_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  auto* content = new QWidget(prompt_);
  auto* centred = new QHBoxLayout(content);
  auto* column = new QWidget(content);
  // The 48 are the two side margins of 24 set below, so the text gets at most 470 pixels of the
  // 518.
  column->setMaximumWidth(470 + 48);
  auto* stack = new QVBoxLayout(column);
  stack->setContentsMargins(24, 24, 24, 24);
  stack->setSpacing(16);
  // Together with the stretch at the end this centres the column vertically when there is room to
  // spare.
  stack->addStretch(1);
  symbol_ = new QLabel(column);
  symbol_->setAlignment(Qt::AlignCenter);
  stack->addWidget(symbol_);
  title_ = new QLabel(column);
  title_->setObjectName("modelPrompt.title");
  title_->setFont(AppPalette::titleFont());
  title_->setAlignment(Qt::AlignCenter);
  title_->setWordWrap(true);
  stack->addWidget(title_);
  message_ = new QLabel(column);
  message_->setObjectName("modelPrompt.message");
  message_->setFont(AppPalette::bodyFont());
  message_->setAlignment(Qt::AlignCenter);
  message_->setWordWrap(true);
  stack->addWidget(message_);
  progressBlock_ = new QWidget(column);
  progressBlock_->setObjectName("modelPrompt.progress");
  auto* progressColumn = new QVBoxLayout(progressBlock_);
  progressColumn->setSpacing(8);
  progress_ = new QProgressBar(progressBlock_);
  progress_->setTextVisible(false);
  progressColumn->addWidget(progress_);
  progressText_ = new QLabel(progressBlock_);
  progressText_->setFont(AppPalette::captionFont());
  progressText_->setAlignment(Qt::AlignCenter);
  progressColumn->addWidget(progressText_);
  stack->addWidget(progressBlock_);
  status_ = new QLabel(column);
  status_->setObjectName("modelPrompt.status");
  status_->setAlignment(Qt::AlignCenter);
  status_->setWordWrap(true);
  stack->addWidget(status_);
  primary_ = new QPushButton(column);
  stack->addWidget(primary_, 0, Qt::AlignHCenter);
  audioNotice_ = new QLabel(column);
  audioNotice_->setObjectName("modelPrompt.audioDeletion");
  audioNotice_->setFont(AppPalette::captionFont());
  audioNotice_->setAlignment(Qt::AlignCenter);
  audioNotice_->setWordWrap(true);
  stack->addWidget(audioNotice_);
  newRecording_ = new QPushButton(column);
  newRecording_->setObjectName("modelPrompt.newRecording");
  stack->addWidget(newRecording_, 0, Qt::AlignHCenter);
  pluginSlot_ = new QWidget(column);
  pluginSlot_->setObjectName("modelPrompt.pluginOffer");
  // Its show events say when the offer is really on screen, however it got
  // there (the window shown, the first screen back, the prompt in place).
  pluginSlot_->installEventFilter(this);
  // The slot needs its layout from the start, because setCodexPluginView adds the view through it.
  auto* pluginLayout = new QVBoxLayout(pluginSlot_);
  pluginLayout->setContentsMargins(0, 16, 0, 0);
  stack->addWidget(pluginSlot_);
  stack->addStretch(1);
  centred->addWidget(column);
  prompt_->setWidget(content);
  outer->addWidget(prompt_);

  // One button serves four actions. render() writes the current one into the object name and the
  // click reads it back, so the names here and there must stay the same; with an unknown name the
  // click does nothing.
  QObject::connect(primary_, &QAbstractButton::clicked, this, [this] {
    const QString name = primary_->objectName();
    if (name == "modelPrompt.cancel") {
      // The operation may have ended just before the click, and then there is nothing to cancel.
      if (!settings_->isOperationRunning()) return;
      (void)spawn(TaskPriority::userInitiated, MainActor::executor(), [settings = settings_]() -> Task<void> {
        // The task is given its own shared pointer to the settings and does not go through the
        // view, which may be gone before the cancellation is done.
        co_await settings->installer().cancel();
      });
    } else if (name == "modelPrompt.settings") {
      if (onOpenSettings) onOpenSettings();
    } else if (name == "modelPrompt.retry") {
      settings_->retry(inputs_.configuration);
    } else if (name == "modelPrompt.install") {
      settings_->installSet(inputs_.configuration);
    }
  });
  QObject::connect(newRecording_, &QAbstractButton::clicked, this, [this] {
    if (onNewRecording) onNewRecording();
  });
  // The callback uses this view, so the observer is a member and is reset in the destructor.
  observer_ = settings_->addObserver([this] { settingsChanged(); });
  // Must come last: it ends in render(), which writes to the widgets made above. The light colours
  // hold until the owner applies another palette.
  applyPalette(AppPalette(AppAppearance::light));
}

// Ends the observation while the members used by its callback are still alive.
ModelInstallationPromptView::~ModelInstallationPromptView() { observer_.reset(); }

void ModelInstallationPromptView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The first show alone records whether setup is needed; later shows keep the remembered state
  // and ask for a new check.
  if (!appeared_) {
    appeared_ = true;
    promptState_.appeared(modelInstallationNeedsSetup(*settings_, inputs_.configuration), inputs_.configuration);
    render();
  }
  // A check still under way is left to finish instead of starting a second one.
  if (!check_.isRunning()) recheck();
}

bool ModelInstallationPromptView::eventFilter(QObject* watched, QEvent* event) {
  // The slot can be shown while the view in it is hidden by itself, so the view is asked too. The
  // event is passed on to the base class and not consumed.
  if (watched == pluginSlot_ && event->type() == QEvent::Show && pluginView_ != nullptr &&
      pluginView_->isVisibleTo(pluginSlot_) && onPluginOfferShown) {
    onPluginOfferShown();
  }
  return QWidget::eventFilter(watched, event);
}

// After its own refresh the task also waits for the latest one for that configuration, so the
// check lasts until that result is in. The configuration is copied, as inputs_ may change
// meanwhile.
void ModelInstallationPromptView::recheck() {
  check_.start(spawn(TaskPriority::userInitiated, MainActor::executor(),
                     [settings = settings_, configuration = inputs_.configuration]() -> Task<void> {
                       co_await settings->refresh(configuration, true);
                       co_await settings->waitForLatestRefresh(configuration);
                     }));
}

void ModelInstallationPromptView::setInputs(ModelInstallationPromptInputs inputs) {
  // Compared before the move, which overwrites the old configuration.
  const bool configurationChanged = !(inputs.configuration == inputs_.configuration);
  inputs_ = std::move(inputs);
  if (configurationChanged) {
    promptState_.configurationChanged(modelInstallationNeedsSetup(*settings_, inputs_.configuration),
                                      inputs_.configuration);
    // Before the first show no check is started here; showEvent does that.
    if (appeared_) recheck();
  }
  // Needed for the other inputs too, such as the recording flag or the plugin offer, which change
  // the picture without a new configuration.
  render();
}

void ModelInstallationPromptView::setStrings(const AppStrings& strings) {
  strings_ = strings;
  render();
}

void ModelInstallationPromptView::applyPalette(const AppPalette& palette) {
  secondaryColor_ = palette.secondaryText();
  errorColor_ = palette.error();
  metadataColor_ = palette.metadata();
  warningColor_ = palette.warning();
  recordingColor_ = palette.recording();
  render();
}

// The view held until now is deleted and the new one is reparented into the slot by its layout.
// Null just removes the old one, after which render() hides the slot.
void ModelInstallationPromptView::setCodexPluginView(QWidget* view) {
  delete pluginView_;
  pluginView_ = view;
  if (view) pluginSlot_->layout()->addWidget(view);
  render();
}

void ModelInstallationPromptView::settingsChanged() {
  // Before the first show the state object has no starting point yet; appeared() will set it from
  // the settings as they are then.
  if (appeared_) {
    promptState_.needsSetupChanged(modelInstallationNeedsSetup(*settings_, inputs_.configuration),
                                   inputs_.configuration);
  }
  render();
}

// Writes the whole presentation each time, without looking at what was shown before, so it may be
// called after any change and as often as needed.
void ModelInstallationPromptView::render() {
  const Presentation p =
      presentModelInstallationPrompt(*settings_, inputs_, promptState_.presentedSetupConfiguration(), strings_);
  auto text = [this](StringKey key) { return QString::fromStdString(strings_.text(key)); };
  auto colored = [](QWidget* widget, const QColor& color) {
    QPalette pal = widget->palette();
    pal.setColor(QPalette::WindowText, color);
    widget->setPalette(pal);
  };
  const bool firstScreen = inputs_.context.kind == ModelInstallationPromptContext::Kind::firstScreen;
  empty_->setVisible(p.showsEmptyState);
  prompt_->setVisible(!p.showsEmptyState);
  prompt_->setObjectName(firstScreen ? "modelPrompt.firstScreen" : "modelPrompt.transcript");
  emptySymbol_->setPixmap(symbolIcon("waveform", secondaryColor_).pixmap(32, 32));
  emptyTitle_->setText(text(StringKey::selectRecordingTitle));
  emptyDescription_->setText(text(StringKey::selectRecordingDescription));
  colored(emptyDescription_, secondaryColor_);

  const char* symbolName = "arrow.down.circle";
  QColor symbolColor = secondaryColor_;
  if (p.symbol == Presentation::Symbol::warning) {
    symbolName = "exclamationmark.triangle";
    symbolColor = warningColor_;
  } else if (p.symbol == Presentation::Symbol::ready) {
    symbolName = "checkmark.circle";
    symbolColor = recordingColor_;
  }
  symbol_->setPixmap(symbolIcon(symbolName, symbolColor).pixmap(20, 20));
  // A pixmap cannot tell which symbol it was drawn from, so the name is kept beside it.
  symbol_->setProperty("symbolName", symbolName);
  title_->setText(text(p.title));
  message_->setText(text(p.message));
  colored(message_, secondaryColor_);

  progressBlock_->setVisible(p.status == Presentation::Status::progress);
  if (p.fraction) {
    // A thousand steps let the bar move by tenths of a percent: 0.425 becomes 425.
    progress_->setRange(0, 1000);
    progress_->setValue(static_cast<int>(*p.fraction * 1000));
    progress_->setAccessibleName(text(StringKey::modelInstallationDownloading));
  } else {
    // An empty range turns Qt's progress bar into a busy indicator, used while the fraction is
    // unknown.
    progress_->setRange(0, 0);
    progress_->setAccessibleName(text(StringKey::modelSetChecking));
  }
  progressText_->setVisible(p.fraction.has_value());
  progressText_->setText(QString::fromStdString(p.statusText));
  colored(progressText_, metadataColor_);
  // The progress label and this one receive the same text; the status decides which of them is
  // seen.
  status_->setVisible(p.status == Presentation::Status::error || p.status == Presentation::Status::caption);
  status_->setText(QString::fromStdString(p.statusText));
  status_->setFont(p.status == Presentation::Status::caption ? AppPalette::captionFont() : AppPalette::bodyFont());
  colored(status_, p.status == Presentation::Status::error ? errorColor_ : metadataColor_);

  // With no action the button is hidden and keeps its last name and text.
  primary_->setVisible(p.primary != Presentation::Primary::none);
  switch (p.primary) {
    case Presentation::Primary::none: break;
    case Presentation::Primary::cancel:
      primary_->setObjectName("modelPrompt.cancel");
      primary_->setText(text(StringKey::modelInstallationCancel));
      break;
    case Presentation::Primary::settings:
      primary_->setObjectName("modelPrompt.settings");
      primary_->setText(text(StringKey::settings));
      break;
    case Presentation::Primary::retry:
      primary_->setObjectName("modelPrompt.retry");
      primary_->setText(text(StringKey::modelInstallationRetry));
      break;
    case Presentation::Primary::install:
      primary_->setObjectName("modelPrompt.install");
      primary_->setText(text(StringKey::modelSetInstall));
      break;
  }
  // Cancel and Settings do not become the default button, so the Enter key of a dialog does not
  // choose them.
  primary_->setDefault(p.primary == Presentation::Primary::retry || p.primary == Presentation::Primary::install);
  audioNotice_->setVisible(p.showsAudioDeletionNotice);
  audioNotice_->setText(text(StringKey::modelPromptAudioDeletionNotice));
  colored(audioNotice_, metadataColor_);

  newRecording_->setVisible(p.newRecording != Presentation::NewRecording::none);
  newRecording_->setEnabled(p.newRecordingEnabled);
  // The prominent form differs by being the default button and by its text.
  newRecording_->setDefault(p.newRecording == Presentation::NewRecording::prominent);
  newRecording_->setText(text(p.newRecording == Presentation::NewRecording::prominent ? StringKey::newRecording
                                                                                       : StringKey::modelPromptRecordAudio));
  // Needs both the offer and a view to show. Making the slot visible is what leads to the show
  // event that eventFilter reports to the owner.
  pluginSlot_->setVisible(p.showsPluginOffer && pluginView_ != nullptr);
}

}  // namespace korvello
