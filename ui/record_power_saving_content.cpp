/*
 * Stacks a tinted notice above a content widget and refreshes the notice from an optional state.
 * setInputs passes the state through two free functions, one picking the message key and one
 * deciding whether the button is offered, and then gives the button its title and action. Notice
 * and content sit in one vertical layout, so a visible notice takes height from the content. The
 * palette is kept by reference, and the band asks it for colours again at each paint.
 */
#include "ui/record_power_saving_content.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "ui/app_palette.h"
#include "ui/icons.h"
#include "ui/qt_text.h"

namespace korvello {

StringKey recordPowerSavingMessage(PostRecordingPowerSavingState state) {
  return state == PostRecordingPowerSavingState::drainingCurrentFragment ? StringKey::powerSavingFinishingFragment
                                                                         : StringKey::powerSavingPausedMessage;
}

// An absent state compares unequal to paused, so nullopt gives false without a check of its own.
bool recordPowerSavingOffersTranscribeNow(std::optional<PostRecordingPowerSavingState> state, bool isRecording) {
  return state == PostRecordingPowerSavingState::paused && !isRecording;
}

TranscribeNowButton::TranscribeNowButton(QWidget* parent) : QPushButton(parent) {
  setObjectName("record-transcribe-now");
  QFont font = AppPalette::bodyFont();
  font.setPointSizeF(11);  // the small control size
  setFont(font);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  // Connected once: the lambda looks up action_ at click time, so configure can swap the action
  // without reconnecting. Calling an empty std::function would throw, hence the test.
  QObject::connect(this, &QAbstractButton::clicked, this, [this] {
    if (action_) action_();
  });
}

void TranscribeNowButton::configure(const QString& title, std::function<void()> action) {
  action_ = std::move(action);
  setText(title);
  setAccessibleName(title);
}

// The tinted band with its divider along the bottom edge.
class RecordPowerSavingContent::Notice final : public QWidget {
public:
  Notice(const AppPalette& palette, QWidget* parent) : QWidget(parent), palette_(palette) {
    setObjectName("record-power-saving-notice");
  }

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    QColor fill = palette_.warning();
    fill.setAlphaF(0.08f);
    painter.fillRect(rect(), fill);
    // Painted after the fill so that it stays on top: in a notice 41 high the line covers row 40.
    painter.fillRect(QRect(0, height() - 1, width(), 1), palette_.separator());
  }

private:
  const AppPalette& palette_;
};

RecordPowerSavingContent::RecordPowerSavingContent(QWidget* content, const AppPalette& palette, QWidget* parent)
    : QWidget(parent), palette_(palette), content_(content) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  notice_ = new Notice(palette_, this);
  auto* noticeColumn = new QVBoxLayout(notice_);
  noticeColumn->setContentsMargins(14, 11, 14, 11);
  noticeColumn->setSpacing(8);
  auto* row = new QHBoxLayout;
  row->setSpacing(8);
  symbol_ = new SymbolImage("leaf", palette_.warning(), 14, notice_);
  message_ = new QLabel(notice_);
  message_->setObjectName("record-power-saving-message");
  message_->setWordWrap(true);
  message_->setFont(AppPalette::bodyFont());
  QPalette colors = message_->palette();
  colors.setColor(QPalette::WindowText, palette_.warning());
  message_->setPalette(colors);
  row->addWidget(symbol_, 0, Qt::AlignTop);
  row->addWidget(message_, 1);
  noticeColumn->addLayout(row);
  button_ = new TranscribeNowButton(notice_);
  noticeColumn->addWidget(button_, 0, Qt::AlignLeading);
  column->addWidget(notice_);
  // Stays hidden until setInputs brings a state, so no empty band shows before the first update.
  notice_->hide();

  // A null content is allowed and leaves a page with the notice alone. Otherwise the stretch of 1
  // gives the content the height the notice does not use.
  if (content_ != nullptr) {
    content_->setParent(this);
    column->addWidget(content_, 1);
  }
}

void RecordPowerSavingContent::setInputs(std::optional<PostRecordingPowerSavingState> state, bool isRecording,
                                         const AppStrings& strings, std::function<void()> onTranscribeNow) {
  notice_->setVisible(state.has_value());
  // Without a state the label keeps its previous text, which nobody sees because the notice around
  // it is hidden.
  if (state) message_->setText(qtText(strings, recordPowerSavingMessage(*state)));
  button_->setVisible(recordPowerSavingOffersTranscribeNow(state, isRecording));
  // Runs even while the button is hidden, so a later click cannot run an action from an earlier
  // update.
  button_->configure(qtText(strings, StringKey::transcribeNow), std::move(onTranscribeNow));
}

}  // namespace korvello
