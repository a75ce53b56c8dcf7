#include "app/root/testing/startup_fixture.h"

#include "core/durable_write.h"
#include "core/json.h"
#include "core/sha256.h"
#include "services/product_metrics/testing/fixed_product_metrics_client.h"

namespace korvello::testing {

// bundle is declared before scratch_ and so is initialised first, when no folder exists yet. It
// gets an empty directory here and is replaced once the resources folder is made.
StartupFixture::StartupFixture()
    : bundle(makeBundle(FileURL::directory(""))), scratch_(PrivateScratchDirectory::create("korvello-startup-test")) {
  dataRoot_ = FileURL::directory(joinPath(scratch_.path(), "Korvello"));
  resourcesDirectory_ = FileURL::directory(joinPath(scratch_.path(), "resources"));
  createDirectories(resourcesDirectory_.fileSystemPath(), 0700);
  // Must follow the creation of the resources folder, into which it writes.
  restoreCatalog();
  bundle = makeBundle(resourcesDirectory_);
  std::string power = joinPath(scratch_.path(), "power_supply");
  createDirectories(power, 0700);
  powerSource = std::make_unique<FakePowerSource>(power);
  codex->installed = {codex->ownedEntry(codex->package.version)};
}

void StartupFixture::restoreCatalog() {
  // The build's own catalog, so that a store this build created is known.
  static const std::string catalog = readFileContents(*Bundle::main().resourcePath("SupportedLegacyStores", "json"));
  writeDataAtomically(catalog, resourcesDirectory_.appending("SupportedLegacyStores.json", false).fileSystemPath());
  // The build's model-resource catalog, which the composition root requires.
  static const std::string models = readFileContents(*Bundle::main().resourcePath("model-resource-catalog", "json"));
  writeDataAtomically(models, resourcesDirectory_.appending("model-resource-catalog.json", false).fileSystemPath());
}

void writeStandInSpeechModels(const FileURL& resourcesDirectory, const FileURL& dataRoot) {
  const std::string bytes = "stand-in model";
  Json resource = Json::parse(R"({"id": "stand-in", "displayName": "Stand-in", "kind": "file",
      "artifactRevision": "1", "finalRelativePath": "stand-in.bin",
      "supportedPlatforms": ["linux-x86_64", "linux-arm64"], "expectedAbsentPaths": [], "optionalFiles": []})");
  // Size and digest are computed from the same bytes that are written below (14 of them), so the
  // installed file agrees with its catalog entry. Changing the text needs no other edit.
  resource["files"] = Json::array({Json{{"relativePath", "stand-in.bin"},
                                        {"size", bytes.size()},
                                        {"sha256", sha256Hex(bytes)},
                                        {"source", Json{{"sourceId", "test"},
                                                        {"sourcePath", "stand-in.bin"},
                                                        {"url", "https://127.0.0.1:9/stand-in.bin"}}}}});
  Json sets = Json::array();
  // Makes one set per model, such as "final.whispercpp-son-drel.q5_0"; all four require the same
  // single resource.
  for (std::string_view model : {"q5_0", "q8_0", "f16", "keshmara"}) {
    sets.push_back(Json{{"id", "final.whispercpp-son-drel." + std::string(model)},
                        {"requiredResourceIDs", Json::array({"stand-in"})},
                        {"optionalResourceIDs", Json::array()}});
  }
  Json catalog{{"schemaVersion", 1}, {"resources", Json::array({resource})}, {"configurationSets", sets}};
  writeDataAtomically(catalog.dump(), resourcesDirectory.appending("model-resource-catalog.json",
                                                                   false).fileSystemPath());
  // The file goes into "models" under the name the catalog gives as finalRelativePath. After this
  // the data root exists, which matters to a test that wants a first launch.
  createDirectories(dataRoot.appending("models", false).fileSystemPath(), 0700);
  writeDataAtomically(bytes, dataRoot.appending("models/stand-in.bin", false).fileSystemPath());
}

// The bundle, defaults, storage and power source are passed as plain pointers and stay owned by
// the fixture or the caller.
ProductionApplicationRoot::Dependencies StartupFixture::rootDependencies(AppTerminationStorage* storage) {
  ProductionApplicationRoot::Dependencies dependencies;
  dependencies.bundle = &bundle;
  dependencies.dataRoot = dataRoot_;
  dependencies.userDefaults = &userDefaults;
  dependencies.terminationStorage = storage;
  dependencies.preferredLanguages = std::make_shared<FixedPreferredLanguages>(std::vector<std::string>{"en"});
  dependencies.powerSource = powerSource.get();
  return dependencies;
}

void StartupFixture::installStandInSpeechModels() { writeStandInSpeechModels(resourcesDirectory_, dataRoot_); }

Bundle StartupFixture::makeBundle(const FileURL& resourcesDirectory, bool withDataFormat) {
  std::map<std::string, BundleInfoValue, std::less<>> info{
      {"KorvelloBuildConfiguration", std::string("Dev")},
      {"KorvelloBuildNumber", std::string("7")},
      {"KorvelloVersion", std::string("1.2.0")},
  };
  // Without the flag the key is absent altogether, not set to another number.
  if (withDataFormat) info.emplace("KorvelloDataFormatVersion", std::int64_t{3});
  return Bundle(std::string(Bundle::kApplicationIdentifier), std::move(info), resourcesDirectory.fileSystemPath());
}

ApplicationStartup::Environment StartupFixture::environment() {
  ApplicationStartup::Environment environment;
  // The address stays the same when a test assigns a new bundle to the member, so an environment
  // made earlier sees the replacement.
  environment.bundle = &bundle;
  environment.applicationSupportDirectory = [root = dataRoot_] { return root; };
  // The lambda shares the counter and the flag, so a test can change the flag after making the
  // environment. The attempt is counted before the answer, so refused ones count too.
  environment.isAnotherWriterRunning = [attempts = lockAttempts, running = anotherWriterRunning] {
    ++*attempts;
    return running->load();
  };
  environment.userDefaults = &userDefaults;
  environment.preferredLanguages = std::make_shared<FixedPreferredLanguages>(std::vector<std::string>{"en-US"});
  environment.powerSource = powerSource.get();
  // No test reaches the events service; the recorder backs off at once.
  environment.productMetricsClient = std::make_shared<FixedProductMetricsClient>(503);
  return environment;
}

}  // namespace korvello::testing
