/*
 * Builds a window-modal dialog for writing a report and keeps it in step with a shared
 * `FeedbackFormModel`. Edits go from the widgets to the model; the model's observer calls
 * `render`, which writes the state back under the `rendering_` flag so that its own writes are not
 * taken for edits. Texts and colours arrive separately, through `renderTexts` and `applyPalette`.
 * Adding files and sending run as main actor tasks that can outlive the sheet, so they hold the
 * model by shared pointer and the sheet by `QPointer`.
 */
#include "ui/feedback_sheet.h"

#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFileDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

#include "core/concurrency/main_actor.h"
#include "core/concurrency/task_handle.h"
#include "ui/icons.h"
#include "ui/qt_text.h"

namespace korvello {
namespace {

// The editor's placeholder, painted rather than a label: it takes no clicks
// and offers nothing to assistive technology, which reads the editor's own
// name and hint.
class FeedbackPlaceholder final : public QWidget {
public:
  explicit FeedbackPlaceholder(QWidget* parent) : QWidget(parent) {
    setObjectName("feedback-description-placeholder");
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
  }
  void setText(const QString& text, const QColor& color) {
    text_ = text;
    color_ = color;
    // The text is painted by hand, so a new text or colour shows only after a repaint is asked
    // for.
    update();
  }

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setPen(color_);
    painter.setFont(font());
    painter.drawText(rect(), Qt::AlignLeading | Qt::AlignTop | Qt::TextWordWrap, text_);
  }

private:
  QString text_;
  QColor color_;
};

QFont feedbackFont(int size, QFont::Weight weight = QFont::Normal) {
  QFont font = QApplication::font();
  font.setPointSize(size);
  font.setWeight(weight);
  return font;
}

// The vertical policy makes the size hint the lower bound, so a layout does not squeeze a wrapped
// text. Wrapping is the default here; a caller that needs one line turns it off afterwards, as the
// attachment size does.
QLabel* feedbackLabel(const char* objectName, QWidget* parent, int size = 13, QFont::Weight weight = QFont::Normal) {
  auto* label = new QLabel(parent);
  label->setObjectName(objectName);
  label->setWordWrap(true);
  label->setFont(feedbackFont(size, weight));
  label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
  return label;
}

// Labels, text fields and buttons take their text colour from different palette roles, so all
// three are set. Starting from the widget's own palette keeps its other colours.
void setTextColor(QWidget* widget, const QColor& color) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::WindowText, color);
  palette.setColor(QPalette::Text, color);
  palette.setColor(QPalette::ButtonText, color);
  widget->setPalette(palette);
}

// Runs `body` as a task on the main actor; the sheet neither keeps nor cancels it.
template <class Body>
void startOnMainActor(Body body) {
  // The sheet may be gone after any suspension, so a body must own what it uses and test the sheet
  // again before touching it.
  spawn(TaskPriority::userInitiated, MainActor::executor(), std::move(body));
}

}  // namespace

StringKey feedbackIssueTextKey(FeedbackValidationIssue issue) {
  switch (issue) {
    case FeedbackValidationIssue::descriptionRequired:
      return StringKey::feedbackDescriptionRequired;
    case FeedbackValidationIssue::descriptionInvalid:
      return StringKey::feedbackDescriptionInvalid;
    case FeedbackValidationIssue::emailInvalid:
      return StringKey::feedbackInvalidEmail;
    // These four share the limits text, the same key that `renderTexts` shows permanently below
    // the attachment rows.
    case FeedbackValidationIssue::tooManyAttachments:
    case FeedbackValidationIssue::attachmentTooLarge:
    case FeedbackValidationIssue::attachmentsTooLarge:
    case FeedbackValidationIssue::unsupportedImage:
      return StringKey::feedbackAttachmentLimits;
    case FeedbackValidationIssue::attachmentUnavailable:
      return StringKey::feedbackAttachmentUnavailable;
    case FeedbackValidationIssue::attachmentChanged:
      return StringKey::feedbackAttachmentChanged;
  }
  // Reached only by a value outside the enumeration. Having no `default` above lets the compiler
  // warn when a new issue lacks a case.
  return StringKey::feedbackAttachmentUnavailable;
}

FeedbackSheet::FeedbackSheet(std::shared_ptr<FeedbackFormModel> model, AppStrings strings, AppPalette palette,
                             std::function<void()> onClose, std::function<bool()> requestDismissal, QWidget* parent)
    : QDialog(parent),
      model_(std::move(model)),
      strings_(std::move(strings)),
      palette_(palette),
      onClose_(std::move(onClose)),
      requestDismissal_(std::move(requestDismissal)) {
  setObjectName("main-window-feedback-sheet");
  setWindowModality(Qt::WindowModal);
  // The widgets must exist before the observer is registered and before the first `render`, which
  // uses them without null checks.
  build();
  observer_ = model_->addObserver([this] { render(); });
  // Leaving the address field remembers what it holds (a valid address only).
  focusConnection_ = QObject::connect(qApp, &QApplication::focusChanged, this, [this](QWidget* old, QWidget* now) {
    // Switching to another window counts as leaving too, since `now` is then null. Until
    // `shownOnce_` is set, focus moves made while the sheet first appears save nothing.
    if (old == email_ && now != email_ && shownOnce_) model_->rememberReplyEmail();
  });
  applyPalette(palette_);
  renderTexts();
  render();
}

