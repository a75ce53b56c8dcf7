/*
 * Shows start-up as one of two panes, progress or failure, both built once in the constructor and
 * switched by render(). The model's observer calls render() on every change, so the view keeps no
 * copy of the start-up state. Retry runs the given callback or else asks the model to prepare
 * again, and the panes switch only when the model reports the change. Recovery tries to open the
 * instructions and falls back to showing their path.
 */
#include "ui/startup_view.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/icons.h"
#include "ui/qt_text.h"

namespace korvello {

namespace {

// Until the theme's palette exists: the desktop's accent and a fixed error red.
const QColor kErrorColor(0xC6, 0x28, 0x28);

QFont titleFont(const QFont& base) {
  QFont font = base;
  font.setPointSize(18);
  font.setWeight(QFont::Medium);
  return font;
}


}  // namespace

StartupView::StartupView(StartupViewModel& startup, const AppStrings& strings, std::function<void()> retry,
                         RecoveryDocument recovery, QWidget* parent)
    : QWidget(parent),
      startup_(startup),
      strings_(strings),
      retry_(std::move(retry)),
      recovery_(std::move(recovery)) {
  setObjectName("startup");
  setAutoFillBackground(true);
  setBackgroundRole(QPalette::Window);
  setMinimumSize(440, 200);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(24, 24, 24, 24);
  layout->setSpacing(16);
  layout->setAlignment(Qt::AlignLeading | Qt::AlignTop);

  // Preparing: an indeterminate progress indicator with its label.
  preparing_ = new QWidget(this);
  preparing_->setObjectName("startup.preparing");
  auto* preparingLayout = new QVBoxLayout(preparing_);
  preparingLayout->setContentsMargins(0, 0, 0, 0);
  preparingLayout->setSpacing(12);
  auto* preparingText = new QLabel(qtText(strings_.text(StringKey::startupPreparing)), preparing_);
  preparingText->setFont(titleFont(font()));
  preparingText->setWordWrap(true);
  auto* progress = new QProgressBar(preparing_);
  // An equal minimum and maximum of 0 makes Qt draw a busy bar, since start-up reports no
  // measurable progress here.
  progress->setRange(0, 0);
  progress->setTextVisible(false);
  // The bar shows no text, so assistive tools get its meaning from the label.
  progress->setAccessibleName(preparingText->text());
  preparingLayout->addWidget(preparingText);
  preparingLayout->addWidget(progress);
  preparing_->setAccessibleName(preparingText->text());
  layout->addWidget(preparing_);

  // Failed: the symbol and text, then the two buttons.
  failure_ = new QWidget(this);
  auto* failureLayout = new QVBoxLayout(failure_);
  failureLayout->setContentsMargins(0, 0, 0, 0);
  failureLayout->setSpacing(16);

  auto* label = new QWidget(failure_);
  // render() looks this row up by its object name to set the accessible name, so the two strings
  // must stay equal.
  label->setObjectName("startup.failure");
  auto* labelLayout = new QHBoxLayout(label);
  labelLayout->setContentsMargins(0, 0, 0, 0);
  labelLayout->setSpacing(8);
  auto* symbol = new QLabel(label);
  symbol->setPixmap(warningTriangleIcon(kErrorColor).pixmap(24, 24));
  failureText_ = new QLabel(label);
  failureText_->setObjectName("startup.failure.text");
  failureText_->setFont(titleFont(font()));
  failureText_->setWordWrap(true);
  // Changing one role in a copy of the palette keeps the label's other colours.
  QPalette errorPalette = failureText_->palette();
  errorPalette.setColor(QPalette::WindowText, kErrorColor);
  failureText_->setPalette(errorPalette);
  labelLayout->addWidget(symbol, 0, Qt::AlignTop);
  labelLayout->addWidget(failureText_, 1);
  failureLayout->addWidget(label);

  auto* buttons = new QHBoxLayout();
  buttons->setSpacing(8);
  retryButton_ = new QPushButton(qtText(strings_.text(StringKey::modelInstallationRetry)), failure_);
  retryButton_->setObjectName("startup.retry");
  retryButton_->setDefault(true);
  recoveryButton_ = new QPushButton(qtText(strings_.text(StringKey::startupRecovery)), failure_);
  recoveryButton_->setObjectName("startup.recovery");
  buttons->addWidget(retryButton_, 0, Qt::AlignVCenter);
  buttons->addWidget(recoveryButton_, 0, Qt::AlignVCenter);
  buttons->addStretch(1);
  failureLayout->addLayout(buttons);
  recoveryLocation_ = new QLabel(failure_);
  recoveryLocation_->setObjectName("startup.recovery.location");
  recoveryLocation_->setWordWrap(true);
  // Keeps characters in the path from being read as markup.
  recoveryLocation_->setTextFormat(Qt::PlainText);
  recoveryLocation_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  // Hidden explicitly, so it stays hidden when failure_ is shown; only onRecovery() reveals it.
  recoveryLocation_->hide();
  failureLayout->addWidget(recoveryLocation_);
  layout->addWidget(failure_);
  layout->addStretch(1);

  connect(retryButton_, &QPushButton::clicked, this, [this] { onRetry(); });
  connect(recoveryButton_, &QPushButton::clicked, this, [this] { onRecovery(); });

  // Outside a dialog a default button does not take Return by itself.
  auto* returnKey = new QAction(this);
  // Return and the keypad's Enter are separate keys in Qt, so both are listed.
  returnKey->setShortcuts({QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)});
  // Limits the shortcut to keyboard focus in this view or its children, leaving Return alone
  // elsewhere in the window.
  returnKey->setShortcutContext(Qt::WidgetWithChildrenShortcut);
  connect(returnKey, &QAction::triggered, this, [this] {
    // Does nothing while the progress pane is up. Going through click() gives the key the same
    // path as the mouse, ending in onRetry().
    if (failure_->isVisible()) retryButton_->click();
  });
  addAction(returnKey);

