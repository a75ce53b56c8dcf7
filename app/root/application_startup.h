// `ApplicationStartup`: brings the application from launch to a published
// composition root. `prepare()` takes the store ownership lock, reads the
// build's data format, runs the start-up data transition in a detached task,
// builds `ProductionApplicationRoot`, commits the applied data format in a
// second detached task and only then publishes the root. Any failure leaves
// the object failed, from which `prepare()` may start again, and writes one
// error line with the step and the typed error (never meeting content).
// `writerFailure` marks the one failure another copy causes: the lock is
// busy, or another running copy holds it; every other error of the lock (a
// read-only or full disk, no permission, a file in the root's place) is a
// failure to open the library like any later step's.
//
// Main actor only: every member, the observers and the destruction. The two
// detached tasks get copies of what they need and share nothing else.
// Ownership rule: the object keeps the lock and the published root for its
// life (the process's); what `Environment` points at and the termination
// storage, which it hands to the root, must outlive it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "domain/languages/app_language.h"
#include "app/root/production_application_root.h"
#include "app/startup/app_launch_mode.h"
#include "app/startup/store_ownership_lock.h"
#include "services/product_metrics/product_metrics_client.h"
#include "core/concurrency/task.h"
#include "core/durable_file_system.h"
#include "core/observer_list.h"

namespace korvello {

class AppTerminationStorage;
class Bundle;
class PowerSource;
struct StartupDataTransition;
class UserDefaults;

class ApplicationStartup {
public:
  // The observed fields.
  // `ownership`: the store ownership lock was taken (once per process).
  enum class Field { root, isPreparing, writerFailure, failed, ownership };
  using Observer = std::function<void(Field)>;

  // Where start-up finds what the process gives it. `production(...)` fills
  // in the real ones; tests hand in a private data root and their own
  // bundle, preferences and power source.
  struct Environment {
    ProcessEnvironment processEnvironment;
    const Bundle* bundle = nullptr;
    // The data root; asked when the lock is taken.
    std::function<FileURL()> applicationSupportDirectory;
    // Empty: the check for another running copy of the program.
    std::function<bool()> isAnotherWriterRunning;
    UserDefaults* userDefaults = nullptr;
    std::shared_ptr<const PreferredLanguages> preferredLanguages = std::make_shared<FixedPreferredLanguages>();
    PowerSource* powerSource = nullptr;
    // Test seams; empty in the application.
    std::function<std::unique_ptr<ProductionApplicationRoot>(ProductionApplicationRoot::Dependencies)> makeRoot;
    std::function<void(const StartupDataTransition&)> commitAppliedFormat;
    // Never null.
    std::shared_ptr<StoreOwnershipLock::FileSystem> ownershipFileSystem = StoreOwnershipLock::FileSystem::real();
    // The data root's own files (its state, its backups, the unsaved changes
    // kept at quit) are read and written through it; never null.
    std::shared_ptr<DurableFileSystem> fileSystem = DurableFileSystem::production();
    // Sends the product-metrics batches in place of the events service;
    // null: the bundle's service.
    std::shared_ptr<ProductMetricsClient> productMetricsClient;
  };

  ApplicationStartup(Environment environment, AppTerminationStorage& terminationStorage);
  ~ApplicationStartup();
  ApplicationStartup(const ApplicationStartup&) = delete;
  ApplicationStartup& operator=(const ApplicationStartup&) = delete;

  // Never throws; the outcome is only in the observed fields. Returns at
  // once in a test host, while a preparation runs and once a root exists.
  Task<void> prepare();

  ProductionApplicationRoot* root() const { return root_.get(); }
  bool isPreparing() const { return isPreparing_; }
  bool writerFailure() const { return writerFailure_; }
  // The failure is a full disk (of any step, the lock's included).
  bool diskFullFailure() const { return diskFullFailure_; }
  bool failed() const { return failed_; }
  bool holdsOwnership() const { return ownership_ != nullptr; }
  // The resolved data root whose lock is held; empty until it is.
  FileURL ownedDataRoot() const;
  // With a writer failure: the process that holds the library's lock, when
  // it can be found.
  const std::optional<RunningProcess>& writerHolder() const { return writerHolder_; }
  const Environment& environment() const { return environment_; }

  // Observers hear of real changes only, one field at a time, until their
  // registration goes.
  [[nodiscard]] ObserverRegistration addObserver(Observer observer) { return observers_.add(std::move(observer)); }

  // The 29 preferences as a JSON object with sorted keys, absent ones as
  // null, "/" written as "\/". Throws `JsonError` when a value cannot be
  // serialized (text that is not UTF-8).
  static std::string settingsSnapshot(const UserDefaults& userDefaults);
  static const std::vector<std::string>& settingsSnapshotKeys();

  // "KorvelloVersion" when it is a text, else "0.0.0".
  static std::string bundleVersion(const Bundle& bundle);
  // "KorvelloBuildNumber" as a decimal integer with an optional sign; else 0.
  static std::int64_t bundleBuild(const Bundle& bundle);

  // The language of the start-up view: the stored "appLanguage", else the
  // system's preferred languages.
  static AppLanguage interfaceLanguage(const UserDefaults& userDefaults,
                                       const std::vector<std::string>& preferredLanguages);

private:
  template <typename T>
  void assign(Field field, T& member, T value);
  void notify(Field field);
  Task<void> runPreparation();
  void endAsFailed();

  Environment environment_;
  AppTerminationStorage& terminationStorage_;
  std::unique_ptr<ProductionApplicationRoot> root_;
  bool isPreparing_ = false;
  bool writerFailure_ = false;
  bool diskFullFailure_ = false;
  bool failed_ = false;
  std::unique_ptr<StoreOwnershipLock> ownership_;
  std::optional<RunningProcess> writerHolder_;
  FileURL writerLockPath_;  // the lock file the last attempt took or was refused
  bool writerLockHeldElsewhere_ = false;  // refused by the lock itself, not the running-copy check
  // The step the running preparation is at, for the failure's log line.
  const char* step_ = "";

  ObserverList<Field> observers_;
};

}  // namespace korvello