FeedbackSheet::~FeedbackSheet() {
  // Set before the panel is cancelled: should that run the chooser's callback, the callback sees
  // the flag and returns without rendering a sheet that is being torn down.
  destroying_ = true;
  // The base class destroys the child widgets later, when this class's members are already gone; a
  // focus change at that point must not reach the lambda, which reads them.
  QObject::disconnect(focusConnection_);
  panel_.cancel();
  // The model is shared and may live on, so its calls into `render` have to end with the sheet.
  observer_.reset();
}

// Creates the widgets and connects their signals, but leaves texts, colours and visibility to
// `renderTexts`, `applyPalette` and `render`. Parents own the widgets, so the member pointers are
// not deleted by hand. Qt's default tab order is the order of creation, so moving a block here
// also moves its fields in the Tab sequence.
void FeedbackSheet::build() {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* content = new QWidget(this);
  content->setObjectName("feedback-sheet");
  content->setFixedWidth(560);
  column->addWidget(content);
  auto* stack = new QVBoxLayout(content);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(0);
  setFont(feedbackFont(13));

  auto* headerRow = new QHBoxLayout;
  headerRow->setContentsMargins(24, 24, 24, 24);
  headerRow->setSpacing(8);
  headerIcon_ = new QLabel(content);
  header_ = feedbackLabel("feedback-header", content, 18, QFont::Medium);
  headerRow->addWidget(headerIcon_);
  headerRow->addWidget(header_, 1);
  stack->addLayout(headerRow);

  pages_ = new QStackedWidget(content);
  stack->addWidget(pages_);

  // ---- The form.
  formPage_ = new QScrollArea(pages_);
  formPage_->setObjectName("feedback-form");
  formPage_->setWidgetResizable(true);
  formPage_->setFrameShape(QFrame::NoFrame);
  formPage_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  formPage_->setFixedWidth(560);
  formPage_->setMaximumHeight(560);
  // Not a stop of its own: Tab goes from field to field.
  formPage_->setFocusPolicy(Qt::NoFocus);
  auto* form = new QWidget(formPage_);
  formContent_ = form;
  auto* sections = new QVBoxLayout(form);
  // Wrapped texts would ask for their height at the narrowest width; the
  // scroll area asks the form for its height at the width it has instead.
  sections->setSizeConstraint(QLayout::SetNoConstraint);
  form->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Ignored);
  sections->setContentsMargins(24, 0, 24, 20);
  sections->setSpacing(20);
  formPage_->setWidget(form);

  // Description.
  auto* descriptionBox = new QVBoxLayout;
  descriptionBox->setSpacing(6);
  descriptionTitle_ = feedbackLabel("feedback-description-title", form, 13, QFont::Medium);
  description_ = new QPlainTextEdit(form);
  description_->setObjectName("feedback-description");
  description_->setFixedHeight(112);
  // Otherwise Tab would type a tab character and keep keyboard users inside the editor.
  description_->setTabChangesFocus(true);
  placeholder_ = new FeedbackPlaceholder(description_);
  // The width is the sheet's 560 less the form's side margins (2 × 24 = 48) and 9 on each side
  // within the editor (18), which gives 494. It has to be adapted by hand when one of these
  // changes.
  placeholder_->setGeometry(9, 7, 560 - 48 - 18, 40);
  QObject::connect(description_, &QPlainTextEdit::textChanged, this, [this] {
    // `render` also sets this text; without the check its write would return to the model as if
    // typed.
    if (rendering_) return;
    model_->updateDescription(description_->toPlainText().toStdString());
  });
  descriptionHelp_ = feedbackLabel("feedback-description-help", form, 12);
  descriptionError_ = feedbackLabel("feedback-description-error", form, 12);
  descriptionBox->addWidget(descriptionTitle_);
  descriptionBox->addWidget(description_);
  descriptionBox->addWidget(descriptionHelp_);
  descriptionBox->addWidget(descriptionError_);
  sections->addLayout(descriptionBox);

  // Attachments.
  attachmentsSection_ = new QWidget(form);
  attachmentsSection_->setObjectName("feedback-attachments");
  auto* attachmentsBox = new QVBoxLayout(attachmentsSection_);
  attachmentsBox->setContentsMargins(0, 0, 0, 0);
  attachmentsBox->setSpacing(6);
  auto* attachHeader = new QHBoxLayout;
  attachHeader->setSpacing(12);
  attachmentsTitle_ = feedbackLabel("feedback-attachments-title", attachmentsSection_, 13, QFont::Medium);
  attach_ = new QPushButton(attachmentsSection_);
  attach_->setObjectName("feedback-attach");
  // Push buttons in a dialog are auto-default, so with focus this one would take the Return key
  // over from Send.
  attach_->setAutoDefault(false);
  QObject::connect(attach_, &QAbstractButton::clicked, this, [this] { attach(); });
  attachHeader->addWidget(attachmentsTitle_, 1, Qt::AlignBaseline);
  attachHeader->addWidget(attach_, 0, Qt::AlignBaseline);
  noAttachments_ = feedbackLabel("feedback-no-attachments", attachmentsSection_, 12);
  // Stays empty here. `renderAttachmentRows` fills it, and its place in the box keeps the rows
  // between the empty hint and the limits.
  rows_ = new QVBoxLayout;
  rows_->setSpacing(6);
  attachmentLimits_ = feedbackLabel("feedback-attachment-limits", attachmentsSection_, 12);
  attachmentError_ = feedbackLabel("feedback-attachment-error", attachmentsSection_, 12);
  attachmentsBox->addLayout(attachHeader);
  attachmentsBox->addWidget(noAttachments_);
  attachmentsBox->addLayout(rows_);
  attachmentsBox->addWidget(attachmentLimits_);
  attachmentsBox->addWidget(attachmentError_);
  sections->addWidget(attachmentsSection_);

  // Diagnostics.
  auto* diagnosticsBox = new QVBoxLayout;
  diagnosticsBox->setSpacing(4);
  diagnostics_ = new QCheckBox(form);
  diagnostics_->setObjectName("feedback-include-diagnostics");
  QObject::connect(diagnostics_, &QCheckBox::toggled, this, [this](bool checked) {
    // `toggled` fires for `setChecked` from `render` as well as for a click, so the flag has to
    // tell them apart.
    if (rendering_) return;
    model_->setIncludesDiagnostics(checked);
  });
  diagnosticsHelp_ = feedbackLabel("feedback-diagnostics-help", form, 12);
  diagnosticsHelp_->setContentsMargins(20, 0, 0, 0);
  diagnosticsBox->addWidget(diagnostics_);
  diagnosticsBox->addWidget(diagnosticsHelp_);
  sections->addLayout(diagnosticsBox);

  // Reply address.
  auto* emailBox = new QVBoxLayout;
  emailBox->setSpacing(6);
  emailTitle_ = feedbackLabel("feedback-reply-email-title", form, 13, QFont::Medium);
  emailRow_ = new QWidget(form);
  auto* emailRow = new QHBoxLayout(emailRow_);
  emailRow->setContentsMargins(0, 0, 0, 0);
  emailRow->setSpacing(4);
  email_ = new QLineEdit(emailRow_);
  email_->setObjectName("feedback-reply-email");
  email_->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
  // Every change, typed or made by assistive technology, goes to the model.
  QObject::connect(email_, &QLineEdit::textChanged, this, [this](const QString& text) {
    if (rendering_) return;
    model_->updateReplyEmail(text.toStdString());
  });
  clearEmail_ = new QToolButton(emailRow_);
  clearEmail_->setObjectName("feedback-clear-email");
  clearEmail_->setAutoRaise(true);
  clearEmail_->setFixedSize(24, 24);
  QObject::connect(clearEmail_, &QAbstractButton::clicked, this, [this] {
    // The address is emptied in the model, and `render` carries that over to the field. This
    // button is hidden while the address is empty, so focus is moved to the field explicitly
    // instead of being left to Qt.
    model_->updateReplyEmail("");
    focusField(Field::email);
  });
  emailRow->addWidget(email_, 1);
  emailRow->addWidget(clearEmail_);
  emailHelp_ = feedbackLabel("feedback-email-help", form, 12);
  emailError_ = feedbackLabel("feedback-email-error", form, 12);
  emailBox->addWidget(emailTitle_);
  emailBox->addWidget(emailRow_);
  emailBox->addWidget(emailHelp_);
  emailBox->addWidget(emailError_);
  sections->addLayout(emailBox);

  // Sending status.
  sendStatus_ = new QWidget(form);
  sendStatus_->setObjectName("feedback-send-status");
  auto* statusRow = new QHBoxLayout(sendStatus_);
  statusRow->setContentsMargins(0, 0, 0, 0);
  statusRow->setSpacing(8);
  auto* progress = new QProgressBar(sendStatus_);
  progress->setObjectName("feedback-send-progress");
  // Equal bounds turn the bar into a busy indicator, as no share of completed work is known here.
  progress->setRange(0, 0);
  progress->setTextVisible(false);
  progress->setFixedSize(48, 8);
  sendStatusText_ = feedbackLabel("feedback-send-status-text", sendStatus_, 13);
  statusRow->addWidget(progress);
  statusRow->addWidget(sendStatusText_, 1);
  sendError_ = feedbackLabel("feedback-send-error", form, 13);
  // `renderStatus` puts an icon inline before the message, which needs rich text; the message must
  // therefore be escaped there.
  sendError_->setTextFormat(Qt::RichText);
  retryWaiting_ = feedbackLabel("feedback-retry-waiting", form, 12);
  sections->addWidget(sendStatus_);
  sections->addWidget(sendError_);
  sections->addWidget(retryWaiting_);
  sections->addStretch(1);
  pages_->addWidget(formPage_);

  // ---- The success view.
  successPage_ = new QWidget(pages_);
  successPage_->setObjectName("feedback-success");
  auto* success = new QVBoxLayout(successPage_);
  success->setContentsMargins(24, 36, 24, 36);
  success->setSpacing(12);
  successIcon_ = new QLabel(successPage_);
  successIcon_->setAlignment(Qt::AlignCenter);
  successTitle_ = feedbackLabel("feedback-success-title", successPage_, 18, QFont::Medium);
  successTitle_->setAlignment(Qt::AlignCenter);
  successText_ = feedbackLabel("feedback-success-text", successPage_, 13);
  successText_->setAlignment(Qt::AlignCenter);
  success->addWidget(successIcon_);
  success->addWidget(successTitle_);
  success->addWidget(successText_);
  pages_->addWidget(successPage_);

  // ---- The divider and the footer.
  auto* divider = new QFrame(content);
  divider->setFrameShape(QFrame::HLine);
  divider->setFrameShadow(QFrame::Plain);
  stack->addWidget(divider);
  auto* footer = new QHBoxLayout;
  footer->setContentsMargins(24, 16, 24, 16);
  footer->setSpacing(8);
  footer->addStretch(1);
  cancel_ = new QPushButton(content);
  cancel_->setObjectName("feedback-cancel");
  cancel_->setAutoDefault(false);
  // `closeRule` makes no check for a busy model or an open panel. For this button `render` covers
  // that by disabling it; `reject` checks for itself.
  QObject::connect(cancel_, &QAbstractButton::clicked, this, [this] { closeRule(); });
  send_ = new QPushButton(content);
  send_->setObjectName("feedback-send");
  QObject::connect(send_, &QAbstractButton::clicked, this, [this] { sendReport(); });
  done_ = new QPushButton(content);
  done_->setObjectName("feedback-done");
  QObject::connect(done_, &QAbstractButton::clicked, this, [this] { closeRule(); });
  footer->addWidget(cancel_);
  footer->addWidget(send_);
  footer->addWidget(done_);
  stack->addLayout(footer);
}

