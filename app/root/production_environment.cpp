/*
 * Opens the preferences store and the power source once, at construction, and lends them to
 * start-up by raw pointer. The data directory and the preferred languages are passed as a callback
 * and an object instead, so they are worked out when start-up asks for them.
 */
#include "app/root/production_environment.h"

#include "core/json.h"
#include <cstdlib>

#include "domain/paths/app_paths.h"
#include "platform/bundle/bundle.h"
#include "platform/defaults/file_user_defaults.h"
#include "platform/defaults/preferred_languages.h"
#include "platform/power/power_source.h"
#include "domain/languages/preferred_languages.h"

namespace korvello {

namespace {

// Returns null for a variable that is not set, so whatever takes this function as its lookup has
// to accept null.
const char* environmentValue(const char* name) { return std::getenv(name); }

// The desktop's languages as the process environment names them.
class EnvironmentPreferredLanguages final : public PreferredLanguages {
public:
  std::vector<std::string> preferredLanguages() const override {
    return preferredLanguagesFromEnvironment(environmentValue);
  }
};

}  // namespace

// value() takes for granted that the environment yields a store path; there is no fallback
// location.
ProductionEnvironment::ProductionEnvironment()
    : userDefaults_(std::make_unique<FileUserDefaults>(
          FileUserDefaults::storePath(FileUserDefaults::configHome(environmentValue)).value())),
      powerSource_(std::make_unique<ProductionPowerSource>()) {}

// Defined here, where both owned types are complete; the header only forward-declares them, and
// unique_ptr cannot delete an incomplete type.
ProductionEnvironment::~ProductionEnvironment() = default;

UserDefaults& ProductionEnvironment::userDefaults() { return *userDefaults_; }

ApplicationStartup::Environment ProductionEnvironment::startupEnvironment() {
  ApplicationStartup::Environment environment;
  environment.processEnvironment = currentProcessEnvironment();
  environment.bundle = &Bundle::main();
  environment.applicationSupportDirectory = [] { return AppPaths::applicationSupportDirectory(); };
  environment.userDefaults = userDefaults_.get();
  environment.preferredLanguages = std::make_shared<EnvironmentPreferredLanguages>();
  environment.powerSource = powerSource_.get();
  return environment;
}

}  // namespace korvello
