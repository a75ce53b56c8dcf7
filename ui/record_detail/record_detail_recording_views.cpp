/*
 * Builds and refreshes three parts of a record's page: the buttons that steer a running recording,
 * the progress label and cancel button of the job after it, and a column of notices. Constructors
 * create the widgets and render() updates them from the facts it is given, with free functions
 * deciding what they show; the microphone banner and the menu's entries are the parts that come
 * and go. Clicks leave through the command and action interfaces, whose objects must outlive the
 * views, and the outcome appears with a later render(). The recording buttons act on the
 * presentation kept from the last render(), so that has to run before they are used.
 */
#include "ui/record_detail/record_detail_recording_views.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include "ui/app_palette.h"
#include "ui/button_styles.h"
#include "ui/icons.h"
#include "ui/qt_text.h"
#include "ui/record_detail/post_recording_processing_view.h"
#include "ui/recording_banners.h"

namespace korvello {

namespace {

// A notice card: the colour at 0.08 behind, at 0.22 around, radius 12.
class RecordDetailNoticeCard final : public QWidget {
public:
  explicit RecordDetailNoticeCard(QWidget* parent) : QWidget(parent) {}
  // Only asks for a repaint; paintEvent() derives both the fill and the outline from this one
  // colour.
  void setColor(const QColor& color) {
    color_ = color;
    update();
  }

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = color_;
    fill.setAlphaF(0.08);
    QColor stroke = color_;
    stroke.setAlphaF(0.22);
    painter.setPen(QPen(stroke, 1));
    painter.setBrush(fill);
    // A pen one pixel wide is centred on its path, so the rectangle is drawn in by half a pixel on
    // each side. At a width of 100 it runs from 0.5 to 99.5, and the outline lies inside the
    // widget instead of being cut off at the edge.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
  }

private:
  // Holds until setColor() is called: for the issue card that is in the notices' constructor, for
  // the system audio card in render(), by the kind of notice.
  QColor color_ = Qt::red;
};

// Gives a control its accessible name, description and tooltip. The description joins value and
// hint: "On" and "Mutes it" would give "On Mutes it", a hint alone starts without a space, and
// with neither the old description is cleared.
void describeRecordingControl(QWidget* widget, const RecordingControlPresentation& control, const AppStrings& strings) {
  widget->setAccessibleName(qtText(strings.text(control.label)));
  std::string description = control.value ? strings.text(*control.value) : std::string();
  if (!control.hint.empty()) description += (description.empty() ? "" : " ") + control.hint;
  widget->setAccessibleDescription(qtText(description));
  widget->setToolTip(qtText(control.help));
}

// The label belongs to `parent` through Qt's ownership. It wraps by default; a caller that needs a
// single line turns that off.
QLabel* recordDetailSmallLabel(QWidget* parent, const char* name) {
  auto* label = new QLabel(parent);
  label->setObjectName(name);
  label->setWordWrap(true);
  QFont font = label->font();
  font.setPixelSize(12);
  label->setFont(font);
  return label;
}

// The items of a recording-issue notice, in a column of `parent`.
QWidget* recordingIssueNoticeWidget(const RecordingIssueNoticeContent& content, const AppPalette& palette,
                                    QWidget* parent) {
  // Built for one content and not updated afterwards; `parent` owns the box and deletes it. Hint
  // and advice get a label only when present, so that no empty line is left in the column.
  auto* box = new QWidget(parent);
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);
  auto* title = new QLabel(qtText(content.title), box);
  title->setObjectName("recording-issue-title");
  title->setStyleSheet(QString("color: %1; font-weight: 600;").arg(palette.error().name()));
  column->addWidget(title);
  if (content.hint) column->addWidget(new QLabel(qtText(*content.hint), box));
  auto* message = new QLabel(qtText(content.message), box);
  message->setWordWrap(true);
  message->setObjectName("recording-issue-message");
  column->addWidget(message);
  if (content.advice) column->addWidget(new QLabel(qtText(*content.advice), box));
  return box;
}

