// The model-resources card of the settings: whether the models of the chosen
// configuration are installed, with Install, Refresh, Cancel and Retry.
// `presentModelResourceCard` decides what the card shows from the settings
// object; `ModelResourceSettingsView` only lays that out and forwards the
// buttons. It shows nothing while everything is installed and no
// installation runs; each time it is shown, or given another configuration,
// it re-checks the installed files explicitly.
//
// Main actor only. Ownership rule: the view shares the settings object.
#pragma once

#include <QWidget>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "domain/settings/app_strings.h"
#include "model_resources/model_resource_configuration.h"
#include "presentation/model_resource_settings.h"
#include "ui/scoped_task.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace korvello {

class AppPalette;

struct ModelResourceCardPresentation {
  enum class Status { checking, panel, text };
  enum class Progress { none, indeterminate, determinate };
  struct Panel {
    StringKey title = StringKey::modelInstallationPreparing;
    Progress progress = Progress::none;
    double fraction = 0;
    std::optional<std::string> detail;
    bool detailIsError = false;
    bool showsCancel = false;
    bool showsRetry = false;
  };

  bool showsCard = false;
  Status status = Status::checking;
  // With `Status::text`.
  StringKey statusKey = StringKey::modelSetMissing;
  bool statusIsError = false;
  bool isMissingStatus = false;
  Panel panel;
  std::optional<std::int64_t> missingBytes;
  bool showsInstall = false;
  bool showsRefresh = false;
  bool refreshEnabled = false;
};

ModelResourceCardPresentation presentModelResourceCard(const ModelResourceSettings& settings,
                                                       const ModelResourceConfiguration& selection,
                                                       const AppStrings& strings);

class ModelResourceSettingsView final : public QWidget {
public:
  ModelResourceSettingsView(std::shared_ptr<ModelResourceSettings> settings, ModelResourceConfiguration selection,
                            const AppStrings& strings, QWidget* parent = nullptr);
  ~ModelResourceSettingsView() override;

  const ModelResourceConfiguration& selection() const { return selection_; }
  // Another configuration is checked again at once.
  void setSelection(ModelResourceConfiguration selection);
  void setStrings(const AppStrings& strings);
  void applyPalette(const AppPalette& palette);
  bool showsResourceDetails() const { return showsResourceDetails_; }
  void setShowsResourceDetails(bool shows) { showsResourceDetails_ = shows; }
  QWidget* card() const { return card_; }

protected:
  void showEvent(QShowEvent* event) override;

private:
  void render();
  void recheck();

  std::shared_ptr<ModelResourceSettings> settings_;
  ModelResourceConfiguration selection_;
  AppStrings strings_;
  bool showsResourceDetails_ = false;
  ObserverRegistration observer_;
  ScopedTask check_;

  QWidget* card_ = nullptr;
  QWidget* checking_ = nullptr;
  QLabel* checkingLabel_ = nullptr;
  QLabel* status_ = nullptr;
  QWidget* panel_ = nullptr;
  QLabel* panelTitle_ = nullptr;
  QProgressBar* panelProgress_ = nullptr;
  QLabel* panelDetail_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QPushButton* retry_ = nullptr;
  QLabel* missingBytes_ = nullptr;
  QPushButton* install_ = nullptr;
  QPushButton* refresh_ = nullptr;
  QColor errorColor_;
  QColor secondaryColor_;
};

}  // namespace korvello
