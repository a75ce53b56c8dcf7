/*
 * Shows the state of an application update in three places: a settings section, a round titlebar
 * button, and message boxes that ask for an answer. The section and the button share an
 * UpdateOffering and follow one cycle: an observer or a busy watch fires, render() asks for a
 * fresh presentation, compares it with the last one drawn, and touches the widgets only when
 * something differs. Clicks go back to the offering, and the views change when it notifies them.
 * The watch is armed again by rendering, so a pass that stops early leaves no new one. The prompt
 * driver stands apart: it keeps one dialog at a time and turns its end into a reply.
 */
#include "ui/update_controls.h"

#include <QBoxLayout>
#include <QEnterEvent>
#include <QFocusEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QShowEvent>
#include <QPushButton>
#include <QTimer>
#include <QVariantAnimation>

#include "ui/app_palette.h"
#include "ui/icons.h"
#include "ui/main_window_titlebar.h"
#include "ui/qt_text.h"

namespace korvello {
namespace {

QColor updateViewSecondary(const QWidget& widget) { return widget.palette().color(QPalette::PlaceholderText); }

// Works on a copy of the label's palette, so the other colour roles stay as they are.
void updateViewSetColor(QLabel* label, const QColor& color) {
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, color);
  label->setPalette(palette);
}

QLabel* updateViewLabel(const char* objectName, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setObjectName(objectName);
  label->setWordWrap(true);
  return label;
}

QPushButton* updateViewButton(const char* objectName, QWidget* parent) {
  auto* button = new QPushButton(parent);
  button->setObjectName(objectName);
  return button;
}

void updateViewSetButtonText(QPushButton* button, const QString& text) {
  button->setText(text);
  button->setAccessibleName(text);
}

// The accessible name follows the text, so that a screen reader reads what is shown after each
// change of state or language.
void updateViewSetLabelText(QLabel* label, const QString& text) {
  label->setText(text);
  label->setAccessibleName(text);
}

// Decides whether render() may skip its work. A field that render() reads but this leaves out
// would keep its old look on screen when it alone changes, so a new field belongs here as well.
bool sameUpdateControls(const UpdateControlsPresentation& a, const UpdateControlsPresentation& b) {
  return a.shown == b.shown && a.skippedSectionShown == b.skippedSectionShown &&
         a.readySectionShown == b.readySectionShown && a.installEnabled == b.installEnabled &&
         a.busyKey == b.busyKey && a.progressKey == b.progressKey && a.statusKey == b.statusKey &&
         a.statusIsFailure == b.statusIsFailure && a.retryShown == b.retryShown && a.checkShown == b.checkShown &&
         a.checkEnabled == b.checkEnabled;
}

// The same gate for the titlebar button: what is not compared here cannot by itself cause a
// redraw.
bool sameUpdateReadyButton(const UpdateReadyButtonPresentation& a, const UpdateReadyButtonPresentation& b) {
  return a.shown == b.shown && a.enabled == b.enabled && a.hintKey == b.hintKey && a.explainsWait == b.explainsWait;
}

}  // namespace

// ---- UpdateControls ---------------------------------------------------------