// A window that records nothing.
class NoRecordingCommands final : public RecordDetailRecordingCommands {
public:
  void pauseRecording() override {}
  void resumeRecording() override {}
  void setMicrophoneMuted(bool) override {}
  void selectMicrophone(std::string) override {}
  void dismissMicrophoneIssue(const Uuid&) override {}
  void setSystemAudioMuted(bool) override {}
  void retrySystemAudio() override {}
  void stopRecording() override {}
  void openModelSettings() override {}
  std::vector<RecordDetailMicrophone> microphoneDevices() const override { return {}; }
  // Nothing is reported as disabled, so with this object the state of the buttons rests on the
  // facts alone, and a click ends in an empty command.
  bool areRecordingInputControlsDisabled() const override { return false; }
  bool isStopRecordingDisabled() const override { return false; }
};

}  // namespace

// One object serves all callers. It holds no state, so sharing it can't carry anything from one
// window to another; the static is created on the first call.
std::shared_ptr<RecordDetailRecordingCommands> RecordDetailRecordingCommands::none() {
  static const std::shared_ptr<RecordDetailRecordingCommands> commands = std::make_shared<NoRecordingCommands>();
  return commands;
}

// ---- Recording controls ------------------------------------------------------------

RecordingControlsView::RecordingControlsView(const AppPalette& palette, RecordDetailRecordingCommands& commands,
                                             QWidget* parent)
    : QWidget(parent), palette_(palette), commands_(commands) {
  setObjectName("record-recording-controls");
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);

  // The microphone button and the button for its menu share a box without spacing, so the two read
  // as one control.
  auto* segment = new QWidget(this);
  segment->setObjectName("recording-microphone-segment");
  auto* segmentRow = new QHBoxLayout(segment);
  segmentRow->setContentsMargins(0, 0, 0, 0);
  segmentRow->setSpacing(0);
  microphone_ = new StyledButton(RecordingMicrophoneSegmentButtonStyle{}, palette_, segment);
  microphone_->setObjectName("recording-card.microphone");
  microphone_->setFixedSize(32, 32);
  auto* microphoneLayout = new QHBoxLayout(microphone_);
  microphoneLayout->setContentsMargins(6, 6, 6, 6);
  // With no input state yet the symbol is the one for an unknown state; render() replaces it.
  microphoneIcon_ = new RecordingInputIcon(microphoneInputSymbol(std::nullopt), palette_, microphone_);
  // The icon lies on top of the button. Letting mouse events through makes hovering and pressing
  // over the icon count as the button's own.
  microphoneIcon_->setAttribute(Qt::WA_TransparentForMouseEvents);
  microphoneLayout->addWidget(microphoneIcon_);
  QObject::connect(microphone_, &QAbstractButton::clicked, this, [this] {
    // The value to send is read from the last presentation when the click happens; the button
    // keeps no on or off state of its own that could drift from the session's.
    commands_.setMicrophoneMuted(presentation_.microphoneMutedOnClick);
  });
  menuButton_ = new QToolButton(segment);
  menuButton_->setObjectName("recording-microphone-menu");
  menuButton_->setFixedSize(24, 32);
  menuButton_->setAutoRaise(true);
  // The menu opens on the press itself, because the button has no action besides it. Qt's own
  // arrow is switched off below, as render() sets a chevron icon.
  menuButton_->setPopupMode(QToolButton::InstantPopup);
  menuButton_->setStyleSheet("QToolButton::menu-indicator { image: none; }");
  // Made a child of the button, because setMenu() does not take ownership of the menu.
  menu_ = new QMenu(menuButton_);
  menu_->setObjectName("recording-microphone-menu-items");
  menuButton_->setMenu(menu_);
  segmentRow->addWidget(microphone_);
  segmentRow->addWidget(menuButton_);

  systemAudio_ = new StyledButton(RecordCardButtonStyle{}, palette_, this);
  systemAudio_->setObjectName("recording-card.system-audio");
  auto* systemLayout = new QHBoxLayout(systemAudio_);
  systemLayout->setContentsMargins(6, 6, 6, 6);
  systemAudioIcon_ = new RecordingInputIcon(systemAudioInputSymbol(std::nullopt), palette_, systemAudio_);
  systemAudioIcon_->setAttribute(Qt::WA_TransparentForMouseEvents);
  systemLayout->addWidget(systemAudioIcon_);
  QObject::connect(systemAudio_, &QAbstractButton::clicked, this, [this] {
    commands_.setSystemAudioMuted(presentation_.systemAudioMutedOnClick);
  });

  pauseResume_ = new StyledButton(RecordCardButtonStyle{}, palette_, this);
  pauseResume_->setObjectName("recording-card.pause");
  QObject::connect(pauseResume_, &QAbstractButton::clicked, this, [this] {
    // One button serves both actions. The presentation decides which, so a click does what the
    // symbol and label of the last render() promised.
    if (presentation_.resumesOnClick) {
      commands_.resumeRecording();
    } else {
      commands_.pauseRecording();
    }
  });
  stop_ = new StyledButton(RecordCardButtonStyle{}, palette_, this);
  stop_->setObjectName("recording-card.stop");
  // Set once, because the stop symbol is the same in each state; render() touches just this
  // button's enabled state and its descriptions.
  stop_->setIcon(symbolIcon("stop.fill", palette_.primaryText()));
  QObject::connect(stop_, &QAbstractButton::clicked, this, [this] {
    commands_.stopRecording();
  });

  row->addWidget(segment);
  row->addWidget(systemAudio_);
  row->addWidget(pauseResume_);
  row->addWidget(stop_);
}

