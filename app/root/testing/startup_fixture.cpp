#include "app/root/testing/startup_fixture.h"

#include "core/durable_write.h"

namespace korvello::testing {

StartupFixture::StartupFixture()
    : bundle(makeBundle("")), scratch_(PrivateScratchDirectory::create("korvello-startup-test")) {
  dataRoot_ = joinPath(scratch_.path(), "Korvello");
  resourcesDirectory_ = joinPath(scratch_.path(), "resources");
  createDirectories(resourcesDirectory_, 0700);
  restoreCatalog();
  bundle = makeBundle(resourcesDirectory_);
  std::string power = joinPath(scratch_.path(), "power_supply");
  createDirectories(power, 0700);
  powerSource = std::make_unique<FakePowerSource>(power);
}

void StartupFixture::restoreCatalog() {
  // The build's own catalog, so that a store this build created is known.
  static const std::string catalog = readFileContents(*Bundle::main().resourcePath("SupportedLegacyStores", "json"));
  writeDataAtomically(catalog, joinPath(resourcesDirectory_, "SupportedLegacyStores.json"));
}

Bundle StartupFixture::makeBundle(const std::string& resourcesDirectory, bool withDataFormat) {
  std::map<std::string, BundleInfoValue, std::less<>> info{
      {"KorvelloBuildConfiguration", std::string("Dev")},
      {"KorvelloBuildNumber", std::string("7")},
      {"KorvelloVersion", std::string("1.2.0")},
  };
  if (withDataFormat) info.emplace("KorvelloDataFormatVersion", std::int64_t{3});
  return Bundle(std::string(Bundle::kApplicationIdentifier), std::move(info), resourcesDirectory);
}

ApplicationStartup::Environment StartupFixture::environment() {
  ApplicationStartup::Environment environment;
  environment.bundle = &bundle;
  environment.applicationSupportDirectory = [root = dataRoot_] { return root; };
  environment.isAnotherWriterRunning = [attempts = lockAttempts, running = anotherWriterRunning] {
    ++*attempts;
    return running->load();
  };
  environment.userDefaults = &userDefaults;
  environment.readPreferredLanguages = [] { return std::vector<std::string>{"en-US"}; };
  environment.powerSource = powerSource.get();
  return environment;
}

}  // namespace korvello::testing