UpdateControls::UpdateControls(std::shared_ptr<UpdateOffering> offering, const AppStrings& strings, QWidget* parent)
    : QWidget(parent), offering_(std::move(offering)), strings_(strings) {
  // The constructor builds each section once, without texts. Wording, colours and visibility come
  // from render(), which only shows, hides and refills these widgets.
  setObjectName("updates.controls");
  auto* stack = new QVBoxLayout(this);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(8);

  skippedSection_ = new QWidget(this);
  auto* skipped = new QVBoxLayout(skippedSection_);
  skipped->setContentsMargins(0, 0, 0, 0);
  skipped->setSpacing(8);
  skippedHeading_ = updateViewLabel("updates.skipped-heading", skippedSection_);
  // Taken from the label's own font and made bold; the ready heading below uses the same copy, so
  // both headings match.
  QFont headline = skippedHeading_->font();
  headline.setBold(true);
  skippedHeading_->setFont(headline);
  skippedExplanation_ = updateViewLabel("updates.skipped-explanation", skippedSection_);
  skippedExplanation_->setFont(AppPalette::captionFont());
  installSkipped_ = updateViewButton("updates.install-skipped", skippedSection_);
  QObject::connect(installSkipped_, &QAbstractButton::clicked, this, [this] {
    offering_->installReadyUpdate();
  });
  skipped->addWidget(skippedHeading_);
  skipped->addWidget(skippedExplanation_);
  skipped->addWidget(installSkipped_, 0, Qt::AlignLeading);
  stack->addWidget(skippedSection_);

  readySection_ = new QWidget(this);
  auto* ready = new QVBoxLayout(readySection_);
  ready->setContentsMargins(0, 0, 0, 0);
  ready->setSpacing(8);
  readyHeading_ = updateViewLabel("updates.ready-heading", readySection_);
  readyHeading_->setFont(headline);
  readyActions_ = new QWidget(readySection_);
  readyActionsLayout_ = new QBoxLayout(QBoxLayout::LeftToRight, readyActions_);
  readyActionsLayout_->setContentsMargins(0, 0, 0, 0);
  restart_ = updateViewButton("updates.restart", readyActions_);
  QObject::connect(restart_, &QAbstractButton::clicked, this, [this] {
    (void)offering_->restartToUpdate();
  });
  skip_ = updateViewButton("updates.skip", readyActions_);
  QObject::connect(skip_, &QAbstractButton::clicked, this, [this] {
    offering_->skipReadyVersion();
  });
  readyActionsLayout_->addWidget(restart_);
  readyActionsLayout_->addWidget(skip_);
  readyActionsLayout_->addStretch(1);
  ready->addWidget(readyHeading_);
  ready->addWidget(readyActions_);
  stack->addWidget(readySection_);

  busyHint_ = updateViewLabel("updates.busy", this);
  busyHint_->setFont(AppPalette::captionFont());
  stack->addWidget(busyHint_);

  progress_ = new QWidget(this);
  auto* progressRow = new QHBoxLayout(progress_);
  progressRow->setContentsMargins(0, 0, 0, 0);
  progressBar_ = new QProgressBar(progress_);
  progressBar_->setObjectName("updates.progress");
  // An empty range makes Qt draw a moving busy bar instead of a percentage, since the presentation
  // carries no amount.
  progressBar_->setRange(0, 0);
  progressBar_->setTextVisible(false);
  progressBar_->setMaximumWidth(120);
  progressLabel_ = updateViewLabel("updates.progress-label", progress_);
  // The bar is capped at 120 pixels and has no stretch, so the label takes the rest of the row and
  // wraps there.
  progressRow->addWidget(progressBar_);
  progressRow->addWidget(progressLabel_, 1);
  stack->addWidget(progress_);

  statusText_ = updateViewLabel("updates.status", this);
  stack->addWidget(statusText_);
  retry_ = updateViewButton("updates.retry", this);
  QObject::connect(retry_, &QAbstractButton::clicked, this, [this] { performPrimaryAction(); });
  stack->addWidget(retry_, 0, Qt::AlignLeading);
  check_ = updateViewButton("updates.check", this);
  QObject::connect(check_, &QAbstractButton::clicked, this, [this] {
    offering_->checkForUpdatesManually();
  });
  stack->addWidget(check_, 0, Qt::AlignLeading);

  // The guarded pointer turns a late call into nothing if the widget is gone by then.
  observer_ = offering_->addObserver([self = QPointer<UpdateControls>(this)] {
    if (self) self->render();
  });
  // Comes last, because render() uses nearly all the widgets made above.
  render();
}

// Gives up the observer first, so that the offering does not call render() on a widget being taken
// apart.
UpdateControls::~UpdateControls() { observer_.reset(); }

void UpdateControls::setStrings(const AppStrings& strings) {
  strings_ = strings;
  // The stored presentation holds string keys, not texts. In a new language it would compare equal
  // and the old words would stay, so it is forgotten to force a full pass.
  rendered_.reset();
  render();
}

void UpdateControls::performPrimaryAction() {
  performUpdatePrimaryAction(*offering_);
}

void UpdateControls::watchBusyReason() {
  // The watch fires once; the next render arms the next one. It is left
  // before rendering, since rendering replaces the handle that called it.
  busyWatch_ = offering_->watchBusyReason([self = QPointer<UpdateControls>(this)] {
    QTimer::singleShot(0, self.data(), [self] {
      if (self) self->busyReasonChanged();
    });
  });
}

void UpdateControls::busyReasonChanged() {
  // Off screen (the settings closed), the next showing renders instead: the
  // launch's record operations change the reason many times a second.
  if (!isVisible()) {
    busyReasonStale_ = true;
    return;
  }
  render();
}

