// `StartupView`: what a main window shows until start-up has published the
// composition root: a progress indicator while start-up prepares (or has not
// started), else the failure text (the writer-failure text when the store
// ownership lock could not be taken) with a retry button, which answers
// Return, and a button that opens the recovery document.
//
// Object names (the accessibility identifiers): "startup.preparing",
// "startup.failure", "startup.retry", "startup.recovery".
//
// Main actor only (the GUI thread). Ownership rule: the start-up model must
// outlive the view; the view stops observing it when destroyed.
#pragma once

#include <QWidget>

#include <functional>

#include "domain/settings/app_strings.h"
#include "ui/startup_view_model.h"

class QLabel;
class QPushButton;

namespace korvello {

class StartupView final : public QWidget {
public:
  // `retry`: runs instead of a new preparation when given. `openRecovery`:
  // opens the recovery document; empty when the bundle has none.
  StartupView(StartupViewModel& startup, const AppStrings& strings, std::function<void()> retry,
              std::function<void()> openRecovery, QWidget* parent = nullptr);
  ~StartupView() override;

  QSize sizeHint() const override;

private:
  void render();
  void onRetry();

  StartupViewModel& startup_;
  AppStrings strings_;
  std::function<void()> retry_;
  std::function<void()> openRecovery_;
  StartupViewModel::ObserverID observer_ = 0;

  QWidget* preparing_ = nullptr;
  QWidget* failure_ = nullptr;
  QLabel* failureText_ = nullptr;
  QPushButton* retryButton_ = nullptr;
  QPushButton* recoveryButton_ = nullptr;
};

}  // namespace korvello