QWidget* FeedbackSheet::fieldWidget(Field field) const {
  switch (field) {
    case Field::description:
      return description_;
    case Field::email:
      return email_;
    case Field::attach:
      return attach_;
    case Field::send:
      return send_;
    case Field::done:
      return done_;
  }
  return nullptr;
}

// No issue gives an empty text, so `render` can set an error label in either case and clear an old
// message with it.
QString FeedbackSheet::issueText(const std::optional<FeedbackValidationIssue>& issue) const {
  return issue ? qtText(strings_, feedbackIssueTextKey(*issue)) : QString();
}

void FeedbackSheet::setStrings(AppStrings strings) {
  strings_ = std::move(strings);
  renderTexts();
  // The ids have not changed, so `renderAttachmentRows` would keep the old rows, with their sizes
  // and button labels in the former language. Forgetting the ids forces a rebuild.
  shownAttachmentIDs_.clear();
  render();
}

void FeedbackSheet::applyPalette(const AppPalette& palette) {
  palette_ = palette;
  QPalette sheet = this->palette();
  sheet.setColor(QPalette::Window, palette_.document());
  setPalette(sheet);
  setAutoFillBackground(true);
  for (QLabel* small : {descriptionHelp_, attachmentLimits_, noAttachments_, diagnosticsHelp_, emailHelp_,
                        retryWaiting_, sendStatusText_, successText_}) {
    setTextColor(small, palette_.secondaryText());
  }
  for (QLabel* error : {descriptionError_, attachmentError_, emailError_, sendError_}) {
    setTextColor(error, palette_.error());
  }
  headerIcon_->setPixmap(symbolIcon("ladybug", palette_.primaryText()).pixmap(20, 20));
  successIcon_->setPixmap(symbolIcon("checkmark.circle", palette_.accent()).pixmap(40, 40));
  attach_->setIcon(symbolIcon("paperclip", palette_.primaryText()));
  clearEmail_->setIcon(symbolIcon("xmark.circle.fill", palette_.secondaryText()));
  // The rules select the button by its object name, so they stop applying if the name set in
  // `build` changes. The disabled state needs a rule of its own, because the first one fixes the
  // background for every state.
  send_->setStyleSheet(QStringLiteral("QPushButton#feedback-send { background: %1; color: %2; border-radius: 5px;"
                                      " padding: 4px 14px; } QPushButton#feedback-send:disabled { background: %3; }")
                           .arg(palette_.accent().name(), palette_.onAccent().name(),
                                palette_.secondaryText().name()));
  // The placeholder takes its colour together with its text, so the texts have to be set again to
  // recolour it.
  renderTexts();
  // Row icons and the size colour are fixed when a row is built, so the rows must be built anew
  // for the new palette.
  shownAttachmentIDs_.clear();
  render();
}