void RecordingControlsView::render(const RecordingControlsFacts& facts,
                                   const std::vector<RecordDetailMicrophone>& devices, const AppStrings& strings) {
  // Stored before anything else is updated, because the click handlers read this member: what a
  // button shows and what it does then come from the same facts.
  presentation_ = recordingControlsPresentation(facts, strings);
  const RecordingControlsPresentation& p = presentation_;

  // The style says whether a disabled button keeps its enabled look. That spares the user a
  // flicker while an input is being switched, and render() passes the flag anew each time, so it
  // ends with the switch.
  microphone_->setStyle(RecordingMicrophoneSegmentButtonStyle{p.microphone.preservesAppearanceWhenDisabled});
  microphoneIcon_->setPresentation({p.microphone.symbol, p.microphone.usesBrightRed});
  microphone_->setEnabled(p.microphone.isEnabled);
  describeRecordingControl(microphone_, p.microphone, strings);

  systemAudio_->setStyle(RecordCardButtonStyle{true, false, p.systemAudio.preservesAppearanceWhenDisabled, false});
  systemAudioIcon_->setPresentation({p.systemAudio.symbol, p.systemAudio.usesBrightRed});
  systemAudio_->setEnabled(p.systemAudio.isEnabled);
  describeRecordingControl(systemAudio_, p.systemAudio, strings);

  pauseResume_->setStyle(RecordCardButtonStyle{true, false, p.pauseResume.preservesAppearanceWhenDisabled, false});
  pauseResume_->setIcon(symbolIcon(p.pauseResume.symbol, palette_.primaryText()));
  pauseResume_->setEnabled(p.pauseResume.isEnabled);
  describeRecordingControl(pauseResume_, p.pauseResume, strings);

  stop_->setEnabled(p.stop.isEnabled);
  describeRecordingControl(stop_, p.stop, strings);

  // The menu button has no control presentation of its own, so its name, tooltip and enabled state
  // are set one by one and do not pass through describeRecordingControl().
  const QString menuLabel = qtText(strings.text(StringKey::chooseMicrophone));
  menuButton_->setAccessibleName(menuLabel);
  menuButton_->setToolTip(qtText(p.microphoneMenuHelp));
  menuButton_->setEnabled(p.isMicrophoneMenuEnabled);
  // A switch under way shows as a busy label; there is no mini spinner.
  menuButton_->setText(p.showsMicrophoneProgress ? QStringLiteral("…") : QString());
  // Text and icon take turns: while a microphone is being switched the button has the dots and an
  // empty icon, otherwise the chevron and an empty text.
  menuButton_->setIcon(p.showsMicrophoneProgress ? QIcon() : symbolIcon("chevron.down", palette_.primaryText()));
  // The effect is created at the first render() and found again at later ones. The widget owns it,
  // and setting a new one would delete the old, so just the opacity is changed from then on.
  auto* opacity = qobject_cast<QGraphicsOpacityEffect*>(menuButton_->graphicsEffect());
  if (!opacity) {
    opacity = new QGraphicsOpacityEffect(menuButton_);
    menuButton_->setGraphicsEffect(opacity);
  }
  opacity->setOpacity(p.microphoneMenuOpacity);

  // The entries are built again only when the list of devices has changed. render() runs often
  // while recording, and rebuilding each time would take the entries away from under the pointer
  // in an open menu.
  if (devices != devices_) {
    devices_ = devices;
    // clear() deletes the actions the menu owns, and their connections go with them, so old
    // entries send no more commands.
    menu_->clear();
    for (const RecordDetailMicrophone& device : devices_) {
      QAction* action = menu_->addAction(qtText(device.name));
      action->setCheckable(true);
      action->setData(qtText(device.uid));
      // Choosing the active device again selects it again.
      QObject::connect(action, &QAction::triggered, this, [this, uid = device.uid](bool) {
        // The uid was copied into the handler, since the `device` of the loop refers to an element
        // of devices_, which the next change of the list replaces.
        commands_.selectMicrophone(uid);
      });
    }
  }
  // The marks are set at each render(), also when the list is unchanged: choosing an entry flips
  // its own mark, and this brings it back in line with the input state. Were "usb-1" active out of
  // "usb-1" and "builtin", entry 0 would be checked and entry 1 not.
  const auto& actions = menu_->actions();
  // Entries were added one per device and in the same order, so one index serves both lists; the
  // two bounds keep it inside the shorter one.
  for (std::size_t i = 0; i < devices_.size() && i < static_cast<std::size_t>(actions.size()); ++i) {
    actions[static_cast<qsizetype>(i)]->setChecked(isActiveMicrophone(facts.inputState, devices_[i].uid));
  }
}

