// The composition root's update coordinator and meeting-app reminder: their
// construction, the rules they ask the root (may the reminder offer a
// recording, what keeps an update from installing), the one-shot watches
// over what those rules read, and the skipped versions kept at start-up.
#include <QDesktopServices>
#include <QUrl>

#include <unistd.h>

#include <algorithm>

#include "app/root/application_startup.h"
#include "app/root/production_application_root.h"
#include "app/startup/app_termination_storage.h"
#include "core/concurrency/main_actor.h"
#include "core/concurrency/monotonic_clock.h"
#include "core/durable_file_system.h"
#include "core/durable_write.h"
#include "core/log.h"
#include "domain/settings/app_settings.h"
#include "platform/audio/meeting_client_input_activity.h"
#include "platform/bundle/bundle.h"
#include "platform/defaults/user_defaults.h"
#include "platform/keychain/keychain.h"
#include "platform/store/observation.h"
#include "platform/updates/feed_updater.h"
#include "recording/session/recording_finalizations.h"
#include "records/files/record_document_synchronizer.h"
#include "services/codex/codex_plugin_connection.h"
#include "services/meeting_reminder/zoom_audio_input_activity_reader.h"
#include "services/meeting_reminder/zoom_recording_reminder.h"
#include "services/meeting_reminder/zoom_reminder_notifications.h"
#include "services/product_metrics/product_metrics_recorder.h"
#include "services/summaries/record_summary_generator.h"
#include "services/updates/system_update_schedule_signals.h"
#include "services/updates/update_coordinator.h"
#include "services/updates/update_schedule_timer.h"
#include "transcription/queue/job_queue_control.h"
#include "ui/update_controls.h"
#include "ui/zoom_reminder_window_router.h"

namespace korvello {
namespace {

const Logger& rootUpdatesLogger() {
  static const Logger instance("com.korvello.Korvello", "Updates");
  return instance;
}

// Where a tester keeps an own credential for the beta feed.
constexpr std::string_view kUpdateFeedCredentialService = "com.korvello.Korvello.update-feed";
constexpr std::string_view kUpdateFeedCredentialAccount = "tester";

// The desktop's browser, for the release page of an install.
class DesktopReleasePages final : public ReleasePageOpening {
public:
  void openPage(const std::string& url) override {
    // Only https pages come from the feed.
    QDesktopServices::openUrl(QUrl(QString::fromStdString(url)));
  }
};

// Calls its handler once, on the main actor, after the first change of
// anything `observedReads` read, of one of the settings' properties, or of
// the plug-in connection. Destroying the handle stops it.
class RootOneShotWatch {
public:
  static std::shared_ptr<void> arm(const std::function<void()>& observedReads, AppSettings* settings,
                                   std::vector<AppSettings::Property> properties,
                                   std::shared_ptr<CodexPluginConnection> codex, std::function<void()> handler) {
    auto state = std::make_shared<State>();
    state->handler = std::move(handler);
    std::weak_ptr<State> weak = state;
    auto fire = [weak] {
      if (auto strong = weak.lock()) strong->fire(weak);
    };
    store::withObservationTracking([&] { observedReads(); }, fire);
    if (settings != nullptr) {
      state->settingsObserver =
          settings->addObserver([fire, properties](AppSettings::Property property, AppSettings::Phase phase) {
            if (phase != AppSettings::Phase::didChange) return;
            if (std::find(properties.begin(), properties.end(), property) != properties.end()) fire();
          });
    }
    if (codex) state->codexObserver = codex->addObserver(fire);
    return state;
  }

private:
  struct State {
    std::function<void()> handler;
    bool fired = false;
    ObserverRegistration settingsObserver;
    ObserverRegistration codexObserver;