void FeedbackSheet::renderTexts() {
  if (header_ == nullptr) return;
  setWindowTitle(qtText(strings_, StringKey::feedbackTitle));
  header_->setText(qtText(strings_, StringKey::feedbackTitle));
  header_->setAccessibleName(qtText(strings_, StringKey::feedbackTitle));
  descriptionTitle_->setText(qtText(strings_, StringKey::feedbackDescription));
  description_->setAccessibleName(qtText(strings_, StringKey::feedbackDescription));
  // The cast holds because `build` stores a `FeedbackPlaceholder` in this member. Any other widget
  // put there would make it undefined behaviour.
  static_cast<FeedbackPlaceholder*>(placeholder_)
      ->setText(qtText(strings_, StringKey::feedbackDescriptionPlaceholder), palette_.secondaryText());
  descriptionHelp_->setText(qtText(strings_, StringKey::feedbackDescriptionHelp));
  attachmentsTitle_->setText(qtText(strings_, StringKey::feedbackScreenshots));
  attachmentsSection_->setAccessibleName(qtText(strings_, StringKey::feedbackScreenshots));
  attach_->setText(qtText(strings_, StringKey::feedbackAttach));
  attach_->setAccessibleName(qtText(strings_, StringKey::feedbackAttach));
  noAttachments_->setText(qtText(strings_, StringKey::feedbackNoAttachments));
  attachmentLimits_->setText(qtText(strings_, StringKey::feedbackAttachmentLimits));
  diagnostics_->setText(qtText(strings_, StringKey::feedbackIncludeDiagnostics));
  diagnostics_->setAccessibleName(qtText(strings_, StringKey::feedbackIncludeDiagnostics));
  diagnostics_->setAccessibleDescription(qtText(strings_, StringKey::feedbackDiagnosticsHelp));
  diagnosticsHelp_->setText(qtText(strings_, StringKey::feedbackDiagnosticsHelp));
  emailTitle_->setText(qtText(strings_, StringKey::feedbackReplyEmail));
  email_->setAccessibleName(qtText(strings_, StringKey::feedbackReplyEmail));
  clearEmail_->setToolTip(qtText(strings_, StringKey::feedbackClearEmail));
  clearEmail_->setAccessibleName(qtText(strings_, StringKey::feedbackClearEmail));
  emailHelp_->setText(qtText(strings_, StringKey::feedbackEmailHelp));
  retryWaiting_->setText(qtText(strings_, StringKey::feedbackRetryWaiting));
  successTitle_->setText(qtText(strings_, StringKey::feedbackSent));
  successText_->setText(qtText(strings_, StringKey::feedbackSuccess));
  cancel_->setText(qtText(strings_, StringKey::cancel));
  cancel_->setAccessibleName(qtText(strings_, StringKey::cancel));
  done_->setText(qtText(strings_, StringKey::feedbackDone));
  done_->setAccessibleName(qtText(strings_, StringKey::feedbackDone));
}