// ---- Status controls ---------------------------------------------------------------

RecordingStatusControlsView::RecordingStatusControlsView(RecordDetailStatusActions& actions, QWidget* parent)
    : QWidget(parent) {
  setObjectName("record-processing-controls");
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  processing_ = recordDetailSmallLabel(this, "record-processing-indicator");
  // The helper turns wrapping on, but this label sits in a row of controls and has to stay on one
  // line.
  processing_->setWordWrap(false);
  cancel_ = new QPushButton(this);
  cancel_->setObjectName("post-recording-cancel");
  // The handler keeps the address of the actions object, which therefore has to live as long as
  // this view.
  QObject::connect(cancel_, &QPushButton::clicked, this, [actions = &actions] { actions->cancelPostRecording(); });
  row->addWidget(processing_);
  row->addWidget(cancel_);
}

void RecordingStatusControlsView::render(const RecordingStatusFacts& facts,
                                         const std::optional<PostRecordingProcessingActivity>& activity,
                                         const AppStrings& strings) {
  const StringKey key = processingIndicatorKey(facts);
  const std::string base = strings.text(key);
  // Progress is added only to the general "in progress" text: with a share of 0.42, "Processing…"
  // becomes "Processing… 42%". The other texts this label can show are left as they are.
  const QString processing =
      qtText(key == StringKey::recordProcessingInProgress ? withPostRecordingProgress(base, activity, strings) : base);
  processing_->setText(processing);
  processing_->setAccessibleName(processing);
  // Text and name are set even when the label is about to be hidden, so it does not show an old
  // state when it comes back.
  processing_->setVisible(showsProcessingIndicator(facts));
  // The button's words and its help depend on the facts too, so they are chosen at each render()
  // together with its visibility.
  const QString cancel = qtText(strings.text(postRecordingCancelKey(facts)));
  const QString cancelHelp = qtText(strings.text(postRecordingCancelHelpKey(facts)));
  cancel_->setText(cancel);
  cancel_->setAccessibleName(cancel);
  cancel_->setToolTip(cancelHelp);
  cancel_->setAccessibleDescription(cancelHelp);
  cancel_->setVisible(canCancelPostRecording(facts));
}

