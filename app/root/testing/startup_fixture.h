// Test support: a start-up environment over a private data root, a bundle
// of the test's own (information keys and resources in a private folder),
// in-memory preferences and a power source that reads a folder the test
// writes. Nothing here touches the user's real data root or configuration.
//
// Main actor only (the test's thread, which drives a `TestMainLoop`).
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "app/root/application_startup.h"
#include "app/root/production_application_root.h"
#include "core/file_url.h"
#include "core/posix_file.h"
#include "platform/bundle/bundle.h"
#include "platform/defaults/testing/fake_user_defaults.h"
#include "platform/power/testing/fake_power_source.h"
#include "services/codex/testing/fake_codex_plugin_installer.h"

namespace korvello::testing {

// Writes into `resourcesDirectory` a model-resource catalog that names one
// small resource for every whisper.cpp configuration, and installs that
// resource in `dataRoot`, so that the job queue finds a job's models ready.
void writeStandInSpeechModels(const FileURL& resourcesDirectory, const FileURL& dataRoot);

class StartupFixture {
public:
  StartupFixture();

  // The data root "<private>/Korvello" (not created).
  const FileURL& dataRoot() const { return dataRoot_; }
  const FileURL& resourcesDirectory() const { return resourcesDirectory_; }
  const std::string& scratch() const { return scratch_.path(); }

  // Writes the build's legacy-store and model-resource catalogs into the test bundle.
  void restoreCatalog();
  // Replaces the bundle's model-resource catalog by one that names one small
  // resource for every whisper.cpp configuration, and installs it in the
  // data root, so that the job queue finds a job's models ready.
  void installStandInSpeechModels();

  // A bundle with data format 3 and the build's legacy-store catalog.
  static Bundle makeBundle(const FileURL& resourcesDirectory, bool withDataFormat = true);

  // The environment of a production launch over this fixture; the bundle
  // member may be replaced between preparations.
  ApplicationStartup::Environment environment();

  // A composition root's dependencies over this fixture: its bundle, data
  // root, user defaults and power source, English as the preferred
  // language, and `storage` for what a termination leaves; the caller adds
  // the rest.
  ProductionApplicationRoot::Dependencies rootDependencies(AppTerminationStorage* storage);

  Bundle bundle;
  FakeUserDefaults userDefaults;
  std::unique_ptr<FakePowerSource> powerSource;
  // Counts the running-copy checks, i.e. the attempts to take the lock.
  std::shared_ptr<std::atomic<int>> lockAttempts = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<std::atomic<bool>> anotherWriterRunning = std::make_shared<std::atomic<bool>>(false);
  // A Codex that has the plug-in of `codexReceipt()` installed and intact,
  // for a root's `codexPluginClient`: a launch re-check of a connection
  // granted with that receipt changes nothing.
  std::shared_ptr<FakeCodexPluginInstaller> codex = std::make_shared<FakeCodexPluginInstaller>();
  CodexPluginReceipt codexReceipt() const { return codex->receiptFor(codex->package); }

private:
  PrivateScratchDirectory scratch_;
  FileURL dataRoot_;
  FileURL resourcesDirectory_;
};

}  // namespace korvello::testing