void FeedbackSheet::render() {
  // Changing a widget can send signals that lead back here; such a nested call is dropped, and the
  // outer one goes on with the remaining widgets.
  if (rendering_) return;
  rendering_ = true;
  const FeedbackFormModel& model = *model_;
  const bool busy = model.isBusy();
  // An open file chooser blocks Attach, Cancel and Send but leaves the fields editable, while a
  // busy model disables the fields as well.
  const bool panelOpen = panel_.isOpen();
  const bool sent = model.phase().kind == FeedbackFormPhase::Kind::sent;

  pages_->setCurrentWidget(sent ? static_cast<QWidget*>(successPage_) : formPage_);
  // The stack takes the height of the page shown, not of the taller one.
  formPage_->setVisible(!sent);
  successPage_->setVisible(sent);

  const QString description = QString::fromStdString(model.draftDescription());
  // `setPlainText` moves the cursor to the start and drops the undo history. When a keystroke
  // comes back from the model, the texts are equal and the editor is left alone.
  if (description_->toPlainText() != description) description_->setPlainText(description);
  placeholder_->setVisible(model.draftDescription().empty());
  description_->setEnabled(!busy);
  // An error takes the place of the help text, so assistive technology reads the problem on the
  // field itself and not only in the separate label.
  description_->setAccessibleDescription(model.descriptionError() ? issueText(model.descriptionError())
                                                                  : qtText(strings_, StringKey::feedbackDescriptionHelp));
  // Restyled only when the border changes: a new style sheet polishes the
  // editor again, which each keystroke should not cost.
  const QString editorStyle =
      QStringLiteral("QPlainTextEdit#feedback-description { border: 1px solid %1; border-radius: 5px;"
                     " background: %2; padding: 4px; }")
          .arg((model.descriptionError() ? palette_.error() : palette_.separator()).name(QColor::HexArgb),
               palette_.document().name());
  // The border colour is written with its alpha channel, which a plain `name()` would drop,
  // turning a translucent separator opaque.
  if (description_->styleSheet() != editorStyle) description_->setStyleSheet(editorStyle);
  descriptionError_->setText(issueText(model.descriptionError()));
  descriptionError_->setVisible(model.descriptionError().has_value());

  attach_->setEnabled(!busy && !panelOpen);
  noAttachments_->setVisible(model.attachments().empty());
  renderAttachmentRows();
  attachmentError_->setText(issueText(model.attachmentError()));
  attachmentError_->setVisible(model.attachmentError().has_value());

  if (diagnostics_->isChecked() != model.draftIncludesDiagnostics()) {
    diagnostics_->setChecked(model.draftIncludesDiagnostics());
  }
  diagnostics_->setEnabled(!busy);

  const QString email = QString::fromStdString(model.draftReplyEmail());
  // Compared first for the same reason as the editor: `setText` puts the cursor at the end, which
  // would disturb typing in the middle of an address.
  if (email_->text() != email) email_->setText(email);
  emailRow_->setEnabled(!busy);
  clearEmail_->setVisible(!model.draftReplyEmail().empty());
  email_->setAccessibleDescription(model.emailError() ? issueText(model.emailError())
                                                      : qtText(strings_, StringKey::feedbackEmailHelp));
  emailError_->setText(issueText(model.emailError()));
  emailError_->setVisible(model.emailError().has_value());

  // Rows, errors and status must be settled before the height is worked out below, because each
  // label shown or hidden changes it. A form that needs 430 gets 430; one that needs 700 gets 560
  // and scrolls.
  renderStatus();
  // As tall as the form needs at its width, up to 560; beyond that it scrolls.
  formPage_->setFixedHeight(std::min(formContent_->heightForWidth(formPage_->width()), 560));

  cancel_->setVisible(!sent);
  cancel_->setEnabled(!busy && !panelOpen);
  send_->setVisible(!sent);
  send_->setEnabled(!busy && !panelOpen && model.canSubmit());
  StringKey sendTitle = StringKey::feedbackSend;
  // Only the title follows the phase. After a failure the button offers a retry, yet it still runs
  // `sendReport`, just as for a first attempt.
  switch (model.phase().kind) {
    case FeedbackFormPhase::Kind::preparing:
      sendTitle = StringKey::feedbackPreparing;
      break;
    case FeedbackFormPhase::Kind::sending:
      sendTitle = StringKey::feedbackSending;
      break;
    case FeedbackFormPhase::Kind::failed:
      sendTitle = StringKey::feedbackRetry;
      break;
    case FeedbackFormPhase::Kind::editing:
    case FeedbackFormPhase::Kind::sent:
      break;
  }
  send_->setText(qtText(strings_, sendTitle));
  send_->setAccessibleName(qtText(strings_, sendTitle));
  done_->setVisible(sent);
  // Return is the default action: Send while the form shows, Done after.
  send_->setDefault(!sent);
  done_->setDefault(sent);
  rendering_ = false;
}