// ---- Notices -----------------------------------------------------------------------

RecordDetailNoticesView::RecordDetailNoticesView(const AppPalette& palette, RecordDetailRecordingCommands& commands,
                                                 RecordDetailStatusActions& actions, QWidget* parent)
    : QWidget(parent), palette_(palette), commands_(commands), actions_(actions) {
  // The rows below are created once and stay in the column in this order. render() shows or hides
  // them, and a layout leaves no room for a hidden row, so the notices close up by themselves.
  setObjectName("record-detail-notices");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);

  paused_ = recordDetailSmallLabel(this, "record-recording-paused");
  paused_->setStyleSheet(QString("color: %1;").arg(palette_.warning().name()));
  column->addWidget(paused_);

  // The card class is known to this source alone, so the member holds it as a plain widget and
  // render() casts it back. The object must therefore remain a RecordDetailNoticeCard.
  auto* systemCard = new RecordDetailNoticeCard(this);
  systemAudio_ = systemCard;
  systemAudio_->setObjectName("record-system-audio-notice");
  auto* systemColumn = new QVBoxLayout(systemAudio_);
  systemColumn->setContentsMargins(12, 12, 12, 12);
  systemColumn->setSpacing(8);
  systemAudioText_ = new QLabel(systemAudio_);
  systemAudioText_->setObjectName("record-system-audio-notice-text");
  systemAudioText_->setWordWrap(true);
  systemAudioRetry_ = new QPushButton(systemAudio_);
  systemAudioRetry_->setObjectName("record-system-audio-retry");
  QObject::connect(systemAudioRetry_, &QPushButton::clicked, this, [this] {
    commands_.retrySystemAudio();
  });
  systemColumn->addWidget(systemAudioText_);
  systemColumn->addWidget(systemAudioRetry_, 0, Qt::AlignLeft);
  column->addWidget(systemAudio_);

  // A lasting place for the microphone banner, which is created and deleted as issues come and go.
  // The slot keeps it between the system audio notice and the issue card, where adding it to the
  // column itself would put it last.
  bannerSlot_ = new QWidget(this);
  auto* bannerLayout = new QVBoxLayout(bannerSlot_);
  bannerLayout->setContentsMargins(0, 0, 0, 0);
  column->addWidget(bannerSlot_);

  auto* issueCard = new RecordDetailNoticeCard(this);
  // Fixed here because this card has one colour, unlike the system audio card, whose colour
  // follows the kind of notice.
  issueCard->setColor(QColor(255, 59, 48));
  issueCard_ = issueCard;
  issueCard_->setObjectName("record-recording-issue");
  auto* issueColumn = new QVBoxLayout(issueCard_);
  issueColumn->setContentsMargins(12, 12, 12, 12);
  issueColumn->setSpacing(6);
  // recordingIssueNoticeWidget() uses the same object names for its title and message, so a search
  // by name should start at this card.
  issueTitle_ = new QLabel(issueCard_);
  issueTitle_->setObjectName("recording-issue-title");
  issueTitle_->setStyleSheet(QString("color: %1; font-weight: 600;").arg(palette_.error().name()));
  issueHint_ = recordDetailSmallLabel(issueCard_, "recording-issue-hint");
  issueMessage_ = new QLabel(issueCard_);
  issueMessage_->setObjectName("recording-issue-message");
  issueMessage_->setWordWrap(true);
  issueAdvice_ = recordDetailSmallLabel(issueCard_, "recording-issue-advice");
  issueColumn->addWidget(issueTitle_);
  issueColumn->addWidget(issueHint_);
  issueColumn->addWidget(issueMessage_);
  issueColumn->addWidget(issueAdvice_);
  column->addWidget(issueCard_);

  errorRow_ = new QWidget(this);
  errorRow_->setObjectName("post-recording-error");
  auto* errorLayout = new QHBoxLayout(errorRow_);
  errorLayout->setContentsMargins(0, 0, 0, 0);
  errorLayout->setSpacing(8);
  auto* scroll = new QScrollArea(errorRow_);
  scroll->setObjectName("post-recording-error-scroll");
  // The content follows the width of the scroll area, so a long message wraps and scrolls
  // downwards only. Together with the height limit this keeps a long engine error from pushing the
  // rest of the page away.
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setMaximumHeight(120);
  auto* messageBox = new QWidget(scroll);
  auto* messageColumn = new QVBoxLayout(messageBox);
  messageColumn->setContentsMargins(0, 0, 0, 0);
  messageColumn->setSpacing(4);
  errorMessage_ = new QLabel(messageBox);
  errorMessage_->setObjectName("post-recording-error-message");
  errorMessage_->setWordWrap(true);
  errorMessage_->setStyleSheet(QString("color: %1;").arg(palette_.error().name()));
  errorHint_ = recordDetailSmallLabel(messageBox, "post-recording-error-hint");
  messageColumn->addWidget(errorMessage_);
  messageColumn->addWidget(errorHint_);
  // Takes up the spare height, so that a short message stays at the top, level with the buttons
  // beside it.
  messageColumn->addStretch(1);
  scroll->setWidget(messageBox);
  errorSettings_ = new QPushButton(errorRow_);
  errorSettings_->setObjectName("modelPrompt.settings");
  QObject::connect(errorSettings_, &QPushButton::clicked, this, [this] {
    commands_.openModelSettings();
  });
  errorRetry_ = new QPushButton(errorRow_);
  errorRetry_->setObjectName("post-recording-retry");
  QObject::connect(errorRetry_, &QPushButton::clicked, this, [this] {
    actions_.retryPostRecording();
  });
  // The message gets all the spare width, while the two buttons keep their own size at the top
  // right.
  errorLayout->addWidget(scroll, 1);
  errorLayout->addWidget(errorSettings_, 0, Qt::AlignTop);
  errorLayout->addWidget(errorRetry_, 0, Qt::AlignTop);
  column->addWidget(errorRow_);

  audioDeletion_ = new QLabel(this);
  audioDeletion_->setObjectName("post-recording-audio-deletion-warning");
  audioDeletion_->setWordWrap(true);
  audioDeletion_->setStyleSheet(QString("color: %1;").arg(palette_.warning().name()));
  column->addWidget(audioDeletion_);

  attributionRow_ = new QWidget(this);
  attributionRow_->setObjectName("post-recording-attribution-warning");
  auto* attributionLine = new QHBoxLayout(attributionRow_);
  attributionLine->setContentsMargins(0, 0, 0, 0);
  attributionLine->setSpacing(6);
  auto* symbol = new QLabel(attributionRow_);
  symbol->setPixmap(warningTriangleIcon(palette_.warning()).pixmap(14, 14));
  attributionLine->addWidget(symbol, 0, Qt::AlignTop);
  attribution_ = new QLabel(attributionRow_);
  attribution_->setObjectName("post-recording-attribution-warning-text");
  attribution_->setWordWrap(true);
  attributionLine->addWidget(attribution_, 1);
  column->addWidget(attributionRow_);

  audioAbsence_ = recordDetailSmallLabel(this, "record-audio-absence");
  audioAbsence_->setWordWrap(true);
  audioAbsence_->setStyleSheet(QString("color: %1;").arg(palette_.secondaryText().name()));
  column->addWidget(audioAbsence_);
}

