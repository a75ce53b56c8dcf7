#include "ui/plugin_access_view.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>

#include <algorithm>

#include "core/concurrency/main_actor.h"
#include "core/concurrency/task_handle.h"
#include "ui/app_palette.h"
#include "ui/icons.h"

namespace korvello {

namespace {

using Element = CodexPluginAccessPresentation::Element;

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

std::optional<std::string> distinctDetailText(const std::optional<std::string>& detail, const std::string& fallback,
                                              const std::string& excluding) {
  std::string taken = fallback;
  if (detail) {
    std::size_t begin = 0;
    std::size_t end = detail->size();
    while (begin < end && isBlank((*detail)[begin])) ++begin;
    while (end > begin && isBlank((*detail)[end - 1])) --end;
    if (end > begin) taken = detail->substr(begin, end - begin);
  }
  if (taken == excluding) return std::nullopt;
  return taken;
}

CodexPluginAccessView::CodexPluginAccessView(CodexPluginConnecting& connection, CodexPluginPlacement placement,
                                             const AppStrings& strings, QWidget* parent)
    : QWidget(parent), connection_(connection), placement_(placement), strings_(strings) {
  setObjectName("codex.plugin");
  const bool settings = placement_ == CodexPluginPlacement::settings;
  arrangement_ = new QBoxLayout(settings ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom, this);
  if (settings) {
    arrangement_->setContentsMargins(16, 12, 16, 12);
    arrangement_->setSpacing(16);
  } else {
    arrangement_->setContentsMargins(0, 0, 0, 0);
    arrangement_->setSpacing(8);
  }

  failure_ = new QLabel(this);
  failure_->setObjectName("codex.plugin.failure");
  failure_->setWordWrap(true);
  failure_->setFont(AppPalette::captionFont());
  QPalette failurePalette = failure_->palette();
  failurePalette.setColor(QPalette::WindowText, AppPalette(AppAppearance::light).error());
  failure_->setPalette(failurePalette);

  auto* title = new QLabel(this);
  title->setObjectName("codex.plugin.title");
  QFont semibold = title->font();
  semibold.setWeight(QFont::DemiBold);
  title->setFont(semibold);
  if (settings) {
    identity_ = new QWidget(this);
    auto* identityRow = new QHBoxLayout(identity_);
    identityRow->setContentsMargins(0, 0, 0, 0);
    identityRow->setSpacing(12);
    auto* icon = new QLabel(identity_);
    icon->setObjectName("codex.plugin.icon");
    icon->setPixmap(applicationIcon().pixmap(36, 36));
    icon->setFixedSize(36, 36);
    identityRow->addWidget(icon);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    title->setParent(identity_);
    texts->addWidget(title);
    failure_->setParent(identity_);
    texts->addWidget(failure_);
    identityRow->addLayout(texts, 1);
    arrangement_->addWidget(identity_, 1);
  } else {
    // On the first screen nothing else says what Connect connects.
    title->setAlignment(Qt::AlignHCenter);
    arrangement_->addWidget(title);
    offer_ = new QLabel(this);
    offer_->setObjectName("codex.plugin.offer");
    offer_->setWordWrap(true);
    offer_->setFont(AppPalette::captionFont());
    offer_->setAlignment(Qt::AlignHCenter);
    arrangement_->addWidget(offer_);
    // The wrapped lines take the whole width: a layout alignment would
    // narrow them to their size hint after their height was measured at
    // the full width, and cut the text off at both ends.
    failure_->setAlignment(Qt::AlignHCenter);
    arrangement_->addWidget(failure_);
  }

  actionRow_ = new QWidget(this);
  auto* actions = new QHBoxLayout(actionRow_);
  actions->setContentsMargins(0, 0, 0, 0);
  actions->setSpacing(12);
  connect_ = new QPushButton(actionRow_);
  connect_->setObjectName("codex.plugin.connect");
  progress_ = new QPushButton(actionRow_);
  progress_->setObjectName("codex.plugin.progress");
  progress_->setEnabled(false);
  cancel_ = new QPushButton(actionRow_);
  cancel_->setObjectName("codex.plugin.cancel");
  cancel_->setFlat(true);
  connected_ = new QLabel(actionRow_);
  connected_->setObjectName("codex.plugin.connected");
  remove_ = new QPushButton(actionRow_);
  remove_->setObjectName("codex.plugin.remove");
  for (QWidget* w : std::initializer_list<QWidget*>{connect_, progress_, cancel_, connected_, remove_}) {
    actions->addWidget(w);
  }
  arrangement_->addWidget(actionRow_, 0, settings ? Qt::AlignVCenter : Qt::AlignHCenter);

  // Each action runs in a task the view neither keeps nor cancels; the
  // connection ignores a second connect or removal itself.
  QObject::connect(connect_, &QAbstractButton::clicked, this, [this] {
    (void)spawn(TaskPriority::medium, MainActor::executor(),
                [connection = &connection_]() -> Task<void> { co_await connection->connect(); });
  });
  QObject::connect(remove_, &QAbstractButton::clicked, this, [this] {
    (void)spawn(TaskPriority::medium, MainActor::executor(),
                [connection = &connection_]() -> Task<void> { co_await connection->remove(); });
  });
  QObject::connect(cancel_, &QAbstractButton::clicked, this, [this] {
    connection_.cancelConnect();
  });
  observation_ = connection_.addObserver([this] { render(); });
  render();
}

CodexPluginAccessView::~CodexPluginAccessView() { observation_.reset(); }

void CodexPluginAccessView::setStrings(const AppStrings& strings) {
  strings_ = strings;
  render();
}

void CodexPluginAccessView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (connection_.isOffered() && placement_ == CodexPluginPlacement::settings) {
    (void)spawn(TaskPriority::medium, MainActor::executor(),
                [connection = &connection_]() -> Task<void> { co_await connection->reconcile(); });
  }
}

void CodexPluginAccessView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  relayout();
}