void FeedbackSheet::renderStatus() {
  const FeedbackFormModel& model = *model_;
  const FeedbackFormPhase& phase = model.phase();
  const bool waiting = !model.canSubmit() && !phase.isBusy();
  sendStatus_->setVisible(phase.isBusy());
  sendStatusText_->setText(qtText(strings_, phase.kind == FeedbackFormPhase::Kind::sending
                                                ? StringKey::feedbackSending
                                                : StringKey::feedbackPreparing));
  // A failed phase without failure details shows no message, which also makes it valid to read
  // `phase.failure` below.
  const bool failed = phase.kind == FeedbackFormPhase::Kind::failed && phase.failure;
  sendError_->setVisible(failed);
  if (failed) {
    // Only `notStarted` selects the plain failure text; any other delivery state gets the one for
    // an uncertain outcome.
    const StringKey key = phase.failure->delivery == FeedbackDelivery::notStarted ? StringKey::feedbackDeliveryFailure
                                                                                  : StringKey::feedbackDeliveryUncertain;
    const QString text = qtText(strings_, key);
    QByteArray icon;
    {
      // The icon is turned into PNG bytes in memory so that it can stand in the text as a data
      // URL, without a file or resource. The enclosing block destroys the buffer before the bytes
      // are encoded.
      QPixmap pixmap = symbolIcon("exclamationmark.circle", palette_.error()).pixmap(14, 14);
      QBuffer buffer(&icon);
      buffer.open(QIODevice::WriteOnly);
      pixmap.save(&buffer, "PNG");
    }
    // Escaping keeps a character such as `<` in a translation from opening a tag. The accessible
    // name gets the unescaped text without the image.
    sendError_->setText(QStringLiteral("<img src=\"data:image/png;base64,%1\"> %2")
                            .arg(QString::fromLatin1(icon.toBase64()), text.toHtmlEscaped()));
    sendError_->setAccessibleName(text);
  }
  // `waiting` alone can also hold once the report is sent, so the phase is tested too: the hint
  // belongs to an editable or failed form that the model does not accept for sending at the
  // moment.
  retryWaiting_->setVisible(waiting && (phase.kind == FeedbackFormPhase::Kind::editing || failed));
}

