// `MainWindow`: the one window of the window group "korvello.main" (its
// object name). It shows the start-up view until start-up has published the
// composition root, then the main content; in a test host without a root it
// shows nothing. The main content comes from the content factory the
// application sets. Each time the start-up view comes on screen it starts a
// preparation (one already running makes that a no-op). The start-up view is
// laid out right to left for Arabic, Persian and Hebrew.
//
// Main actor only (the GUI thread). Ownership rule: the start-up model must
// outlive the window.
#pragma once

#include <QMainWindow>

#include <functional>

#include "domain/settings/app_strings.h"
#include "ui/startup_view.h"
#include "ui/startup_view_model.h"

class QStackedWidget;

namespace korvello {

class MainWindow final : public QMainWindow {
public:
  static constexpr const char* kWindowGroupIdentifier = "korvello.main";

  // `showsStartup`: false in a test host, which shows nothing until its
  // tests publish a root.
  MainWindow(StartupViewModel& startup, bool showsStartup, const AppStrings& strings, RecoveryDocument recovery,
             QWidget* parent = nullptr);
  ~MainWindow() override;

  // The start-up view while it is shown, else null.
  StartupView* startupView() const { return startupView_; }
  // The main content once the root is published, else null.
  QWidget* content() const { return content_; }

  // Builds the main content when the root is published; without one the
  // content is an empty area.
  using ContentFactory = std::function<QWidget*(QWidget* parent)>;
  void setContentFactory(ContentFactory factory) { contentFactory_ = std::move(factory); }

protected:
  void showEvent(QShowEvent* event) override;

private:
  void update();
  void startPreparation();

  StartupViewModel& startup_;
  bool showsStartup_;
  AppStrings strings_;
  RecoveryDocument recovery_;
  ObserverRegistration observer_;
  ContentFactory contentFactory_;

  QStackedWidget* stack_ = nullptr;
  StartupView* startupView_ = nullptr;
  QWidget* content_ = nullptr;
  QWidget* empty_ = nullptr;
};

}  // namespace korvello
