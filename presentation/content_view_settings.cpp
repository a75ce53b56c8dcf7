/*
 * Tracks which settings section covers the workspace and works out the interface language. An
 * empty section means the workspace is visible. The language is resolved on demand from the stored
 * preference, falling back to a cached value derived from the preferred languages.
 */
#include "presentation/content_view_settings.h"

#include "domain/settings/app_settings.h"
#include "presentation/content_view_state.h"

namespace korvello {

// Reads the preferred languages through `window`, so its environment must be usable before this
// object is built.
ContentViewSettings::ContentViewSettings(ContentViewState& window)
    : window_(window),
      automaticLanguage_(
          appLanguageFromPreferredLanguages(window.environment().preferredLanguages.preferredLanguages())) {}

void ContentViewSettings::openSettings(SettingsSection section,
                                       std::optional<ModelResourceConfiguration> configuration) {
  window_.keyboardFocus().dropKeyboardFocus();
  settingsModelConfiguration_ = std::move(configuration);
  settingsSection_ = section;
  window_.notify();
}

void ContentViewSettings::closeSettings() {
  window_.keyboardFocus().dropKeyboardFocus();
  settingsSection_.reset();
  settingsModelConfiguration_.reset();
  window_.notify();
}

SettingsSection ContentViewSettings::settingsSectionBinding() const {
  return settingsSection_.value_or(SettingsSection::recording);
}

void ContentViewSettings::setSettingsSectionBinding(SettingsSection section) {
  // A model configuration lasts only for the section it was opened with; switching sections here
  // drops it.
  settingsModelConfiguration_.reset();
  settingsSection_ = section;
  window_.notify();
}

AppLanguage ContentViewSettings::interfaceLanguage() const {
  auto stored = window_.environment().appSettings.userDefaults().object("appLanguage");
  // Null stands for no stored preference. Whenever the conversion yields no language, the
  // automatic one applies.
  if (auto language = appLanguageFromStoredValue(stored ? &*stored : nullptr)) return *language;
  return automaticLanguage_;
}

std::string ContentViewSettings::interfaceLocaleIdentifier() const {
  return std::string(localizationIdentifier(interfaceLanguage()));
}

bool ContentViewSettings::isRightToLeft() const { return korvello::isRightToLeft(interfaceLanguage()); }

void ContentViewSettings::refreshAutomaticLanguage() {
  AppLanguage language =
      appLanguageFromPreferredLanguages(window_.environment().preferredLanguages.preferredLanguages());
  // Skips the notification when nothing changed, as this can run at every activation.
  if (language == automaticLanguage_) return;
  automaticLanguage_ = language;
  window_.notify();
}

// Nothing is cached for the stored preference, so notifying is enough: the next
// `interfaceLanguage` call reads the new value.
void ContentViewSettings::interfaceLanguagePreferenceChanged() { window_.notify(); }

}  // namespace korvello