// Rebuilds the rows only when the ids or their order differ from those shown, so an ordinary
// render keeps the widgets and any focus on them. Changes of language or colour go unnoticed here;
// whoever makes one must clear `shownAttachmentIDs_` first.
void FeedbackSheet::renderAttachmentRows() {
  const auto& attachments = model_->attachments();
  std::vector<Uuid> ids;
  for (const auto& attachment : attachments) ids.push_back(attachment.id);
  const bool busy = model_->isBusy();
  if (ids == shownAttachmentIDs_) {
    // The search goes through the rows as well, and the remove buttons are the only tool buttons
    // in this section; Attach is a push button. A tool button added to the section for another
    // purpose would be switched along with them.
    for (QToolButton* remove : attachmentsSection_->findChildren<QToolButton*>()) remove->setEnabled(!busy);
    return;
  }
  shownAttachmentIDs_ = ids;
  // `takeAt` hands over the layout item, which is deleted here, but not the row widget. The row
  // goes through `deleteLater` because a click on its own remove button can lead to this rebuild,
  // and the button must outlive its signal handler.
  while (QLayoutItem* item = rows_->takeAt(0)) {
    if (QWidget* row = item->widget()) row->deleteLater();
    delete item;
  }
  for (const FeedbackAttachment& attachment : attachments) {
    auto* row = new QWidget(attachmentsSection_);
    row->setObjectName(QString::fromStdString("feedback-attachment-" + attachment.id.uuidString()));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    auto* symbol = new QLabel(row);
    symbol->setPixmap(symbolIcon("photo", palette_.secondaryText()).pixmap(16, 16));
    auto* name = feedbackLabel("feedback-attachment-name", row, 13);
    // By default a label guesses the format, so a file name that looks like markup would be
    // rendered as such instead of shown literally.
    name->setTextFormat(Qt::PlainText);
    name->setText(QString::fromStdString(attachment.fileName));
    name->setAccessibleName(QString::fromStdString(attachment.fileName));
    name->setWordWrap(true);
    // Two lines at most; what does not fit is cut.
    name->setMaximumHeight(2 * name->fontMetrics().lineSpacing());
    // Ignoring the width hint keeps a long file name from widening the row; the name gets what the
    // icon, size and button leave over.
    name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto* size = feedbackLabel("feedback-attachment-size", row, 12);
    size->setWordWrap(false);
    size->setText(QString::fromStdString(strings_.byteCountText(attachment.byteCount)));
    size->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setTextColor(size, palette_.secondaryText());
    auto* remove = new QToolButton(row);
    remove->setObjectName(QString::fromStdString("feedback-remove-attachment-" + attachment.id.uuidString()));
    remove->setAutoRaise(true);
    remove->setFixedSize(28, 28);
    remove->setIcon(symbolIcon("xmark", palette_.primaryText()));
    const QString label = QString::fromStdString(
        strings_.formatted(StringKey::feedbackRemoveAttachmentFormat, {FormatArgument(attachment.fileName)}));
    remove->setToolTip(label);
    remove->setAccessibleName(label);
    remove->setEnabled(!busy);
    // The id is captured by value, since the attachment that the loop refers to may be gone by the
    // time of the click. Focus moves to Attach because the clicked button disappears with its row.
    QObject::connect(remove, &QAbstractButton::clicked, this, [this, id = attachment.id] {
      model_->removeAttachment(id);
      focusField(Field::attach);
    });
    layout->addWidget(symbol);
    layout->addWidget(name, 1);
    layout->addWidget(size);
    layout->addWidget(remove);
    rows_->addWidget(row);
  }
}