QSize CodexPluginAccessView::minimumSizeHint() const {
  const QSize shown = QWidget::minimumSizeHint();
  if (placement_ != CodexPluginPlacement::settings) return shown;
  const int stacked = std::max(identity_->minimumSizeHint().width(), actionRow_->minimumSizeHint().width()) + 32;
  return {std::min(shown.width(), stacked), shown.height()};
}

void CodexPluginAccessView::relayout() {
  if (placement_ != CodexPluginPlacement::settings) return;
  // The wide arrangement while identity and actions fit side by side.
  const int needed = identity_->minimumSizeHint().width() + actionRow_->sizeHint().width() + 16 + 32;
  arrangement_->setDirection(width() >= needed ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
}

void CodexPluginAccessView::render() {
  const CodexPluginAccessPresentation p = presentPluginAccess(connection_, placement_);
  setVisible(!p.drawsNothing);
  if (p.drawsNothing) return;
  auto text = [this](StringKey key) { return QString::fromStdString(strings_.text(key)); };
  if (auto* title = findChild<QLabel*>("codex.plugin.title")) title->setText(text(StringKey::codexPluginTitle));
  if (offer_) offer_->setText(text(StringKey::codexPluginOfferDescription));
  failure_->setVisible(p.failureKey.has_value());
  if (p.failureKey && !p.failureArguments.empty()) {
    failure_->setText(QString::fromStdString(strings_.formatted(
        *p.failureKey, std::vector<FormatArgument>(p.failureArguments.begin(), p.failureArguments.end()))));
  } else if (p.failureKey) {
    failure_->setText(text(*p.failureKey));
  }
  failure_->setAccessibleName(failure_->text());
  auto shows = [&p](Element element) {
    return std::find(p.actions.begin(), p.actions.end(), element) != p.actions.end();
  };
  connect_->setVisible(shows(Element::connectButton));
  connect_->setText(text(StringKey::codexPluginConnect));
  connect_->setDefault(placement_ == CodexPluginPlacement::settings);
  cancel_->setVisible(shows(Element::cancelButton));
  cancel_->setText(text(StringKey::cancel));
  remove_->setVisible(shows(Element::removeButton));
  remove_->setText(text(StringKey::codexPluginRemove));
  const bool removing = shows(Element::removingProgress);
  progress_->setVisible(removing || shows(Element::connectingProgress));
  progress_->setText(text(removing ? StringKey::codexPluginRemoving : StringKey::codexPluginConnecting));
  connected_->setVisible(shows(Element::connectedLabel));
  connected_->setText(text(StringKey::codexPluginConnected));
  connected_->setAccessibleName(text(StringKey::codexPluginConnected));
  relayout();
}

}  // namespace korvello
