// `FeedbackSheet`: the modal sheet in which the user reports a problem: a
// description, screenshots chosen from disk, the optional diagnostics and an
// optional reply address. It holds no form logic: it shows the feedback form
// model, forwards every edit to it, and decides the layout, the texts, which
// controls are enabled, where the keyboard focus goes and how the attach
// panel runs.
//
//   auto* sheet = new FeedbackSheet(form, strings, palette, onClose, requestDismissal, window);
//   sheet->open();
//
// Cancel (Escape) and Done reset the form and, when it lets itself be
// reset, call `onClose`; the window system's close asks `requestDismissal`.
// Both are refused while the form is busy or the attach panel is open.
// Controls carry fixed object names ("feedback-send", ...) and accessible
// names in the interface language.
//
// Main actor only. Ownership rule: the sheet shares the form with the
// window; the tasks of its send and attach flows keep the form alive and
// look the sheet up through a guarded pointer. Closing it cancels an open
// panel, which then adds nothing.
#pragma once

#include <QDialog>
#include <QPointer>

#include <functional>
#include <memory>
#include <vector>

#include "core/uuid.h"
#include "domain/settings/app_strings.h"
#include "feedback/feedback_form_model.h"
#include "ui/app_palette.h"
#include "ui/file_chooser_panel.h"

class QAbstractButton;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace korvello {

// The text of an issue, by its string key.
StringKey feedbackIssueTextKey(FeedbackValidationIssue issue);

class FeedbackSheet final : public QDialog {
public:
  enum class Field { description, email, attach, send, done };

  FeedbackSheet(std::shared_ptr<FeedbackFormModel> model, AppStrings strings, AppPalette palette,
                std::function<void()> onClose, std::function<bool()> requestDismissal, QWidget* parent);
  ~FeedbackSheet() override;

  void setStrings(AppStrings strings);
  void applyPalette(const AppPalette& palette);
  // The window's own close: always closes, cancelling an open panel.
  void closeProgrammatically();

  const std::shared_ptr<FeedbackFormModel>& model() const { return model_; }
  FileChooserPanel& attachmentPanel() { return panel_; }
  QWidget* fieldWidget(Field field) const;
  bool isBusy() const { return model_->isBusy(); }

  void reject() override;

protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;

private:
  void build();
  void render();
  void renderTexts();
  void renderAttachmentRows();
  void renderStatus();
  void attach();
  void sendReport();
  void closeRule();
  void focusField(Field field);
  void focusAfterSend();
  QString issueText(const std::optional<FeedbackValidationIssue>& issue) const;

  std::shared_ptr<FeedbackFormModel> model_;
  AppStrings strings_;
  AppPalette palette_;
  std::function<void()> onClose_;
  std::function<bool()> requestDismissal_;
  FileChooserPanel panel_;
  ObserverRegistration observer_;
  bool closing_ = false;
  bool destroying_ = false;
  bool rendering_ = false;
  bool shownOnce_ = false;
  std::vector<Uuid> shownAttachmentIDs_;
  QMetaObject::Connection focusConnection_;

  QLabel* headerIcon_ = nullptr;
  QLabel* header_ = nullptr;
  QStackedWidget* pages_ = nullptr;
  QScrollArea* formPage_ = nullptr;
  QWidget* formContent_ = nullptr;
  QWidget* successPage_ = nullptr;
  QLabel* successIcon_ = nullptr;
  QLabel* successTitle_ = nullptr;
  QLabel* successText_ = nullptr;
  QLabel* descriptionTitle_ = nullptr;
  QPlainTextEdit* description_ = nullptr;
  QWidget* placeholder_ = nullptr;
  QLabel* descriptionHelp_ = nullptr;
  QLabel* descriptionError_ = nullptr;
  QWidget* attachmentsSection_ = nullptr;
  QLabel* attachmentsTitle_ = nullptr;
  QPushButton* attach_ = nullptr;
  QLabel* noAttachments_ = nullptr;
  QVBoxLayout* rows_ = nullptr;
  QLabel* attachmentLimits_ = nullptr;
  QLabel* attachmentError_ = nullptr;
  QCheckBox* diagnostics_ = nullptr;
  QLabel* diagnosticsHelp_ = nullptr;
  QLabel* emailTitle_ = nullptr;
  QWidget* emailRow_ = nullptr;
  QLineEdit* email_ = nullptr;
  QToolButton* clearEmail_ = nullptr;
  QLabel* emailHelp_ = nullptr;
  QLabel* emailError_ = nullptr;
  QWidget* sendStatus_ = nullptr;
  QLabel* sendStatusText_ = nullptr;
  QLabel* sendError_ = nullptr;
  QLabel* retryWaiting_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QPushButton* send_ = nullptr;
  QPushButton* done_ = nullptr;
};

}  // namespace korvello