    // The handler runs after the change is complete, never inside it.
    void fire(std::weak_ptr<State> self) {
      if (fired) return;
      fired = true;
      MainActor::executor().enqueue(
          [self] {
            if (auto strong = self.lock()) {
              if (strong->handler) strong->handler();
            }
          },
          TaskPriority::medium);
    }
  };
};


// The update coordinator's ports over the root's services.

class RootUpdateMetricsSending final : public UpdateMetricsSending {
public:
  explicit RootUpdateMetricsSending(std::weak_ptr<ProductMetricsRecorder> recorder) : recorder_(std::move(recorder)) {}
  void startSending() override {
    if (auto recorder = recorder_.lock()) {
      (void)spawn(TaskPriority::utility, MainActor::executor(), [recorder]() -> Task<void> {
        Task<void> flushing = recorder->flush();
        co_await std::move(flushing);
      });
    }
  }

private:
  std::weak_ptr<ProductMetricsRecorder> recorder_;
};

// A build without metrics has nothing to send.
class NoUpdateMetricsSending final : public UpdateMetricsSending {
public:
  void startSending() override {}
};

class TerminationStorageInstallationGate final : public UpdateInstallationGate {
public:
  explicit TerminationStorageInstallationGate(AppTerminationStorage& storage) : storage_(storage) {}
  std::optional<UpdateInstallationToken> acquire() override {
    auto token = storage_.acquireUpdateInstallation();
    if (!token) return std::nullopt;
    return UpdateInstallationToken{token->id};
  }
  void release(const UpdateInstallationToken& token) override {
    storage_.releaseUpdateInstallation(AppTerminationStorage::UpdateInstallationToken{token.id});
  }

private:
  AppTerminationStorage& storage_;
};

class RootUpdateBusyReason final : public UpdateBusyReasonSource {
public:
  explicit RootUpdateBusyReason(const ProductionApplicationRoot& root) : root_(root) {}
  std::optional<UpdateBusyReason> reason() const override { return root_.updateBusyReason(); }
  std::shared_ptr<void> watch(std::function<void()> handler) override {
    return RootOneShotWatch::arm([this] { (void)root_.updateBusyReason(); }, nullptr, {},
                                 root_.codexPluginConnection(), std::move(handler));
  }

private:
  const ProductionApplicationRoot& root_;
};

// The bundle's channel resource (none without a feed) and the tester's
// credential from the desktop's secret service when the root was given no
// keychain; that is asked only for the beta channel.
class RootUpdateChannel final : public UpdateChannelSource {
public:
  RootUpdateChannel(std::optional<std::string> channelPath, Keychain* keychain)
      : channelPath_(std::move(channelPath)), keychain_(keychain) {}
  std::optional<std::string> channelText() override {
    if (!channelPath_) return std::nullopt;
    return readFileContents(*DurableFileSystem::production(), FileURL::file(*channelPath_));
  }
  std::optional<std::string> testerCredential() override {
    try {
      Keychain* source = keychain_;
      if (source == nullptr) {
        if (!ownKeychain_) ownKeychain_ = std::make_unique<ProductionKeychain>();
        source = ownKeychain_.get();
      }
      return source->secret(kUpdateFeedCredentialService, kUpdateFeedCredentialAccount);
    } catch (const KeychainError& error) {
      rootUpdatesLogger().error("The update feed's credential could not be read: {}", error.what());
      return std::nullopt;
    }
  }

private:
  std::optional<std::string> channelPath_;
  Keychain* keychain_;
  std::unique_ptr<Keychain> ownKeychain_;
};

class RootUpdateMachinery final : public UpdateMachinery {
public:
  RootUpdateMachinery(FeedUpdater::Settings feed, std::shared_ptr<const UpdateWallClock> clock,
                      std::shared_ptr<UpdateScheduleTimer> timer, UpdateScheduleSignals& signals)
      : feed_(std::move(feed)), clock_(std::move(clock)), timer_(std::move(timer)), signals_(signals) {}
  std::unique_ptr<UpdateUserDriver> makeStandardDriver() override { return std::make_unique<UpdatePromptDriver>(); }
  std::unique_ptr<Updater> makeUpdater(UpdateUserDriver& driver, UpdaterDelegate& delegate) override {
    if (feed_.feedURL.empty()) return nullptr;
    return std::make_unique<FeedUpdater>(feed_, driver, delegate);
  }
  std::unique_ptr<UpdateCalendarScheduler> makeCalendarScheduler(std::function<void()> check) override {
    return std::make_unique<UpdateCalendarScheduler>(*clock_, *timer_, std::move(check), signals_);
  }

private:
  FeedUpdater::Settings feed_;
  std::shared_ptr<const UpdateWallClock> clock_;
  std::shared_ptr<UpdateScheduleTimer> timer_;
  UpdateScheduleSignals& signals_;
};

// The sound server's reading of the meeting client as the reminder reads it.
class MeetingClientActivityProbe final : public ZoomAudioInputActivityProbe {
public:
  explicit MeetingClientActivityProbe(std::shared_ptr<MeetingClientInputActivity> activity)
      : activity_(std::move(activity)) {}
  ZoomAudioInputActivity readNow() override {
    switch (activity_->read()) {
      case AudioInputActivityReading::active:
        return ZoomAudioInputActivity::active;
      case AudioInputActivityReading::inactive:
        return ZoomAudioInputActivity::inactive;
      case AudioInputActivityReading::unknown:
        break;
    }
    return ZoomAudioInputActivity::unknown;
  }

private:
  std::shared_ptr<MeetingClientInputActivity> activity_;
};

// The reminder's questions to the application: the user's setting, the
// root's rule and the interface language as the user defaults name it now.
class RootZoomReminderApplication final : public ZoomReminderApplication {
public:
  RootZoomReminderApplication(const ProductionApplicationRoot& root, std::shared_ptr<AppSettings> settings,
                              const UserDefaults& userDefaults,
                              std::shared_ptr<const PreferredLanguages> preferredLanguages)
      : root_(root),
        settings_(settings),
        observedSettings_(settings.get()),
        userDefaults_(userDefaults),
        preferredLanguages_(std::move(preferredLanguages)) {}
  bool isEnabled() const override {
    auto strong = settings_.lock();
    return strong && strong->zoomRecordingRemindersEnabled();
  }
  bool canOffer() const override { return root_.reminderMayOffer(); }
  std::shared_ptr<void> watch(std::function<void()> handler) override {
    return RootOneShotWatch::arm([this] { (void)root_.reminderMayOffer(); }, observedSettings_,
                                 {AppSettings::Property::zoomRecordingRemindersEnabled}, nullptr, std::move(handler));
  }
  AppStrings strings() const override {
    return AppStrings(ApplicationStartup::interfaceLanguage(userDefaults_, preferredLanguages_->preferredLanguages()));
  }

private:
  const ProductionApplicationRoot& root_;
  std::weak_ptr<AppSettings> settings_;
  AppSettings* observedSettings_;
  const UserDefaults& userDefaults_;
  std::shared_ptr<const PreferredLanguages> preferredLanguages_;
};

}  // namespace

std::vector<std::string> ProductionApplicationRoot::keptSkippedUpdateVersions(const std::vector<std::string>& stored,
                                                                              const std::string& runningBuild) {
  std::vector<std::string> kept;
  for (const std::string& version : stored) {
    if (version.empty() || std::find(kept.begin(), kept.end(), version) != kept.end()) continue;
    if (compareUpdateVersions(version, runningBuild) > 0) kept.push_back(version);
  }
  return kept;
}

bool ProductionApplicationRoot::reminderMayOffer() const {
  return !isRecordingSessionStopping() && !recordingFinalizationActivity_->hasAnyActiveOperation() &&
         terminationStorage_.allowsNewWork() && !jobQueue_.control->isStartupSuspended() &&
         !isRecordingSessionBusy() && !terminationStorage_.activeRecordingRecordID();
}

std::optional<UpdateCoordinator::BusyReason> ProductionApplicationRoot::updateBusyReason() const {
  using Reason = UpdateCoordinator::BusyReason;
  if (terminationStorage_.activeRecordingRecordID() || isRecordingSessionBusy()) return Reason::recording;
  if (codexPluginConnection_->isBusy() || jobQueue_.control->hasActiveOrQueuedJobs() ||
      (recordSummaryGenerator_ && recordSummaryGenerator_->hasGenerationTask()) ||
      recordDocumentSynchronizer_->pendingTaskCount() > 0 || recordDocumentSynchronizer_->activeSynchronizations() > 0 ||
      recordingFinalizationActivity_->hasAnyActiveOperation() || recordDirectory_.activity->activeOperations() > 0) {
    return Reason::processing;
  }
  return std::nullopt;
}

void ProductionApplicationRoot::buildReminder(std::optional<std::string> soundServer,
                                              std::optional<std::string> notificationBus,
                                              std::shared_ptr<const PreferredLanguages> preferredLanguages) {
  // 40. The router; the main windows' content registers their markers.
  zoomReminderWindowRouter_ = std::make_unique<ZoomReminderWindowRouter>();
  // 41. The reader over one kept sound-server connection, the desktop's
  //     notifications and the reminder.
  reminderClock_ = std::make_unique<SystemMonotonicClock>();
  auto activity = std::make_shared<MeetingClientInputActivity>(std::move(soundServer),
                                                               std::to_string(static_cast<long long>(::getpid())));
  zoomActivityReader_ =
      std::make_unique<ZoomAudioInputActivityReader>(std::make_shared<MeetingClientActivityProbe>(activity), *reminderClock_);
  zoomReminderNotifications_ = std::make_shared<ZoomReminderNotifications>(std::move(notificationBus));

  ZoomRecordingReminder::Dependencies d;
  d.notifications = zoomReminderNotifications_.get();
  d.router = zoomReminderWindowRouter_.get();
  d.application = std::make_shared<RootZoomReminderApplication>(*this, appSettings_, userDefaults_,
                                                                std::move(preferredLanguages));
  d.activity = zoomActivityReader_.get();
  zoomRecordingReminder_ = std::make_shared<ZoomRecordingReminder>(std::move(d));
  zoomReminderNotifications_->attach(zoomRecordingReminder_);
}

void ProductionApplicationRoot::buildUpdateCoordinator(const Bundle& bundle, PowerSource& power, Keychain* keychain,
                                                       std::optional<std::string> feedCAFile) {
  // 43. The update coordinator.
  updateScheduleSignals_ = std::make_unique<SystemUpdateScheduleSignals>(power);
  updateClock_ = std::make_unique<SystemMonotonicClock>();
  const std::string buildText = bundle.infoString("KorvelloBuildNumber").value_or("0");

  UpdateCoordinator::Dependencies d;
  d.settings = appSettings_.get();
  d.metrics = std::make_shared<NoUpdateMetricsSending>();
  if (metrics_) {
    d.store = metrics_->store();
    d.metrics = std::make_shared<RootUpdateMetricsSending>(metrics_);
  }
  d.version = bundle.infoString("KorvelloVersion").value_or("0.0.0");
  d.build = 0;
  if (!buildText.empty() && std::all_of(buildText.begin(), buildText.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    try {
      d.build = std::stoll(buildText);
    } catch (const std::out_of_range&) {
      d.build = 0;
    }
  }
  d.automaticChecksEnabled = appSettings_->automaticUpdatesEnabled();
  d.clock = std::make_shared<SystemUpdateWallClock>();
  d.timer = std::make_shared<MainActorUpdateScheduleTimer>(*updateClock_, d.clock);
  d.installation = std::make_shared<TerminationStorageInstallationGate>(terminationStorage_);
  d.busy = std::make_shared<RootUpdateBusyReason>(*this);
  // A build without a feed offers no updates at all.
  const std::string feedURL = bundle.infoString("UpdateFeedURL").value_or("");
  hasUpdateFeed_ = !feedURL.empty();
  std::optional<std::string> channelPath = bundle.resourcePath("UpdateChannel", "json");
  if (feedURL.empty()) channelPath.reset();
  d.channel = std::make_shared<RootUpdateChannel>(std::move(channelPath), keychain);
  FeedUpdater::Settings feed;
  feed.feedURL = feedURL;
  feed.currentVersion = buildText;
  feed.caFile = std::move(feedCAFile);
  feed.pages = std::make_shared<DesktopReleasePages>();
  d.machinery = std::make_shared<RootUpdateMachinery>(std::move(feed), d.clock, d.timer, *updateScheduleSignals_);
  updateCoordinator_ = std::make_shared<UpdateCoordinator>(std::move(d));

  // Versions at or below the running build no longer need skipping.
  appSettings_->setSkippedUpdateVersionStrings(
      keptSkippedUpdateVersions(appSettings_->skippedUpdateVersionStrings(), buildText));
}

}  // namespace korvello