void UpdateControls::showEvent(QShowEvent* event) {
  // Makes up for a change noted while the widget was off screen. Several such changes cost one
  // render, because only a flag was kept.
  if (busyReasonStale_) render();
  QWidget::showEvent(event);
}

void UpdateControls::render() {
  // Cleared before setVisible(), which can deliver a show event at once; showEvent() would
  // otherwise find the flag still set and render a second time inside this pass.
  busyReasonStale_ = false;
  const UpdateControlsPresentation p = presentUpdateControls(*offering_);
  setVisible(p.shown);
  // While the presentation hides the section no new watch is armed; the offering's observer is
  // what brings it back. The widgets keep their last contents, which still match rendered_.
  if (!p.shown) return;
  watchBusyReason();
  // The colour is compared along with the presentation, so a pass after a palette change recolours
  // the labels even if the update's state is the same.
  const QColor secondary = updateViewSecondary(*this);
  // The busy watch fires on every change of what the reason reads, which a
  // launch over a big library makes often; most passes find nothing new.
  if (rendered_ && sameUpdateControls(rendered_->presentation, p) && rendered_->secondary == secondary) return;
  rendered_ = Rendered{p, secondary};

  skippedSection_->setVisible(p.skippedSectionShown);
  readySection_->setVisible(p.readySectionShown);
  updateViewSetLabelText(skippedHeading_, qtText(strings_, StringKey::updateSkipped));
  updateViewSetLabelText(skippedExplanation_, qtText(strings_, StringKey::updateSkippedExplanation));
  updateViewSetColor(skippedExplanation_, secondary);
  updateViewSetButtonText(installSkipped_, qtText(strings_, StringKey::updateInstallSkipped));
  installSkipped_->setEnabled(p.installEnabled);
  updateViewSetLabelText(readyHeading_, qtText(strings_, StringKey::updateReady));
  updateViewSetButtonText(restart_, qtText(strings_, StringKey::updateRestart));
  restart_->setEnabled(p.installEnabled);
  updateViewSetButtonText(skip_, qtText(strings_, StringKey::updateSkip));
  // Must follow the button texts: the choice between row and column depends on their size hints,
  // which change with the language.
  arrangeReadyActions();

  // Without a key the label is only hidden and keeps its old text; the next key replaces that
  // before it can be seen. The progress and status parts work the same way.
  busyHint_->setVisible(p.busyKey.has_value());
  if (p.busyKey) {
    updateViewSetLabelText(busyHint_, qtText(strings_, *p.busyKey));
    updateViewSetColor(busyHint_, secondary);
  }

  progress_->setVisible(p.progressKey.has_value());
  if (p.progressKey) {
    const QString text = qtText(strings_, *p.progressKey);
    updateViewSetLabelText(progressLabel_, text);
    progressBar_->setAccessibleName(text);
  }
  statusText_->setVisible(p.statusKey.has_value());
  if (p.statusKey) {
    updateViewSetLabelText(statusText_, qtText(strings_, *p.statusKey));
    // A failure is drawn in a fixed red, other statuses in the palette's secondary colour.
    updateViewSetColor(statusText_, p.statusIsFailure ? QColor(0xd7, 0x00, 0x15) : secondary);
  }
  retry_->setVisible(p.retryShown);
  updateViewSetButtonText(retry_, qtText(strings_, StringKey::modelInstallationRetry));
  check_->setVisible(p.checkShown);
  updateViewSetButtonText(check_, qtText(strings_, StringKey::updateCheck));
  check_->setEnabled(p.checkEnabled);
}

void UpdateControls::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  arrangeReadyActions();
}