  // Registered after the widgets exist, because render() writes to them. Observers hear only of
  // changes, so the state at construction needs the direct call that follows.
  observer_ = startup_.addObserver([this](StartupViewModel::Change) { render(); });
  render();
}

// Ends the observation before the QWidget base deletes the child widgets that render() uses.
StartupView::~StartupView() { observer_.reset(); }

// The width is fixed at 580 and the height never falls below 200: a layout height of 150 gives
// 200, while 320 stays 320.
QSize StartupView::sizeHint() const { return QSize(580, std::max(200, QWidget::sizeHint().height())); }

// Picks the pane and, on failure, rebuilds the message from the model. A full disk takes
// precedence over a writer failure, and the general text is the last resort; a known holder adds a
// line to whichever was chosen. recoveryLocation_ is not touched, so a path once shown remains for
// a later failure.
void StartupView::render() {
  const bool failed = startup_.failed();
  preparing_->setVisible(!failed);
  failure_->setVisible(failed);
  if (failed) {
    std::string text = startup_.diskFullFailure() ? strings_.diskFull(DiskFullOutcome::libraryNotOpened)
                       : strings_.text(startup_.writerFailure() ? StringKey::startupWriterFailure
                                                                : StringKey::startupFailure);
    // A copy that holds the library without answering a second launch: what
    // it is, and how to end it.
    if (std::optional<StartupViewModel::WriterHolder> holder = startup_.writerHolder()) {
      text += "\n" + strings_.formatted(StringKey::startupWriterHolderFormat, {holder->pid, holder->program});
    }
    failureText_->setText(qtText(text));
    // The row carries the whole message for assistive tools, so it must be updated together with
    // the visible text.
    failure_->findChild<QWidget*>("startup.failure")->setAccessibleName(failureText_->text());
  }
}

// One stateless instance is made on first use and shared by all callers. Its constant false sends
// onRecovery() to the path display.
std::shared_ptr<DocumentOpening> DocumentOpening::none() {
  class None final : public DocumentOpening {
  public:
    bool openDocument(const std::string&) override { return false; }
  };
  static const std::shared_ptr<DocumentOpening> none = std::make_shared<None>();
  return none;
}

void StartupView::onRecovery() {
  // Installed without the instructions: the button does nothing.
  if (recovery_.path.empty()) return;
  // Each press tries again; the path appears only after a failed attempt.
  if (recovery_.opening->openDocument(recovery_.path)) return;
  recoveryLocation_->setText(qtText(strings_.text(StringKey::startupRecoveryLocation) + "\n" + recovery_.path));
  recoveryLocation_->show();
}

// A given callback replaces prepare() entirely, so one press never starts both. An empty
// std::function tests false and falls through to the model.
void StartupView::onRetry() {
  if (retry_) {
    retry_();
    return;
  }
  startup_.prepare();
}

}  // namespace korvello