void FeedbackSheet::focusField(Field field) {
  QWidget* widget = fieldWidget(field);
  // `isVisible` is also false while a parent is hidden, so the address field is passed over when
  // the success page is showing.
  if (widget != nullptr && widget->isVisible()) widget->setFocus(Qt::OtherFocusReason);
}

void FeedbackSheet::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Centred over a shorter window the sheet could start above the screen;
  // its header and first field stay in view.
  if (QScreen* screen = this->screen()) {
    const QRect available = screen->availableGeometry();
    const QRect frame = frameGeometry();
    // The frame includes the title bar, so the shift is measured on it. With usable space starting
    // at 30 and the frame at -20, the sheet moves down by 50.
    if (frame.top() < available.top()) move(x(), y() + available.top() - frame.top());
  }
  // Later shows leave the focus where it was. The flag is set after the move, so this first focus
  // change cannot count as leaving the address field.
  if (!shownOnce_) {
    focusField(Field::description);
    shownOnce_ = true;
  }
}

void FeedbackSheet::attach() {
  // The same condition disables the button in `render`; here it also stops a click that arrives
  // before the next render.
  if (model_->isBusy() || panel_.isOpen()) return;
  FileChooserOptions options;
  options.title = qtText(strings_, StringKey::feedbackScreenshots);
  options.acceptLabel = qtText(strings_, StringKey::feedbackAttach);
  options.multipleFiles = true;
  // Both spellings are listed because matching can be case-sensitive, and `*.jpg` alone would then
  // hide `PHOTO.JPG`.
  options.nameFilters = {QStringLiteral("PNG, JPEG (*.png *.PNG *.jpg *.JPG *.jpeg *.JPEG *.jpe *.JPE)")};
  QPointer<FeedbackSheet> self(this);
  panel_.open(this, options, [self](std::vector<std::string> paths) {
    // The pointer covers a sheet already destroyed; the flag covers one whose destructor is
    // running, when the pointer is not yet null.
    if (!self || self->destroying_) return;
    // Comes before the check for an empty choice, so the buttons also follow the panel's state
    // after the user cancels.
    self->render();
    if (paths.empty()) return;
    // The task has its own share of the model, which keeps it alive until the files are added even
    // if the sheet goes meanwhile.
    startOnMainActor([self, model = self->model_, paths = std::move(paths)]() -> Task<void> {
      co_await model->addAttachments(paths);
      if (self) self->focusField(Field::attach);
    });
  });
  // `render` reads `panel_.isOpen()`, so it has to run again after the panel opens to disable
  // Attach, Cancel and Send.
  render();
}

void FeedbackSheet::sendReport() {
  if (model_->isBusy() || panel_.isOpen()) return;
  QPointer<FeedbackSheet> self(this);
  // Focus is chosen only after `send` has finished, because `focusAfterSend` reads the errors and
  // the phase it leaves behind.
  startOnMainActor([self, model = model_]() -> Task<void> {
    co_await model->send();
    if (self) self->focusAfterSend();
  });
}

// With several errors set, the description wins over the address and the address over the
// attachments. Without one, focus goes to Done after success and otherwise to Send, ready for
// another try. Done can take focus only once `render` has made it visible.
void FeedbackSheet::focusAfterSend() {
  if (model_->descriptionError()) {
    focusField(Field::description);
  } else if (model_->emailError()) {
    focusField(Field::email);
  } else if (model_->attachmentError()) {
    focusField(Field::attach);
  } else if (model_->phase().kind == FeedbackFormPhase::Kind::sent) {
    focusField(Field::done);
  } else {
    focusField(Field::send);
  }
}

// The model can refuse the reset, and then the sheet stays as it is. Nothing is hidden here either
// way: that is left to `onClose_`.
void FeedbackSheet::closeRule() {
  if (model_->reset() && onClose_) onClose_();
}

// `QDialog` calls this for Escape. The base version would hide the sheet without resetting the
// model, so it runs only once `closing_` is set.
void FeedbackSheet::reject() {
  if (closing_) {
    QDialog::reject();
    return;
  }
  // Escape is the cancel button's key: refused while busy or while choosing.
  if (!model_->isBusy() && !panel_.isOpen()) closeRule();
}

void FeedbackSheet::closeProgrammatically() {
  // Lets a following `reject` or `closeEvent` through to the base class. This path neither asks
  // whether the model is busy nor resets it.
  closing_ = true;
  panel_.cancel();
  QDialog::reject();
}

void FeedbackSheet::closeEvent(QCloseEvent* event) {
  if (closing_) {
    QDialog::closeEvent(event);
    return;
  }
  // Refused even when the sheet is idle, since accepting would hide the dialog before its owner
  // has decided. While the model is busy, the panel is open or no callback was given, the close
  // request has no further effect.
  event->ignore();
  // The window system's close; the window drops the form when it allows it.
  if (!model_->isBusy() && !panel_.isOpen() && requestDismissal_) requestDismissal_();
}

}  // namespace korvello