// Runs after each resize and each full render. The spacing it reads is the one set by the previous
// call, 6 in a row and 8 in a column, so the two directions switch at slightly different widths.
// With hints of 120 and 90 a row holds down to 216 pixels, but a column turns back into a row only
// at 218.
void UpdateControls::arrangeReadyActions() {
  // A row while both buttons fit side by side, else a column.
  const int rowWidth = restart_->sizeHint().width() + skip_->sizeHint().width() + readyActionsLayout_->spacing();
  // A widget that has no width yet counts as wide enough and starts as a row.
  const bool fits = width() <= 0 || rowWidth <= width();
  readyActionsLayout_->setDirection(fits ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
  readyActionsLayout_->setSpacing(fits ? 6 : 8);
}

// ---- UpdateReadyButton ------------------------------------------------------

UpdateReadyButton::UpdateReadyButton(std::shared_ptr<UpdateOffering> offering, const AppStrings& strings,
                                     bool reduceMotion, QWidget* parent)
    : QAbstractButton(parent), offering_(std::move(offering)), strings_(strings), reduceMotion_(reduceMotion) {
  setObjectName("updates.indicator");
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_Hover);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  new MainWindowTitlebarControlMarker(this, MainWindowTitlebarControlShape::circle);
  hoverAnimation_ = new QVariantAnimation(this);
  hoverAnimation_->setDuration(140);
  hoverAnimation_->setEasingCurve(QEasingCurve::OutCubic);
  QObject::connect(hoverAnimation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    hoverAmount_ = value.toDouble();
    update();
  });
  // This class's own clicked() hides the signal of that name, so the signal is named through
  // QAbstractButton and the lambda calls the method rather than emitting again.
  QObject::connect(this, &QAbstractButton::clicked, this, [this] { clicked(); });
  observer_ = offering_->addObserver([self = QPointer<UpdateReadyButton>(this)] {
    if (self) self->render();
  });
  render();
}

UpdateReadyButton::~UpdateReadyButton() {
  observer_.reset();
  // The popover is a child of the window, not of the button, so it would outlive the button if it
  // were not deleted here.
  if (popover_) delete popover_.data();
}

QSize UpdateReadyButton::sizeHint() const { return {32, 32}; }

QWidget* UpdateReadyButton::busyHintPopover() const { return popover_ && popover_->isVisible() ? popover_.data() : nullptr; }

void UpdateReadyButton::setStrings(const AppStrings& strings) {
  strings_ = strings;
  // As in UpdateControls, equal keys would hide a change of language.
  rendered_.reset();
  render();
}

// Asks the offering anew rather than reading rendered_, so the popover opens with the reason of
// that moment.
QString UpdateReadyButton::hintText() const {
  return qtText(strings_, presentUpdateReadyButton(*offering_).hintKey);
}

// Delivery goes through a zero timer for the same reason as in UpdateControls: rendering assigns
// busyWatch_, which must not happen inside the callback that handle belongs to.
void UpdateReadyButton::watchBusyReason() {
  busyWatch_ = offering_->watchBusyReason([self = QPointer<UpdateReadyButton>(this)] {
    QTimer::singleShot(0, self.data(), [self] {
      if (self) self->busyReasonChanged();
    });
  });
}

void UpdateReadyButton::busyReasonChanged() {
  // Hidden while no update is ready: the offering's change that shows the
  // button renders it, and a showing for any other cause renders here.
  if (!isVisible()) {
    busyReasonStale_ = true;
    return;
  }
  render();
}

void UpdateReadyButton::showEvent(QShowEvent* event) {
  if (busyReasonStale_) render();
  QAbstractButton::showEvent(event);
}

void UpdateReadyButton::render() {
  busyReasonStale_ = false;
  const UpdateReadyButtonPresentation p = presentUpdateReadyButton(*offering_);
  setVisible(p.shown);
  // The test is whether an update is offered, not whether the button is shown, so a button hidden
  // for another reason still keeps its watch armed.
  if (!offering_->isOffered()) return;
  watchBusyReason();
  // As in the settings' section: a pass that finds nothing new changes nothing.
  if (rendered_ && sameUpdateReadyButton(*rendered_, p)) return;
  rendered_ = p;
  setEnabled(p.enabled);
  const QString hint = qtText(strings_, p.hintKey);
  setToolTip(hint);
  // The name stays the install hint in every state, while the description and the tooltip carry
  // the hint that changes.
  setAccessibleName(qtText(strings_, StringKey::updateReadyInstallHint));
  setAccessibleDescription(hint);
  // An open popover follows the state: it closes once there is no wait to explain, and otherwise
  // its text is replaced in place. A popover that was never opened needs neither.
  if (!p.shown || !p.explainsWait) {
    hideBusyHint();
  } else if (QLabel* text = popover_ ? popover_->findChild<QLabel*>("updates.busy-hint") : nullptr) {
    updateViewSetLabelText(text, hint);
  }
  update();
}

void UpdateReadyButton::clicked() {
  (void)offering_->restartToUpdate();
  // A click while processing explains why nothing happens.
  if (presentUpdateReadyButton(*offering_).explainsWait) {
    // The button needs the focus before the popover opens, because losing it is what closes the
    // popover in focusOutEvent().
    setFocus(Qt::MouseFocusReason);
    showBusyHint();
  }
}

