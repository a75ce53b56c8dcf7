/*
 * Switches one stacked widget between the start-up view, an empty page and the main content. The
 * constructor and each root change call update(), which picks the page from the model's state;
 * once content_ is set, later calls change nothing. Showing the window calls prepare(), but only
 * while the start-up view is the current page.
 */
#include "ui/main_window.h"

#include <QStackedWidget>

#include "ui/startup_view.h"

namespace korvello {

MainWindow::MainWindow(StartupViewModel& startup, bool showsStartup, const AppStrings& strings,
                       RecoveryDocument recovery, QWidget* parent)
    : QMainWindow(parent),
      startup_(startup),
      showsStartup_(showsStartup),
      strings_(strings),
      recovery_(std::move(recovery)) {
  setObjectName(kWindowGroupIdentifier);
  setWindowTitle("Korvello");
  stack_ = new QStackedWidget(this);
  setCentralWidget(stack_);
  observer_ = startup_.addObserver([this](StartupViewModel::Change change) {
    if (change == StartupViewModel::Change::root) update();
  });
  // Picks the page before the first show, so showEvent finds it current. No factory can be set
  // yet: a root already published here gets the plain widget.
  update();
}

// Ends the callbacks, which capture this, before members and child widgets are destroyed.
MainWindow::~MainWindow() { observer_.reset(); }

void MainWindow::update() {
  if (startup_.hasPublishedRoot()) {
    if (content_) return;  // the root is never cleared
    if (startupView_) {
      // The removed view stays a child of the stack until the event loop deletes it, so its own
      // handlers can finish.
      stack_->removeWidget(startupView_);
      startupView_->deleteLater();
      startupView_ = nullptr;
    }
    // Its first appearance runs the root's ready handler.
    content_ = contentFactory_ ? contentFactory_(stack_) : new QWidget(stack_);
    if (content_->objectName().isEmpty()) content_->setObjectName("content");
    stack_->addWidget(content_);
    stack_->setCurrentWidget(content_);
    startup_.contentAppeared();
    return;
  }
  if (!showsStartup_) {
    if (!empty_) {
      empty_ = new QWidget(stack_);
      stack_->addWidget(empty_);
    }
    stack_->setCurrentWidget(empty_);
    return;
  }
  if (!startupView_) {
    startupView_ = new StartupView(startup_, strings_, {}, recovery_, stack_);
    startupView_->setLayoutDirection(korvello::isRightToLeft(strings_.language()) ? Qt::RightToLeft : Qt::LeftToRight);
    stack_->addWidget(startupView_);
  }
  stack_->setCurrentWidget(startupView_);
}

void MainWindow::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  // Each time the start-up view comes on screen (the first launch, a window
  // shown again after a failure), start-up prepares.
  if (startupView_ && stack_->currentWidget() == startupView_) startPreparation();
}

void MainWindow::startPreparation() { startup_.prepare(); }

}  // namespace korvello
