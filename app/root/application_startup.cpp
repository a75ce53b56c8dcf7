#include "app/root/application_startup.h"

#include "core/concurrency/monotonic_clock.h"
#include "core/durable_write.h"
#include "core/file_system.h"
#include "platform/netmonitor/network_monitor.h"
#include "services/product_metrics/product_metrics_client.h"
#include "services/product_metrics/product_metrics_recorder.h"
#include "services/product_metrics/product_metrics_state_store.h"

#include <charconv>
#include <exception>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/root/startup_failure_description.h"
#include "records/data_transition_backup.h"
#include "app/startup/startup_data_transition.h"
#include "core/concurrency/main_actor.h"
#include "core/concurrency/task_handle.h"
#include "core/file_path.h"
#include "core/json.h"
#include "core/log.h"
#include "core/out_of_space.h"
#include "platform/bundle/bundle.h"
#include "platform/defaults/user_defaults.h"
#include "model_resources/model_installation_lock.h"

namespace korvello {

namespace {

const Logger& startupLog() {
  static const Logger log("com.korvello.Storage", "ApplicationStartup");
  return log;
}

}  // namespace

ApplicationStartup::ApplicationStartup(Environment environment, AppTerminationStorage& terminationStorage)
    : environment_(std::move(environment)), terminationStorage_(terminationStorage) {}

ApplicationStartup::~ApplicationStartup() = default;

void ApplicationStartup::notify(Field field) { observers_.notify(field); }

template <typename T>
void ApplicationStartup::assign(Field field, T& member, T value) {
  if (member == value) return;
  member = std::move(value);
  notify(field);
}

Task<void> ApplicationStartup::prepare() {
  co_await hopTo(MainActor::executor());
  if (appLaunchMode(environment_.processEnvironment) == AppLaunchMode::hostedTests) co_return;
  // Plain main-actor state: at most one preparation runs, although this one
  // suspends while its background tasks run.
  if (isPreparing_ || root_) co_return;
  assign(Field::isPreparing, isPreparing_, true);
  assign(Field::failed, failed_, false);
  assign(Field::writerFailure, writerFailure_, false);
  diskFullFailure_ = false;
  bool succeeded = false;
  std::exception_ptr failure;
  try {
    co_await runPreparation();
    succeeded = true;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!succeeded) {
    // The view shows one of two texts; the cause goes to the log (standard
    // error and the journal), for the user following the recovery
    // instructions and for a report.
    if (writerFailure_) {
      // The lock is the library's single-writer lock, whichever lock type
      // carries it.
      const std::string holder =
          writerHolder_ ? fmt::format("process {} ({})", writerHolder_->pid, writerHolder_->executablePath)
                        : std::string("another process");
      startupLog().error("Start-up stopped at the {}: {} holds the store ownership lock {} of the library{}", step_,
                         holder, writerLockPath_.fileSystemPath(),
                         writerLockHeldElsewhere_ ? "" : " through a lock file deleted since");
    } else {
      startupLog().error("Start-up failed at the {}: {}", step_, describeStartupFailure(failure));
      diskFullFailure_ = isOutOfSpace(failure);
    }
    endAsFailed();
  }
}

FileURL ApplicationStartup::ownedDataRoot() const {
  return ownership_ ? FileURL::directory(ownership_->lockFilePath().deletingLastPathComponent().fileSystemPath()) : FileURL();
}

void ApplicationStartup::endAsFailed() {
  assign(Field::failed, failed_, true);
  assign(Field::isPreparing, isPreparing_, false);
}

Task<void> ApplicationStartup::runPreparation() {
  const Bundle& bundle = *environment_.bundle;

  // 4. The product-metrics client; an acceptance resource that is not valid
  //    stops start-up here, before anything is locked or read.
  step_ = "product-metrics client";
  std::shared_ptr<ProductMetricsClient> metricsClient = ProductMetricsClient::production(bundle);
  if (environment_.productMetricsClient) metricsClient = environment_.productMetricsClient;

  // 5. The lock, once per process; a retry after a later failure keeps it.
  if (!ownership_) {
    step_ = "ownership lock";
    const FileURL root = environment_.applicationSupportDirectory();
    writerHolder_.reset();
    writerLockPath_ = FileURL::directory(resolvingSymlinksInPath(root.fileSystemPath()))
                          .appending(StoreOwnershipLock::kLockFileName, false);
    try {
      ownership_ = std::make_unique<StoreOwnershipLock>(root, environment_.isAnotherWriterRunning,
                                                        *environment_.ownershipFileSystem);
    } catch (const ModelInstallationLockError& error) {
      // Only a lock held elsewhere means another copy; the other errors of
      // the lock say the library cannot be opened.
      if (error.kind() == ModelInstallationLockError::Kind::busy) {
        writerHolder_ = StoreOwnershipLock::lockHolder(writerLockPath_);
        writerLockHeldElsewhere_ = true;
        assign(Field::writerFailure, writerFailure_, true);
      }
      throw;
    } catch (const StoreOwnershipLock::OwnershipError&) {
      // The other copy locked a lock file that has been replaced since: the
      // file at the path is free, so it names no holder.
      writerHolder_.reset();
      writerLockHeldElsewhere_ = false;
      assign(Field::writerFailure, writerFailure_, true);
      throw;
    }
    notify(Field::ownership);
  }
  step_ = "data root";
  const FileURL dataRoot = environment_.applicationSupportDirectory();

  // 6, 7. The data format and the backup service.
  step_ = "data format";
  const std::int64_t dataFormat = DataTransitionBackup::bundleDataFormat(bundle);
  const std::shared_ptr<DurableFileSystem> files = environment_.fileSystem;
  auto backup = std::make_shared<DataTransitionBackup>(
      dataRoot.fileSystemPath(), dataFormat,
      [&bundle, files] { return DataTransitionBackup::loadRecoveryReleaseResource(bundle, *files); },
      [&bundle] { return DataTransitionBackup::currentSameFormatProvenance(bundle); }, files);

  // 8, 9. The legacy-store catalog and the transition.
  step_ = "legacy-store catalog";
  StartupDataTransition transition;
  transition.root = dataRoot;
  transition.targetFormat = dataFormat;
  transition.supportedStores = StartupDataTransition::loadSupportedStores(bundle, *files);
  transition.backup = backup;
  transition.fileSystem = files;

  // 10. The settings snapshot.
  step_ = "settings snapshot";
  std::string snapshot = settingsSnapshot(*environment_.userDefaults);

  // 11. The transition, off the main actor; the start-up view keeps moving.
  step_ = "data transition";
  auto running = spawnDetached(TaskPriority::userInitiated, [transition, snapshot]() -> Task<void> {
    transition.run(snapshot);
    co_return;
  });
  co_await running.value();

  // 12, 13. Version texts, the product-metrics store and its recorder;
  //         nothing is read or written until the window is ready.
  auto metricsStore = std::make_shared<ProductMetricsStateStore>(
      dataRoot.appending(ProductMetricsStateStore::kFileName, false).fileSystemPath(),
      [files](std::string_view bytes, const std::string& destination) {
        writeDataAtomically(*files, bytes, FileURL::file(destination));
      },
      files);
  ProductMetricsRecorder::Dependencies metricsDependencies;
  // The retry timer's clock runs through sleep; it lives as long as the process.
  static SystemContinuousClock metricsClock;
  metricsDependencies.sleepClock = &metricsClock;
  metricsDependencies.networkMonitors = &systemNetworkMonitors();
  auto metrics = std::make_shared<ProductMetricsRecorder>(metricsStore, bundleVersion(bundle), bundleBuild(bundle),
                                                          std::move(metricsClient), std::move(metricsDependencies));

  // 14. The composition root; a failure releases what it had built.
  step_ = "composition root";
  ProductionApplicationRoot::Dependencies dependencies{.dataRoot = dataRoot,
                                                        .userDefaults = environment_.userDefaults,
                                                        .terminationStorage = &terminationStorage_,
                                                        .preferredLanguages = environment_.preferredLanguages,
                                                        .powerSource = environment_.powerSource,
                                                        .transitionBackup = backup,
                                                        .bundle = &bundle,
                                                        .modelDownloadCAFile = std::nullopt,
                                                        .whisperCppSondrelEngines = nullptr,
                                                        .keychain = nullptr,
                                                        .summaryServiceCAFile = std::nullopt,
                                                        .metrics = std::move(metrics),
                                                        .soundServer = std::nullopt,
                                                        .audioRuntimes = nullptr,
                                                        .feedbackServiceHost = std::nullopt,
                                                        .feedbackServiceCAFile = std::nullopt,
                                                        .feedbackFormClock = {},
                                                        .feedbackRetryClock = nullptr,
                                                        .codexPluginClient = nullptr,
                                                        .codexToolPath = std::nullopt,
                                                        .notificationBusAddress = std::nullopt,
                                                        .updateFeedCAFile = std::nullopt};
  std::unique_ptr<ProductionApplicationRoot> root =
      environment_.makeRoot ? environment_.makeRoot(std::move(dependencies))
                            : std::make_unique<ProductionApplicationRoot>(std::move(dependencies));

  // 15. The applied format; on failure the root goes unpublished.
  step_ = "data-format commit";
  auto commit = environment_.commitAppliedFormat;
  auto committing = spawnDetached(TaskPriority::userInitiated, [transition, commit]() -> Task<void> {
    if (commit) {
      commit(transition);
    } else {
      transition.commitAppliedFormat();
    }
    co_return;
  });
  co_await committing.value();

  // 16. Publish, start, done.
  ProductionApplicationRoot* published = root.get();
  assign(Field::root, root_, std::move(root));
  published->start();
  assign(Field::isPreparing, isPreparing_, false);
}

const std::vector<std::string>& ApplicationStartup::settingsSnapshotKeys() {
  static const std::vector<std::string> keys{
      "recordLanguage", "transcriptFormat", "fullAudioTranscriptionEngineID", "fullAudioWhisperCppModel",
      "fullAudioLomarindModel", "cloudAPIBaseURL", "summaryAPIBaseURL", "summaryModel", "summarySystemPrompt",
      "isSummaryAutogenerationEnabled", "deleteAudioAfterTranscription", "transcriptMergeGapSec", "codexPrompt",
      "codexProjectDirectory", "chatGPTProjectID", "chatGPTProcessingMode", "microphoneSelectionKind",
      "microphoneDeviceUID", "microphoneDeviceName", "audioRecordingEngineID", "appearanceTheme",
      "showsFloatingRecordingIndicator", "appLanguage", "automaticUpdatesEnabled", "historySidebarWidth",
      "zoomRecordingRemindersEnabled", "generatesMeetingTitles", "feedbackReplyEmail",
      "localizedPromptDefaultsMigrated",
  };
  return keys;
}

std::string ApplicationStartup::settingsSnapshot(const UserDefaults& userDefaults) {
  Json object = Json::object();  // std::map-backed: the keys come out sorted
  for (const std::string& key : settingsSnapshotKeys()) {
    std::optional<Json> value = userDefaults.object(key);
    object[key] = value ? std::move(*value) : Json(nullptr);
  }
  std::string bytes;
  try {
    bytes = dumpCompact(object);
  } catch (const nlohmann::json::exception& error) {
    throw JsonError(JsonError::Kind::invalidValue, error.what());
  }
  // The backup's "settings.json" writes "/" as "\/" so that its bytes, and
  // with them its recorded digest, match backups written before. Outside
  // strings JSON has no "/".
  std::string escaped;
  escaped.reserve(bytes.size());
  for (char c : bytes) {
    if (c == '/') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

std::string ApplicationStartup::bundleVersion(const Bundle& bundle) {
  return bundle.infoString("KorvelloVersion").value_or("0.0.0");
}

std::int64_t ApplicationStartup::bundleBuild(const Bundle& bundle) {
  std::optional<std::string> text = bundle.infoString("KorvelloBuildNumber");
  if (!text || text->empty()) return 0;
  std::string_view digits = *text;
  bool negative = false;
  if (digits.front() == '+' || digits.front() == '-') {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return 0;
  }
  // Parsed with the sign so that the smallest integer is accepted too.
  std::string signedText = (negative ? "-" : "") + std::string(digits);
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(signedText.data(), signedText.data() + signedText.size(), value);
  if (error != std::errc() || end != signedText.data() + signedText.size()) return 0;
  return value;
}

AppLanguage ApplicationStartup::interfaceLanguage(const UserDefaults& userDefaults,
                                                  const std::vector<std::string>& preferredLanguages) {
  std::optional<Json> stored = userDefaults.object("appLanguage");
  if (auto language = appLanguageFromStoredValue(stored ? &*stored : nullptr)) return *language;
  return appLanguageFromPreferredLanguages(preferredLanguages);
}

}  // namespace korvello