// Builds the popover on first use and keeps it hidden between uses. Direction, text and size are
// set at each showing, since any of them may have changed meanwhile.
void UpdateReadyButton::showBusyHint() {
  if (!popover_) {
    auto* popover = new QWidget(window(), Qt::Popup);
    popover->setObjectName("updates.busy-hint-popover");
    auto* layout = new QVBoxLayout(popover);
    layout->setContentsMargins(12, 12, 12, 12);
    auto* text = updateViewLabel("updates.busy-hint", popover);
    text->setFont(AppPalette::captionFont());
    text->setMaximumWidth(280);
    text->setAlignment(Qt::AlignLeading | Qt::AlignTop);
    layout->addWidget(text);
    popover->installEventFilter(this);
    popover_ = popover;
  }
  popover_->setLayoutDirection(layoutDirection());
  updateViewSetLabelText(popover_->findChild<QLabel*>("updates.busy-hint"), hintText());
  // Must come before the position is worked out, which uses the new width. For a button 32 wide
  // and a popover 200 wide, x is 16 - 100 = -84, which centres the popover under the button.
  popover_->adjustSize();
  const QPoint below = mapToGlobal(QPoint(width() / 2 - popover_->width() / 2, height()));
  popover_->move(below);
  popover_->show();
}

void UpdateReadyButton::hideBusyHint() {
  // The check also ends a circle: hiding the popover clears the button's focus, which leads back
  // here through focusOutEvent(), and by then the popover is no longer visible.
  if (popover_ && popover_->isVisible()) popover_->hide();
}

bool UpdateReadyButton::eventFilter(QObject* watched, QEvent* event) {
  // Dismissing the popover takes the focus from the button.
  if (watched == popover_.data() && event->type() == QEvent::Hide) clearFocus();
  return QAbstractButton::eventFilter(watched, event);
}

void UpdateReadyButton::focusOutEvent(QFocusEvent* event) {
  QAbstractButton::focusOutEvent(event);
  // The popover takes the keyboard while shown; any other loss of focus ends it.
  if (event->reason() != Qt::PopupFocusReason) hideBusyHint();
}

// Moves hoverAmount_ between 0 and 1, which paintEvent() turns into a shade. With reduced motion
// it jumps to the end value and the animation is never started.
void UpdateReadyButton::animateHover(bool hovered) {
  isHovered_ = hovered;
  const double target = hovered ? 1.0 : 0.0;
  if (reduceMotion_) {
    hoverAmount_ = target;
    update();
    return;
  }
  hoverAnimation_->stop();
  // Starting from the present amount avoids a jump when the pointer leaves midway: at 0.6 the fade
  // runs from 0.6 to 0.
  hoverAnimation_->setStartValue(hoverAmount_);
  hoverAnimation_->setEndValue(target);
  hoverAnimation_->start();
}

void UpdateReadyButton::enterEvent(QEnterEvent* event) {
  QAbstractButton::enterEvent(event);
  animateHover(true);
}

void UpdateReadyButton::leaveEvent(QEvent* event) {
  QAbstractButton::leaveEvent(event);
  animateHover(false);
}

void UpdateReadyButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // The half-pixel inset keeps the smoothed edge inside the widget: 32 pixels give a circle 31
  // across.
  const QRectF circle = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  QColor fill(0xff, 0x95, 0x00);
  if (isEnabled()) {
    // Darker while pressed, a little while hovered.
    const double lowered = isDown() ? 0.1 : 0.05 * hoverAmount_;
    // Only the HSV brightness is lowered, so the hue stays. The orange starts at 1.0, reaches 0.95
    // when fully hovered and 0.9 when pressed; pressing replaces the hover amount and does not add
    // to it.
    fill = QColor::fromHsvF(fill.hsvHueF(), fill.hsvSaturationF(), std::max(0.0, fill.valueF() - lowered));
  } else {
    fill.setAlphaF(0.45f);
  }
  painter.setPen(Qt::NoPen);
  painter.setBrush(fill);
  painter.drawEllipse(circle);
  const QIcon symbol = symbolIcon("arrow.down.to.line", Qt::black);
  const QRect symbolRect(width() / 2 - 8, height() / 2 - 8, 16, 16);
  symbol.paint(&painter, symbolRect);
}

// ---- UpdatePromptDriver -----------------------------------------------------

UpdatePromptDriver::UpdatePromptDriver(QWidget* parentWindow) : parentWindow_(parentWindow) {}

