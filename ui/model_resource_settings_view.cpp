/*
 * Shows the state of one configuration's models as a settings card with buttons to install,
 * cancel, retry and refresh. `presentModelResourceCard` reduces the shared settings to a plain
 * description, and `render` copies that description into widgets that the constructor builds once.
 * The buttons never touch the widgets: they call the settings or the installer, and the outcome
 * returns through the observer, which renders again. A new selection, language or palette renders
 * too, while showing the view, or changing its selection while visible, also starts a fresh check.
 */
#include "ui/model_resource_settings_view.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/concurrency/main_actor.h"
#include "ui/app_palette.h"
#include "ui/settings_card.h"

namespace korvello {

namespace {

using CardPresentation = ModelResourceCardPresentation;

// Uses the same lookup as the status text, so Refresh and the message agree on what counts as
// invalid.
bool hasInvalidResource(const ModelResourceAvailability::SelectionState& state) {
  return invalidResourceProblemKey(state).has_value();
}

// Describes the operation for the panel; `presentModelResourceCard` calls it only when the panel
// is the chosen status. The last branch takes every state not matched above, including a Cancelled
// or Failed state left from an earlier operation while a new one runs, which then reads as
// preparing.
CardPresentation::Panel panelFor(const ModelResourceSettings& settings, const ModelResourceConfiguration& selection,
                             const AppStrings& strings) {
  CardPresentation::Panel panel;
  const ModelInstallationState& state = settings.operationState();
  const bool running = settings.isOperationRunning();
  // An indicator that keeps moving promises ongoing work, so it is used only while an operation
  // runs.
  const auto indeterminateWhileRunning = running ? CardPresentation::Progress::indeterminate : CardPresentation::Progress::none;
  if (std::holds_alternative<ModelInstallationState::Checking>(state.value) ||
      std::holds_alternative<ModelInstallationState::Verifying>(state.value)) {
    panel.title = StringKey::modelSetChecking;
    panel.progress = indeterminateWhileRunning;
    panel.showsCancel = true;
  } else if (std::holds_alternative<ModelInstallationState::Downloading>(state.value)) {
    panel.title = StringKey::modelInstallationDownloading;
    // A fraction of 0.25 gives the bar 0.25 and the detail text 25. Without a known fraction the
    // bar only shows activity and there is no detail.
    if (std::optional<double> fraction = settings.downloadFraction()) {
      panel.progress = CardPresentation::Progress::determinate;
      panel.fraction = *fraction;
      panel.detail = strings.modelSetDownloadProgress(*fraction * 100);
    } else {
      panel.progress = indeterminateWhileRunning;
    }
    panel.showsCancel = true;
  } else if (std::holds_alternative<ModelInstallationState::Cancelled>(state.value) && !running) {
    // The `!running` test matters: without it the result of the last operation would be shown,
    // with no way to cancel, while the next one is under way.
    panel.title = StringKey::modelInstallationCancelled;
    panel.detail = strings.text(StringKey::modelInstallationCancelledHint);
    panel.showsRetry = settings.canRetry(selection);
  } else if (const auto* failed = std::get_if<ModelInstallationState::Failed>(&state.value); failed && !running) {
    panel.title = StringKey::modelInstallationFailed;
    panel.detail = strings.modelInstallationFailureText(modelInstallationFailureView(failed->failure));
    panel.detailIsError = true;
    panel.showsRetry = settings.canRetry(selection);
  } else {
    panel.title = StringKey::modelInstallationPreparing;
    panel.progress = indeterminateWhileRunning;
    panel.showsCancel = true;
  }
  return panel;
}

QPushButton* button(const char* objectName, QWidget* parent) {
  auto* b = new QPushButton(parent);
  b->setObjectName(objectName);
  return b;
}

}  // namespace

// Decides everything the card shows without changing the settings, so it can be called for any
// selection at any time. The status chain is ordered by priority and the first match wins.
ModelResourceCardPresentation presentModelResourceCard(const ModelResourceSettings& settings,
                                                       const ModelResourceConfiguration& selection,
                                                       const AppStrings& strings) {
  CardPresentation p;
  p.showsCard = settings.needsAttention(selection);
  const ModelResourceAvailability::SelectionState state = settings.selectionState(selection);
  const bool running = settings.isOperationRunning();
  const std::optional<std::int64_t> missing = state.missingInstallationBytes();
  const std::optional<StringKey> problem = invalidResourceProblemKey(state);

  // A check comes before everything else, even a running operation, so the panel and its Cancel
  // button are absent until the check ends.
  if (state.isCheckingReadiness) {
    p.status = CardPresentation::Status::checking;
  } else if (running) {
    p.status = CardPresentation::Status::panel;
  } else if (state.selectionFailure) {
    p.status = CardPresentation::Status::text;
    p.statusKey = StringKey::modelSetCheckProblem;
    p.statusIsError = true;
  } else if (problem) {
    // A damaged resource outranks the result of an earlier operation: after a failed installation
    // that leaves an invalid file, the card names the file's problem and not the failure.
    p.status = CardPresentation::Status::text;
    p.statusKey = *problem;
    p.statusIsError = true;
  } else if (std::holds_alternative<ModelInstallationState::Cancelled>(settings.operationState().value) ||
             std::holds_alternative<ModelInstallationState::Failed>(settings.operationState().value)) {
    p.status = CardPresentation::Status::panel;
  } else {
    // The fallback says that models are missing even when none of the tests above matched for
    // another reason; `showsCard` decides separately whether the card is seen.
    p.status = CardPresentation::Status::text;
    p.statusKey = StringKey::modelSetMissing;
    p.isMissingStatus = true;
  }
  if (p.status == CardPresentation::Status::panel) p.panel = panelFor(settings, selection, strings);

  // With 500 bytes missing, no check and no operation, the size line shows 500. With 0 or an
  // unknown size there is neither a size line nor an Install button.
  if (!state.isCheckingReadiness && !running && missing && *missing > 0) p.missingBytes = missing;
  // Install gives way when this selection can be retried, so the card does not offer both. Unlike
  // the size line, it is not withheld during a check.
  p.showsInstall = !running && missing && *missing >= 1 && !settings.canRetry(selection);
  p.showsRefresh = (state.selectionFailure.has_value() || hasInvalidResource(state)) && !running;
  // During a check the button is disabled, not hidden, so a second check cannot be started from
  // it.
  p.refreshEnabled = !state.isCheckingReadiness;
  return p;
}

// Builds every widget up front, since `render` writes to all of them without null checks.
// Registering the observer, applying the palette and rendering therefore have to stay at the end.
ModelResourceSettingsView::ModelResourceSettingsView(std::shared_ptr<ModelResourceSettings> settings,
                                                     ModelResourceConfiguration selection, const AppStrings& strings,
                                                     QWidget* parent)
    : QWidget(parent), settings_(std::move(settings)), selection_(std::move(selection)), strings_(strings) {
  setObjectName("modelResources");
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* card = new SettingsCard(this);
  card->setObjectName("modelResources.card");
  // `applyPalette` casts `card_` and `panel_` back to `SettingsCard`, so both must keep being
  // created as that type.
  card_ = card;
  outer->addWidget(card_);
  auto* rows = new QVBoxLayout(card_);
  rows->setContentsMargins(16, 16, 16, 16);
  rows->setSpacing(12);

  checking_ = new QWidget(card_);
  auto* checkingRow = new QHBoxLayout(checking_);
  checkingRow->setContentsMargins(0, 0, 0, 0);
  auto* spinner = new QProgressBar(checking_);
  // A range of 0 to 0 makes Qt draw a busy indicator with no measured progress.
  spinner->setRange(0, 0);
  spinner->setMaximumWidth(60);
  spinner->setTextVisible(false);
  checkingRow->addWidget(spinner);
  checkingLabel_ = new QLabel(checking_);
  checkingRow->addWidget(checkingLabel_, 1);
  rows->addWidget(checking_);

  status_ = new QLabel(card_);
  status_->setWordWrap(true);
  rows->addWidget(status_);

  auto* panel = new SettingsCard(card_, false);
  panel_ = panel;
  panel_->setObjectName("modelResources.panel");
  auto* panelRows = new QVBoxLayout(panel_);
  panelRows->setContentsMargins(16, 16, 16, 16);
  panelRows->setSpacing(8);
  panelTitle_ = new QLabel(panel_);
  QFont semibold = panelTitle_->font();
  semibold.setWeight(QFont::DemiBold);
  panelTitle_->setFont(semibold);
  panelRows->addWidget(panelTitle_);
  panelProgress_ = new QProgressBar(panel_);
  panelProgress_->setObjectName("modelResources.progress");
  panelProgress_->setTextVisible(false);
  panelRows->addWidget(panelProgress_);
  panelDetail_ = settingsCaption(panel_);
  panelDetail_->setObjectName("modelResources.detail");
  // Lets the user select and copy a failure text.
  panelDetail_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  panelRows->addWidget(panelDetail_);
  auto* panelButtons = new QHBoxLayout;
  panelButtons->setSpacing(10);
  cancel_ = button("modelResources.cancel", panel_);
  retry_ = button("modelResources.retry", panel_);
  panelButtons->addWidget(cancel_);
  panelButtons->addWidget(retry_);
  panelButtons->addStretch(1);
  panelRows->addLayout(panelButtons);
  rows->addWidget(panel_);

  missingBytes_ = settingsCaption(card_);
  missingBytes_->setObjectName("modelResources.missingBytes");
  rows->addWidget(missingBytes_);

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(10);
  install_ = button("modelResources.installSet", card_);
  refresh_ = button("modelResources.refresh", card_);
  buttons->addWidget(install_);
  buttons->addWidget(refresh_);
  buttons->addStretch(1);
  rows->addLayout(buttons);

  QObject::connect(install_, &QAbstractButton::clicked, this, [this] { settings_->installSet(selection_); });
  QObject::connect(refresh_, &QAbstractButton::clicked, this, [this] { recheck(); });
  QObject::connect(retry_, &QAbstractButton::clicked, this, [this] { settings_->retry(selection_); });
  QObject::connect(cancel_, &QAbstractButton::clicked, this, [this] {
    // The operation may have ended since the button was last drawn; then there is nothing to
    // cancel.
    if (!settings_->isOperationRunning()) return;
    // The view neither keeps nor cancels it: the outcome comes back as state.
    (void)spawn(TaskPriority::userInitiated, MainActor::executor(), [settings = settings_]() -> Task<void> {
      co_await settings->installer().cancel();
    });
  });
  observer_ = settings_->addObserver([this] { render(); });
  // Light colours apply until the caller sets its own palette; `render` reads the stored colours,
  // so they need values before the first drawing.
  applyPalette(AppPalette(AppAppearance::light));
  render();
}

// The observer calls `render` on this object. Resetting it here, before the base class deletes the
// child widgets, ensures no late change reaches them.
ModelResourceSettingsView::~ModelResourceSettingsView() { observer_.reset(); }

void ModelResourceSettingsView::setSelection(ModelResourceConfiguration selection) {
  // Setting the same selection again must not restart the check.
  if (selection == selection_) return;
  selection_ = std::move(selection);
  // Draws what is already known about the new selection at once. A hidden view leaves the check to
  // `showEvent`.
  render();
  if (isVisible()) recheck();
}

void ModelResourceSettingsView::setStrings(const AppStrings& strings) {
  strings_ = strings;
  render();
}

void ModelResourceSettingsView::applyPalette(const AppPalette& palette) {
  errorColor_ = palette.error();
  secondaryColor_ = palette.secondaryText();
  static_cast<SettingsCard*>(card_)->setColors(palette.document(), palette.separator());
  static_cast<SettingsCard*>(panel_)->setColors(palette.document(), palette.separator());
  render();
}

void ModelResourceSettingsView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  recheck();
}

