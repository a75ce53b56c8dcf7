// `ContentViewSettings`: the settings screen the window shows in place of
// its workspace, and the interface language it reads from the stored
// preference and the preferred languages.
//
// Owned by `ContentViewState`; main actor only.
#pragma once

#include <optional>
#include <string>

#include "domain/languages/app_language.h"
#include "domain/settings/app_strings.h"
#include "model_resources/model_resource_configuration.h"
#include "presentation/settings_section.h"

namespace korvello {

class ContentViewState;

class ContentViewSettings {
public:
  explicit ContentViewSettings(ContentViewState& window);
  ContentViewSettings(const ContentViewSettings&) = delete;
  ContentViewSettings& operator=(const ContentViewSettings&) = delete;

  // ---- The settings screen
  const std::optional<SettingsSection>& settingsSection() const { return settingsSection_; }
  const std::optional<ModelResourceConfiguration>& settingsModelConfiguration() const {
    return settingsModelConfiguration_;
  }
  bool isWorkspaceVisible() const { return !settingsSection_.has_value(); }
  void openSettings(SettingsSection section, std::optional<ModelResourceConfiguration> configuration = {});
  void closeSettings();
  // The section the settings screen edits: `recording` while none is shown.
  SettingsSection settingsSectionBinding() const;
  void setSettingsSectionBinding(SettingsSection section);

  // ---- Language
  AppLanguage automaticLanguage() const { return automaticLanguage_; }
  AppLanguage interfaceLanguage() const;
  AppStrings strings() const { return AppStrings(interfaceLanguage()); }
  std::string interfaceLocaleIdentifier() const;
  bool isRightToLeft() const;
  // Re-reads the preferred languages (at activation: Linux sends no notice
  // when they change).
  void refreshAutomaticLanguage();
  // The stored "appLanguage" preference changed.
  void interfaceLanguagePreferenceChanged();

private:
  ContentViewState& window_;
  std::optional<SettingsSection> settingsSection_;
  std::optional<ModelResourceConfiguration> settingsModelConfiguration_;
  AppLanguage automaticLanguage_;
};

}  // namespace korvello