UpdatePromptDriver::~UpdatePromptDriver() {
  // Destroying an open dialog still answers it: its destroyed handler replies with dismiss.
  if (dialog_) delete dialog_.data();
}

// Shows one question without blocking; the reply arrives later, from a button or from the dialog's
// end. An open dialog is deleted first, so the earlier question is answered with dismiss before
// the new one appears.
void UpdatePromptDriver::present(const QString& text, bool offersSkip, UpdateReply reply) {
  if (dialog_) delete dialog_.data();
  auto* box = new QMessageBox(QMessageBox::Information, QStringLiteral("Korvello"), text, QMessageBox::NoButton,
                              parentWindow_.data());
  box->setObjectName("updates.prompt");
  // Closing must destroy the box, because the destroyed signal below is the fallback that answers
  // when no button did.
  box->setAttribute(Qt::WA_DeleteOnClose);
  QPushButton* install = box->addButton(QStringLiteral("Install"), QMessageBox::AcceptRole);
  install->setObjectName("updates.prompt.install");
  QPushButton* skip = nullptr;
  if (offersSkip) {
    skip = box->addButton(QStringLiteral("Skip This Version"), QMessageBox::DestructiveRole);
    skip->setObjectName("updates.prompt.skip");
  }
  QPushButton* later = box->addButton(QStringLiteral("Later"), QMessageBox::RejectRole);
  later->setObjectName("updates.prompt.later");
  box->setDefaultButton(install);
  box->setEscapeButton(later);
  for (QAbstractButton* button : box->buttons()) button->setAccessibleName(button->text());
  // Exactly one answer: the button pressed, or Later when the dialog closes
  // any other way.
  auto answered = std::make_shared<bool>(false);
  // This function is copied into both connections, so the flag sits behind a shared pointer: after
  // Install, the destroyed handler finds it set and adds no second answer. It is set before the
  // reply runs, which also covers a reply that itself deletes the dialog.
  auto answer = [reply = std::move(reply), answered](UpdateChoice choice) {
    if (*answered) return;
    *answered = true;
    if (reply) reply(choice);
  };
  QObject::connect(box, &QMessageBox::buttonClicked, box, [answer, install, skip](QAbstractButton* button) {
    if (button == install) {
      answer(UpdateChoice::install);
    } else if (skip != nullptr && button == skip) {
      answer(UpdateChoice::skip);
    } else {
      answer(UpdateChoice::dismiss);
    }
  });
  // Connected without a context object, so nothing but the box's own end governs this handler.
  QObject::connect(box, &QObject::destroyed, [answer] { answer(UpdateChoice::dismiss); });
  dialog_ = box;
  box->open();
}

// Falls back to the plain version string when there is no display version: an empty one with "120"
// gives "Korvello 120". Any stage but notDownloaded reads as ready to install, and skipping is
// offered until the stage is installing.
void UpdatePromptDriver::showUpdateFound(const UpdateItem& item, UpdateStage stage, UpdateReply reply) {
  const QString version = qtText(item.displayVersionString.empty() ? item.versionString : item.displayVersionString);
  const QString text = stage == UpdateStage::notDownloaded
                           ? QStringLiteral("Korvello %1 is available.").arg(version)
                           : QStringLiteral("Korvello %1 is ready to install.").arg(version);
  present(text, stage != UpdateStage::installing, std::move(reply));
}

// Offers no skip, so the reply is either install or dismiss.
void UpdatePromptDriver::showReadyToInstallAndRelaunch(UpdateReply reply) {
  present(QStringLiteral("The update is ready. Install it and restart Korvello?"), false, std::move(reply));
}

void UpdatePromptDriver::showUserInitiatedUpdateCheck(std::function<void()>) {}

void UpdatePromptDriver::showUpdateNotFound(const UpdaterError&, std::function<void()> acknowledgement) {
  if (dialog_) delete dialog_.data();
  auto* box = new QMessageBox(QMessageBox::Information, QStringLiteral("Korvello"),
                              QStringLiteral("Korvello is up to date."), QMessageBox::Ok, parentWindow_.data());
  box->setObjectName("updates.prompt");
  box->setAttribute(Qt::WA_DeleteOnClose);
  // Tied to the destruction rather than to the OK button, so every way of closing acknowledges,
  // including replacement by a later prompt.
  QObject::connect(box, &QObject::destroyed, [acknowledgement = std::move(acknowledgement)] {
    if (acknowledgement) acknowledgement();
  });
  dialog_ = box;
  box->open();
}

}  // namespace korvello
