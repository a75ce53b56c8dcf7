// `StartupView`: what a main window shows until start-up has published the
// composition root: a progress indicator while start-up prepares (or has not
// started), else the failure text (the writer-failure text when another copy
// holds the library) with a retry button, which answers Return, and a button
// that opens the recovery instructions. When nothing can open them, the view
// shows where the file is, so the user can read it some other way.
//
// Object names (the accessibility identifiers): "startup.preparing",
// "startup.failure", "startup.retry", "startup.recovery",
// "startup.recovery.location".
//
// Main actor only (the GUI thread). Ownership rule: the start-up model must
// outlive the view; the view stops observing it when destroyed.
#pragma once

#include <QWidget>

#include <functional>
#include <memory>
#include <string>

#include "domain/settings/app_strings.h"
#include "ui/startup_view_model.h"

class QLabel;
class QPushButton;

namespace korvello {

// Opens a document with the desktop's default application.
class DocumentOpening {
public:
  virtual ~DocumentOpening() = default;
  // Opens nothing: a desktop without a default application.
  static std::shared_ptr<DocumentOpening> none();
  // False when nothing could open it.
  virtual bool openDocument(const std::string& path) = 0;
};

// The recovery instructions: the file, and how to open it.
struct RecoveryDocument {
  // Empty when the application was installed without it: the button is inert.
  std::string path;
  // Never null.
  std::shared_ptr<DocumentOpening> opening = DocumentOpening::none();
};

class StartupView final : public QWidget {
public:
  // `retry`: runs instead of a new preparation when given.
  StartupView(StartupViewModel& startup, const AppStrings& strings, std::function<void()> retry,
              RecoveryDocument recovery, QWidget* parent = nullptr);
  ~StartupView() override;

  QSize sizeHint() const override;

private:
  void render();
  void onRetry();
  void onRecovery();

  StartupViewModel& startup_;
  AppStrings strings_;
  std::function<void()> retry_;
  RecoveryDocument recovery_;
  ObserverRegistration observer_;

  QWidget* preparing_ = nullptr;
  QWidget* failure_ = nullptr;
  QLabel* failureText_ = nullptr;
  QPushButton* retryButton_ = nullptr;
  QPushButton* recoveryButton_ = nullptr;
  QLabel* recoveryLocation_ = nullptr;
};

}  // namespace korvello
