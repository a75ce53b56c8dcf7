// The update views. `UpdateControls` is the settings' update section:
// status, the ready or skipped version's actions, and the check button.
// `UpdateReadyButton` is the round header-row button shown only while an
// update is ready to install. Both lay out what presentation/'s update
// presentation decides, show nothing for `UpdateOffering::none()` and follow its
// changes and those of the busy reason.
//
// `UpdatePromptDriver` is the updater's standard prompt for what the
// coordinator leaves to the user: a dialog offering Install, Skip This
// Version and Later.
//
// Main actor only. Ownership rule: the views share the offering, never null.
#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

#include "domain/settings/app_strings.h"
#include "platform/updates/updater.h"
#include "presentation/update_presentation.h"

class QBoxLayout;
class QLabel;
class QProgressBar;
class QPushButton;
class QVariantAnimation;

namespace korvello {

class UpdateControls final : public QWidget {
public:
  UpdateControls(std::shared_ptr<UpdateOffering> offering, const AppStrings& strings, QWidget* parent = nullptr);
  ~UpdateControls() override;

  void setStrings(const AppStrings& strings);
  // The retry button's action: installs the skipped version again when that
  // attempt failed, else checks again (which also retries a failed skip).
  void performPrimaryAction();

protected:
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;

private:
  void render();
  void watchBusyReason();
  void busyReasonChanged();
  void arrangeReadyActions();

  std::shared_ptr<UpdateOffering> offering_;
  AppStrings strings_;
  ObserverRegistration observer_;
  std::shared_ptr<void> busyWatch_;
  // What the widgets show now; none until the first shown pass and after a
  // change of strings.
  struct Rendered {
    UpdateControlsPresentation presentation;
    QColor secondary;
  };
  std::optional<Rendered> rendered_;
  // The busy reason changed while off screen, and the watch is not armed.
  bool busyReasonStale_ = false;

  QWidget* skippedSection_ = nullptr;
  QLabel* skippedHeading_ = nullptr;
  QLabel* skippedExplanation_ = nullptr;
  QPushButton* installSkipped_ = nullptr;
  QWidget* readySection_ = nullptr;
  QLabel* readyHeading_ = nullptr;
  QWidget* readyActions_ = nullptr;
  QBoxLayout* readyActionsLayout_ = nullptr;
  QPushButton* restart_ = nullptr;
  QPushButton* skip_ = nullptr;
  QLabel* busyHint_ = nullptr;
  QWidget* progress_ = nullptr;
  QProgressBar* progressBar_ = nullptr;
  QLabel* progressLabel_ = nullptr;
  QLabel* statusText_ = nullptr;
  QPushButton* retry_ = nullptr;
  QPushButton* check_ = nullptr;
};

class UpdateReadyButton final : public QAbstractButton {
public:
  UpdateReadyButton(std::shared_ptr<UpdateOffering> offering, const AppStrings& strings, bool reduceMotion,
                    QWidget* parent = nullptr);
  ~UpdateReadyButton() override;

  void setStrings(const AppStrings& strings);
  QSize sizeHint() const override;
  // The popover that says why a click waits; none while not shown.
  QWidget* busyHintPopover() const;

protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;

private:
  void render();
  void watchBusyReason();
  void busyReasonChanged();
  void clicked();
  void showBusyHint();
  void hideBusyHint();
  QString hintText() const;
  void animateHover(bool hovered);

  std::shared_ptr<UpdateOffering> offering_;
  AppStrings strings_;
  bool reduceMotion_ = false;
  ObserverRegistration observer_;
  std::shared_ptr<void> busyWatch_;
  // What the button shows now; none until the first pass with an offering
  // and after a change of strings.
  std::optional<UpdateReadyButtonPresentation> rendered_;
  // The busy reason changed while hidden, and the watch is not armed.
  bool busyReasonStale_ = false;
  bool isHovered_ = false;
  double hoverAmount_ = 0;
  QVariantAnimation* hoverAnimation_ = nullptr;
  QPointer<QWidget> popover_;
};

class UpdatePromptDriver final : public UpdateUserDriver {
public:
  explicit UpdatePromptDriver(QWidget* parentWindow = nullptr);
  ~UpdatePromptDriver() override;

  void showUpdateFound(const UpdateItem& item, UpdateStage stage, UpdateReply reply) override;
  void showReadyToInstallAndRelaunch(UpdateReply reply) override;
  void showUserInitiatedUpdateCheck(std::function<void()> cancellation) override;
  void showUpdateNotFound(const UpdaterError& error, std::function<void()> acknowledgement) override;

  // The dialog on screen; none while none is shown.
  QWidget* dialog() const { return dialog_; }

private:
  void present(const QString& text, bool offersSkip, UpdateReply reply);

  QPointer<QWidget> parentWindow_;
  QPointer<QWidget> dialog_;
};

}  // namespace korvello