void ModelResourceSettingsView::recheck() {
  // Restarted for each appearance and selection; the check itself goes on
  // when the view goes away.
  check_.start(spawn(TaskPriority::userInitiated, MainActor::executor(),
                     [settings = settings_, selection = selection_]() -> Task<void> {
                       co_await settings->refresh(selection, true);
                       co_await settings->waitForLatestRefresh(selection);
                     }));
}

// Writes the whole card from a fresh presentation on each call, so no caller has to say what
// changed. Checking row, status text and panel exclude one another, because each is shown for a
// different value of the same status.
void ModelResourceSettingsView::render() {
  const CardPresentation p = presentModelResourceCard(*settings_, selection_, strings_);
  card_->setVisible(p.showsCard);
  auto text = [this](StringKey key) { return QString::fromStdString(strings_.text(key)); };
  auto colored = [](QLabel* label, const QColor& color) {
    // Starts from the label's own palette and replaces only the text colour, keeping its other
    // roles.
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, color);
    label->setPalette(pal);
  };

  checking_->setVisible(p.status == CardPresentation::Status::checking);
  checkingLabel_->setText(text(StringKey::modelSetChecking));
  checking_->setAccessibleName(text(StringKey::modelSetChecking));

  status_->setVisible(p.status == CardPresentation::Status::text);
  status_->setText(QString::fromStdString(modelResourceStatusText(p.statusKey, strings_)));
  // The object name follows the state, so code that finds this label by name must look it up again
  // after a change.
  status_->setObjectName(p.isMissingStatus ? "modelResources.missingStatus" : "modelResources.status");
  colored(status_, p.statusIsError ? errorColor_ : palette().color(QPalette::WindowText));

  panel_->setVisible(p.status == CardPresentation::Status::panel);
  panelTitle_->setText(text(p.panel.title));
  panelProgress_->setVisible(p.panel.progress != CardPresentation::Progress::none);
  if (p.panel.progress == CardPresentation::Progress::determinate) {
    // The bar counts in thousandths: 0.25 becomes 250, and 0.4567 becomes 456 because the cast
    // drops the rest. The range is set each time, as the bar may have been in its busy form
    // before.
    panelProgress_->setRange(0, 1000);
    panelProgress_->setValue(static_cast<int>(p.panel.fraction * 1000));
  } else {
    panelProgress_->setRange(0, 0);
  }
  panelProgress_->setAccessibleName(text(p.panel.title));
  panelDetail_->setVisible(p.panel.detail.has_value());
  // An absent detail clears the label, so an old failure text does not linger in it or in its
  // accessible name.
  panelDetail_->setText(QString::fromStdString(p.panel.detail.value_or("")));
  panelDetail_->setAccessibleName(panelDetail_->text());
  colored(panelDetail_, p.panel.detailIsError ? errorColor_ : secondaryColor_);
  cancel_->setVisible(p.panel.showsCancel);
  cancel_->setText(text(StringKey::modelInstallationCancel));
  retry_->setVisible(p.panel.showsRetry);
  retry_->setText(text(StringKey::modelInstallationRetry));

  missingBytes_->setVisible(p.missingBytes.has_value());
  // Without a size the old text stays in the label, which is harmless because the label is hidden.
  if (p.missingBytes) missingBytes_->setText(QString::fromStdString(strings_.modelResourcesMissingBytes(*p.missingBytes)));
  colored(missingBytes_, secondaryColor_);

  install_->setVisible(p.showsInstall);
  install_->setText(text(StringKey::modelSetInstall));
  refresh_->setVisible(p.showsRefresh);
  refresh_->setEnabled(p.refreshEnabled);
  refresh_->setText(text(StringKey::modelSetRefresh));
}

}  // namespace korvello