void RecordDetailNoticesView::dismissBanner() {
  // The commands are told which issue was dismissed, by the id of the banner on show, and the page
  // is told afterwards. The banner is not deleted here: it may be the caller, and render() removes
  // it once the issue is gone or marked as dismissed.
  if (bannerIssueID_) commands_.dismissMicrophoneIssue(*bannerIssueID_);
  actions_.microphoneIssueDismissed();
}

QWidget* RecordDetailNoticesView::makeErrorContent(QWidget* parent) {
  // Builds the notice from the content saved when the banner was made. The new widget belongs to
  // `parent`; before the first banner there is no content and the result is null.
  return bannerContent_ ? recordingIssueNoticeWidget(*bannerContent_, palette_, parent) : nullptr;
}

void RecordDetailNoticesView::render(const RecordingStatusFacts& facts, const RecordDetailNoticeInputs& inputs,
                                     const AppStrings& strings) {

  // A recording that is not paused gives no key and hides the line. Otherwise the key tells a
  // pause by the user from one that came about because no input was left.
  const std::optional<StringKey> pausedKey = pausedTextKey(facts.recordingState);
  paused_->setVisible(pausedKey.has_value());
  if (pausedKey) paused_->setText(qtText(strings.text(*pausedKey)));

  // The namespace is written out because this class has a member of the same name, which would
  // hide the free function.
  const SystemAudioNotice notice = korvello::systemAudioNotice(facts);
  systemAudio_->setVisible(notice.kind != SystemAudioNotice::Kind::hidden);
  // Holds because the constructor put a RecordDetailNoticeCard into this member.
  auto* card = static_cast<RecordDetailNoticeCard*>(systemAudio_);
  switch (notice.kind) {
    // Colour and text stay as they were, as the card is not visible.
    case SystemAudioNotice::Kind::hidden: break;
    case SystemAudioNotice::Kind::recovering:
      card->setColor(palette_.secondaryText());
      systemAudioText_->setText(qtText(strings.text(StringKey::systemAudioRecoveryInProgress)));
      break;
    case SystemAudioNotice::Kind::signalUnconfirmed:
      card->setColor(QColor(255, 149, 0));
      systemAudioText_->setText(qtText(strings.text(StringKey::systemAudioSignalUnconfirmed)));
      break;
    case SystemAudioNotice::Kind::unavailable:
      card->setColor(QColor(255, 59, 48));
      systemAudioText_->setText(qtText(strings.text(systemAudioUnavailableMessageKey(notice.message))));
      break;
  }
  systemAudioText_->setAccessibleName(systemAudioText_->text());
  const QString retrySystem = qtText(strings.text(StringKey::retrySystemAudio));
  systemAudioRetry_->setText(retrySystem);
  systemAudioRetry_->setAccessibleName(retrySystem);
  // While recovery is already under way there is nothing to press, so the button appears just for
  // an unconfirmed or missing signal. It can be visible and still disabled, for example during an
  // input change.
  systemAudioRetry_->setVisible(notice.kind == SystemAudioNotice::Kind::signalUnconfirmed ||
                                notice.kind == SystemAudioNotice::Kind::unavailable);
  systemAudioRetry_->setEnabled(notice.canRetry);

  // A dismissed issue counts as none, so dismissing it and its disappearance both take the banner
  // away in the step below.
  const std::optional<RecordingMicrophoneIssue> issue =
      facts.inputState && facts.inputState->microphoneIssue && !facts.inputState->microphoneIssue->isDismissed
          ? facts.inputState->microphoneIssue
          : std::nullopt;
  // The banner goes when there is no issue, or one with another id. For the same id it is kept, so
  // frequent renders do not reset it. An empty id differs from any issue's, and deleting a null
  // banner does nothing, so the first issue passes through here too.
  if (!issue || bannerIssueID_ != issue->id) {
    delete banner_;
    banner_ = nullptr;
    bannerIssueID_.reset();
  }
  if (issue && !banner_) {
    bannerIssueID_ = issue->id;
    // The hint in the microphone notice depends on whether the issue calls for feedback: with
    // feedbackIssue set it is always included, otherwise never. The issue card further down leaves
    // that choice to the kind of issue.
    const RecordingIssueNoticeContent content =
        recordingIssueNotice(issue->issue, issue->feedbackIssue ? RecordingIssueHintMode::always : RecordingIssueHintMode::never,
                             facts.audioRecordingEngine, facts.inputState, strings);
    // Saved before the banner is constructed, because the banner gets this object as its host and
    // makeErrorContent() answers from the saved content.
    bannerContent_ = content;
    banner_ = new RecordingMicrophoneBanner(issue->issue, strings, palette_, *this, bannerSlot_);
    banner_->setObjectName("record-microphone-issue");
    bannerSlot_->layout()->addWidget(banner_);
  }
  // An empty slot is hidden, as the column would otherwise still put its spacing around it.
  bannerSlot_->setVisible(banner_ != nullptr);

  const std::optional<RecordingSessionIssue> cardIssue = recordingIssueCardIssue(facts);
  // The card's labels are reused for each issue, unlike the banner, so all its texts are set again
  // below and the optional ones hidden when the content has none.
  issueCard_->setVisible(cardIssue.has_value());
  if (cardIssue) {
    const RecordingIssueNoticeContent content = recordingIssueNotice(*cardIssue, RecordingIssueHintMode::byKind,
                                                                     facts.audioRecordingEngine, facts.inputState, strings);
    issueTitle_->setText(qtText(content.title));
    issueHint_->setText(qtText(content.hint.value_or("")));
    issueHint_->setVisible(content.hint.has_value());
    issueMessage_->setText(qtText(content.message));
    issueAdvice_->setText(qtText(content.advice.value_or("")));
    issueAdvice_->setVisible(content.advice.has_value());
    issueCard_->setAccessibleName(qtText(content.title));
  }

  // Two conditions must hold: the page wants the rows about the finished recording at all, and the
  // facts speak of an error. The parts inside are updated regardless, but a child of a hidden row
  // is not seen.
  const bool showsError = inputs.showsPostRecordingRows && showsPostRecordingError(facts);
  errorRow_->setVisible(showsError);
  errorMessage_->setText(qtText(inputs.errorMessage));
  errorMessage_->setAccessibleName(errorMessage_->text());
  errorHint_->setText(qtText(strings.text(StringKey::feedbackUnexpectedErrorHint)));
  errorHint_->setVisible(inputs.showsFeedbackHint);
  const QString settings = qtText(strings.text(StringKey::settings));
  errorSettings_->setText(settings);
  errorSettings_->setAccessibleName(settings);
  // Settings, retry and hint each have their own flag. A record that failed and has lost its
  // audio, for instance, shows its error without offering a retry.
  errorSettings_->setVisible(inputs.showsModelSettings);
  const QString retry = qtText(strings.text(StringKey::postRecordingRetry));
  errorRetry_->setText(retry);
  errorRetry_->setAccessibleName(retry);
  errorRetry_->setVisible(inputs.showsRetry);

  // A warning about deleting the audio makes sense only for a completed job, so a text left over
  // in the inputs is not shown while the record is pending or failed.
  const bool showsDeletion = inputs.showsPostRecordingRows &&
                             facts.postRecordingStatus == PostRecordingStatus::completed &&
                             inputs.audioDeletionWarning.has_value();
  audioDeletion_->setVisible(showsDeletion);
  audioDeletion_->setText(qtText(inputs.audioDeletionWarning.value_or("")));

  // Bound to the completed status in the same way: a speaker file from an earlier run may still
  // hold a reason after a later failure, and then the error row speaks instead.
  const bool showsAttribution = inputs.showsPostRecordingRows &&
                                facts.postRecordingStatus == PostRecordingStatus::completed &&
                                inputs.attributionWarning.has_value();
  attributionRow_->setVisible(showsAttribution);
  // Without a warning the label is emptied, so a hidden row does not keep the words of an earlier
  // one, and its accessible name follows on the next line.
  attribution_->setText(qtText(inputs.attributionWarning.value_or("")));
  attribution_->setAccessibleName(attribution_->text());

  // No status is asked for here, unlike the two rows above: missing audio concerns completed and
  // failed records alike, and the inputs carry the text that fits.
  audioAbsence_->setVisible(inputs.showsPostRecordingRows && inputs.audioAbsence.has_value());
  audioAbsence_->setText(qtText(inputs.audioAbsence.value_or("")));
  audioAbsence_->setAccessibleName(audioAbsence_->text());
}

}  // namespace korvello
