#include "ui/sidebar_split.h"

#include <QEvent>
#include <QMouseEvent>
#include <QSplitter>
#include <QWidget>

#include "domain/settings/app_settings.h"

namespace korvello {

double sidebarDividerPosition(bool rightToLeft, double boundsWidth, double dividerThickness, double width) {
  return rightToLeft ? boundsWidth - dividerThickness - width : width;
}

SidebarSplit::SidebarSplit(QSplitter* splitter, QWidget* sidebar, AppSettings& settings)
    : QObject(splitter), splitter_(splitter), sidebar_(sidebar), settings_(settings) {
  setObjectName("sidebar-split");
  sidebar_->setMinimumWidth(kMinimumWidth);
  sidebar_->setMaximumWidth(kMaximumWidth);
  splitter_->handle(1)->installEventFilter(this);
  splitter_->installEventFilter(this);
  sidebar_->installEventFilter(this);
  // Only a move of the handle by the user emits this; `setSizes` does not.
  QObject::connect(splitter_, &QSplitter::splitterMoved, this, [this] {
    if (dragging_) moved_ = true;
  });
}

void SidebarSplit::restoreWidth() {
  std::optional<double> remembered = settings_.historySidebarWidth();
  if (!remembered || !sidebar_->isVisible() || splitter_->width() <= 0) return;
  int width = static_cast<int>(*remembered);
  QList<int> sizes = splitter_->sizes();
  if (sizes.size() != 2) return;
  int total = sizes[0] + sizes[1];
  // Qt mirrors the split for right-to-left itself: the sizes stay in widget order.
  splitter_->setSizes({width, std::max(total - width, 0)});
}

bool SidebarSplit::eventFilter(QObject* watched, QEvent* event) {
  if (watched == splitter_->handle(1)) {
    if (event->type() == QEvent::MouseButtonPress && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
      dragging_ = true;
      moved_ = false;
    } else if (event->type() == QEvent::MouseButtonRelease && dragging_) {
      dragging_ = false;
      // A collapsed pane keeps the remembered width. Its widget keeps its
      // minimum width: only the split's own sizes say it is shut.
      QList<int> sizes = splitter_->sizes();
      int index = splitter_->indexOf(sidebar_);
      int width = index >= 0 && index < sizes.size() ? sizes[index] : 0;
      if (moved_ && sidebar_->isVisible() && width > 0) settings_.setHistorySidebarWidth(width);
      moved_ = false;
    }
  } else if (watched == sidebar_) {
    if (event->type() == QEvent::Hide) restorePending_ = true;
  }
  // The sidebar appearing (first display, shown again) restores the width
  // once the split has a size to share.
  if (restorePending_ && (event->type() == QEvent::Show || event->type() == QEvent::Resize) &&
      sidebar_->isVisible() && splitter_->width() > 0) {
    restorePending_ = false;
    restoreWidth();
  }
  return false;
}

}  // namespace korvello
