/*
 * Builds the production application root on a scratch data root and checks what construction,
 * start and ready each do, and what releasing a root undoes. State on disk, in the user defaults
 * and in the termination storage outlives a root, so a test plays several launches by building
 * roots one after another over the same fixture. Work that a root hands to tasks goes on when the
 * test turns the main loop, which is why checks follow either directly, for what must already
 * hold, or after runUntil. Files that a launch is to find are written before the root is built.
 */
#include "app/root/production_application_root.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include <map>

#include "app/root/testing/startup_fixture.h"
#include "app/startup/app_termination_storage.h"
#include "audio/capture/microphone_device_catalog.h"
#include "core/concurrency/cancellation.h"
#include "core/concurrency/main_actor.h"
#include "core/concurrency/task_handle.h"
#include "core/durable_write.h"
#include "core/file_io.h"
#include "core/file_system.h"
#include "core/posix_file.h"
#include "core/scratch_files.h"
#include "core/time_zone.h"
#include "core/uuid.h"
#include "domain/languages/audio_recording_engine_id.h"
#include "domain/paths/app_paths.h"
#include "domain/settings/app_settings.h"
#include "domain/transcription/full_audio_progressive_recognition_error.h"
#include "domain/transcription/full_audio_transcription_engine_error.h"
#include "domain/transcription/full_audio_transcription_engine_registry_error.h"
#include "feedback/feedback_diagnostics.h"
#include "feedback/feedback_form_model.h"
#include "model_resources/model_installer.h"
#include "model_resources/model_resource_availability.h"
#include "platform/audio/testing/private_pulse_audio_server.h"
#include "platform/bundle/bundle.h"
#include "platform/process/running_processes.h"
#include "platform/store/model_container.h"
#include "platform/store/model_context.h"
#include "recording/session/testing/recording_session_probe.h"
#include "records/data_transition_backup.h"
#include "records/files/record_document_synchronizer.h"
#include "records/files/record_file_set.h"
#include "records/files/record_markdown_metadata.h"
#include "records/meeting_access/meeting_access_projection.h"
#include "records/record.h"
#include "records/testing/record_directory_test_access.h"
#include "records/testing/test_record.h"
#include "services/codex/codex_plugin_connection.h"
#include "transcription/core/full_audio_transcription_engine_registry.h"
#include "transcription/core/native_payload_validator.h"
#include "transcription/lomarind/lomarind_tessivane_full_audio_transcription_engine.h"
#include "transcription/postrecording/post_recording_artifact_publisher.h"
#include "transcription/processor/post_recording_scratch_directories.h"
#include "transcription/queue/job_queue_control.h"
#include "transcription/queue/job_queue_faces.h"
#include "transcription/queue/testing/job_queue_probe.h"
#include "transcription/whisper/whisper_cpp_sondrel_full_audio_transcription_engine.h"

namespace korvello {
namespace {

class ProductionApplicationRootTest : public ::testing::Test {
protected:
  // Runs after the test's locals, its roots included, are gone but before the fixture's members
  // are, so work left by a root's release still finds the storage and the defaults it may use.
  void TearDown() override { loop_.runUntilIdle(); }

  // Each call plays a launch over the same data root, defaults and termination storage. The bundle
  // is passed as a plain pointer, so a test that gives one keeps it alive longer than the root.
  std::unique_ptr<ProductionApplicationRoot> makeRoot(const Bundle* bundle = nullptr,
                                                      std::shared_ptr<DataTransitionBackup> backup = nullptr) {
    ProductionApplicationRoot::Dependencies dependencies;
    dependencies.bundle = bundle;
    dependencies.transitionBackup = std::move(backup);
    dependencies.dataRoot = fixture_.dataRoot();
    dependencies.userDefaults = &fixture_.userDefaults;
    dependencies.terminationStorage = storage_.get();
    dependencies.preferredLanguages = std::make_shared<FixedPreferredLanguages>(std::vector<std::string>{"en"});
    dependencies.powerSource = fixture_.powerSource.get();
    dependencies.codexPluginClient = fixture_.codex;
    return std::make_unique<ProductionApplicationRoot>(std::move(dependencies));
  }

  // The name may contain slashes, as in "records/.recording-staging", and is taken below the data
  // root.
  std::string path(std::string_view name) const { return fixture_.dataRoot().appending(name, false).fileSystemPath(); }

  TestMainLoop loop_;
  std::shared_ptr<AppTerminationStorage> storage_ = AppTerminationStorage::make();
  testing::StartupFixture fixture_;
};

TEST_F(ProductionApplicationRootTest, AFreshInstallationDeletesAudioByDefaultAndCreatesItsDirectories) {
  auto root = makeRoot();
  EXPECT_TRUE(root->appSettings().deleteAudioAfterTranscription());
  EXPECT_EQ(fixture_.userDefaults.boolValue("deleteAudioAfterTranscription"), true);
  for (const char* name : {"records.store", "models", "records"}) EXPECT_TRUE(pathExists(path(name))) << name;
  EXPECT_NE(root->transactionCoordinator(), nullptr);
  // Construction alone does not make a root ready: neither start nor ready has been called here.
  EXPECT_FALSE(root->didBecomeReady());

  // With a store in place, the preference is left as it was.
  root.reset();
  // With the preference gone but the store still on disk, the second root must write nothing. So
  // it is the missing store, not the missing preference, that marks a fresh installation.
  fixture_.userDefaults.remove("deleteAudioAfterTranscription");
  root = makeRoot();
  EXPECT_FALSE(fixture_.userDefaults.contains("deleteAudioAfterTranscription"));
}

TEST_F(ProductionApplicationRootTest, LaunchSweepsPublicationLeftoversAndMakesFeedbackAndPublisher) {
  std::string recordDirectory = joinPath(path("records"), "2025-03-05-Weekly");
  createDirectories(recordDirectory, 0700);
  // Both names are hidden and end in the same id and ".tmp". This one has the folder's name and
  // "-transcript.md" in the middle, the other just "notes.md", and only the first may be swept.
  const std::string stale = joinPath(recordDirectory, ".2025-03-05-Weekly-transcript.md.6BA7B810-9DAD-11D1-80B4-00C04FD430C8.tmp");
  const std::string foreign = joinPath(recordDirectory, ".notes.md.6BA7B810-9DAD-11D1-80B4-00C04FD430C8.tmp");
  for (const auto& file : {stale, foreign}) {
    std::ofstream(file) << "x";
  }
  auto root = makeRoot();
  // Swept off the main thread, before any operation on the records begins.
  std::optional<bool> staleAtFirstOperation;
  bool done = false;
  (void)spawn(TaskPriority::medium, MainActor::executor(), [&]() -> Task<void> {
    // The look at the disk is taken inside the folder command, so it tells the state when the
    // first operation runs. A check after the loop could not tell a sweep that came before from
    // one that came later.
    std::function<Task<void>()> body = [&]() -> Task<void> {
      staleAtFirstOperation = pathExists(stale);
      co_return;
    };
    // The command goes through the coordinator's own entry for folder work, so it waits for
    // whatever the coordinator puts before its first operation.
    co_await testing::RecordDirectoryTestAccess(root->recordDirectory().coordinator).runFolderCommand(std::move(body));
    done = true;
  });
  ASSERT_TRUE(loop_.runUntil([&] { return done; }));
  EXPECT_EQ(staleAtFirstOperation, false);
  EXPECT_TRUE(pathExists(foreign));
  ASSERT_NE(root->artifactPublisher(), nullptr);
  ASSERT_NE(root->feedbackDiagnostics(), nullptr);
  // Taken just before the event is recorded, so that the first four characters of both ISO 8601
  // texts, the year, can be compared.
  auto before = std::chrono::system_clock::now();
  root->feedbackDiagnostics()->record(FeedbackIssue{FeedbackStage::summary, FeedbackCause::unexpected});
  ASSERT_EQ(root->feedbackDiagnostics()->events().size(), 1u);
  // Stamped by the system clock: this year, not a fixed test date.
  EXPECT_EQ(root->feedbackDiagnostics()->events()[0].occurredAt.substr(0, 4), formatIso8601(before).substr(0, 4));
}

TEST_F(ProductionApplicationRootTest, FeedbackIsSentToTheBundlesHostOnly) {
  // Without a host the key is left out of the info altogether, which is a different case from a
  // host that is present but malformed.
  const auto bundleNamingHost = [&](std::optional<std::string> host) {
    std::map<std::string, BundleInfoValue, std::less<>> info{{"KorvelloDataFormatVersion", std::int64_t{3}}};
    if (host) info.emplace("FeedbackServiceHost", *host);
    return Bundle(std::string(Bundle::kApplicationIdentifier), std::move(info),
                  fixture_.resourcesDirectory().fileSystemPath());
  };
  // No host at all and a text with a slash, which cannot be a host name, must both leave the root
  // without a client. Without a client there is no form either, so makeFeedbackForm gives null.
  for (std::optional<std::string> host : {std::optional<std::string>(), std::optional<std::string>("a/b")}) {
    const Bundle bundle = bundleNamingHost(host);
    auto root = makeRoot(&bundle);
    EXPECT_FALSE(root->feedbackClient()) << host.value_or("no host");
    EXPECT_EQ(root->makeFeedbackForm(), nullptr);
  }
  const Bundle bundle = bundleNamingHost("feedback.example.org");
  auto root = makeRoot(&bundle);
  ASSERT_TRUE(root->feedbackClient());
  // The bundle gives just the host; the scheme and the path are added by the program.
  // "feedback.example.org" thus becomes an https address with the fixed path.
  EXPECT_EQ(root->feedbackClient()->endpoint, "https://feedback.example.org/v1/public/korvello-feedback");
  // Set before the forms are made, because the draft address is taken from the settings when a
  // form opens.
  root->appSettings().setFeedbackReplyEmail("ana@example.org");
  auto first = root->makeFeedbackForm();
  auto second = root->makeFeedbackForm();
  ASSERT_NE(first, nullptr);
  EXPECT_NE(first, second) << "a new form per opening";
  EXPECT_EQ(first->draftReplyEmail(), "ana@example.org");
}

TEST_F(ProductionApplicationRootTest, TheMicrophoneCatalogFollowsTheUsersSoundServer) {
  testing::PrivatePulseAudioServer server;
  // This source exists before the root does, so the catalog must list it straight after
  // construction, without a turn of the main loop.
  server.addPipeSource("usb-mic", "USB Mic", 48000, 1, {"device.bus=usb"});
  // The root talks to the user's server, which the environment names.
  const char* previous = std::getenv("PULSE_SERVER");
  // Copied into a string, because the pointer from getenv may no longer be valid once setenv has
  // changed the variable.
  const std::optional<std::string> saved = previous ? std::optional<std::string>(previous) : std::nullopt;
  ::setenv("PULSE_SERVER", server.serverAddress().c_str(), 1);
  auto root = makeRoot();
  // The variable is put back as soon as the root is built, so the catalog must have taken the
  // address during construction. A variable that was not set is removed again, since an empty
  // value is not the same as none.
  if (saved) {
    ::setenv("PULSE_SERVER", saved->c_str(), 1);
  } else {
    ::unsetenv("PULSE_SERVER");
  }

  auto& catalog = root->microphoneDeviceCatalog();
  ASSERT_EQ(catalog.devices().size(), 1u);
  EXPECT_EQ(catalog.devices()[0].name, "USB Mic");
  // Added while the catalog is live: the second device has to arrive through the server's notice
  // and the main loop. It also shows that the catalog stays with the private server although the
  // environment names another by now.
  server.addPipeSource("laptop-mic", "Laptop Mic", 48000, 1, {"device.bus=pci"});
  ASSERT_TRUE(loop_.runUntil([&] { return catalog.devices().size() == 2; }));
  root.reset();
}

TEST_F(ProductionApplicationRootTest, TheBatteryReadingReachesTheSettings) {
  // The directory imitates the way Linux shows a power supply, with a small text file for each
  // property. The files must be there before the root is built, since the first check runs without
  // turning the loop.
  std::string battery = joinPath(fixture_.scratch(), "power_supply/BAT0");
  createDirectories(battery, 0700);
  writeDataAtomically("Battery\n", joinPath(battery, "type"));
  writeDataAtomically("Discharging\n", joinPath(battery, "status"));
  auto root = makeRoot();
  EXPECT_TRUE(root->appSettings().isOnBatteryPower());

  writeDataAtomically("Charging\n", joinPath(battery, "status"));
  // The battery is charging and a mains supply with "1" in its online file appears beside it, so
  // the new reading has both signs of external power.
  createDirectories(joinPath(fixture_.scratch(), "power_supply/AC"), 0700);
  writeDataAtomically("Mains\n", joinPath(fixture_.scratch(), "power_supply/AC/type"));
  writeDataAtomically("1\n", joinPath(fixture_.scratch(), "power_supply/AC/online"));
  // Plays the system's notice of a change. The new value reaches the settings by way of the main
  // loop, hence the wait after it.
  fixture_.powerSource->simulatePowerSourceChange();
  ASSERT_TRUE(loop_.runUntil([&] { return !root->appSettings().isOnBatteryPower(); }));
}

TEST_F(ProductionApplicationRootTest, TheJobQueueStartsSuspendedAndFollowsThePowerSavingPolicyWeakly) {
  std::string battery = joinPath(fixture_.scratch(), "power_supply/BAT0");
  createDirectories(battery, 0700);
  writeDataAtomically("Battery\n", joinPath(battery, "type"));
  writeDataAtomically("Discharging\n", joinPath(battery, "status"));
  // Stored before construction, so that the policy is already in force when the queue is made and
  // its first answer can be checked without turning the loop.
  fixture_.userDefaults.setBool("powerSavingModeEnabled", true);

  auto root = makeRoot();
  std::shared_ptr<JobQueueControl> queue = root->jobQueue().control;
  ASSERT_TRUE(queue);
  // Startup suspension and deferral for power saving are two separate states. The queue is in both
  // here, while on mains power it is in the first alone.
  EXPECT_TRUE(queue->isStartupSuspended());
  EXPECT_TRUE(queue->transcriptionDeferredForPowerSaving()) << "on battery with power saving: defers from the start";
  EXPECT_FALSE(queue->hasActiveOrQueuedJobs());

  // The queue must follow the setting at once: no turn of the main loop lies between the change
  // and the check.
  root->appSettings().setPowerSavingModeEnabled(false);
  EXPECT_FALSE(queue->transcriptionDeferredForPowerSaving());
  root->appSettings().setPowerSavingModeEnabled(true);
  EXPECT_TRUE(queue->transcriptionDeferredForPowerSaving());

  // The settings' action must not keep the queue alive.
  auto action = root->appSettings().powerSavingPolicyDidChange;
  // The test keeps a copy of the settings' action and a weak pointer to the queue, then lets go of
  // its own strong pointer and of the root. If the action held the queue strongly, the copy would
  // keep it alive and the weak pointer would not expire.
  std::weak_ptr<JobQueueControl> weakQueue = queue;
  queue.reset();
  root.reset();
  loop_.runUntilIdle();
  EXPECT_TRUE(weakQueue.expired());
  // The action outlives the queue here, and calling it then must do nothing.
  action(false);
}

TEST_F(ProductionApplicationRootTest, TheJobQueueJoinsTheTerminationSequenceWhileItHasWork) {
  auto root = makeRoot();
  JobQueueFaces queue = root->jobQueue();
  EXPECT_FALSE(storage_->hasPendingTerminationWork());
  // Registering puts a token into the termination storage, which is what turns
  // hasPendingTerminationWork from false to true.
  ASSERT_TRUE(testing::registerTerminationCleanupIfNeeded(queue));
  EXPECT_TRUE(storage_->hasPendingTerminationWork());

  // Termination is declared before the cleanup runs. The flag stays set afterwards, so the last
  // check meets a queue that has no token and must not take a new one.
  storage_->setTerminating(true);
  bool done = false;
  auto handle = spawn(TaskPriority::medium, MainActor::executor(), [&]() -> Task<void> {
    co_await storage_->runTerminationCleanup();
    done = true;
  });
  ASSERT_TRUE(loop_.runUntil([&] { return done; }));
  EXPECT_FALSE(storage_->hasPendingTerminationWork()) << "the idle queue gave its token back";
  EXPECT_FALSE(testing::registerTerminationCleanupIfNeeded(queue)) << "no new work once terminating";
}

TEST_F(ProductionApplicationRootTest, TheJobQueueDoesNotDeferOnMainsPower) {
  // The fixture has no battery files here, which counts as mains power. Power saving is switched
  // on all the same, so the setting alone must not defer the queue.
  fixture_.userDefaults.setBool("powerSavingModeEnabled", true);
  auto root = makeRoot();
  EXPECT_FALSE(root->jobQueue().control->transcriptionDeferredForPowerSaving());
  EXPECT_TRUE(root->jobQueue().control->isStartupSuspended());
}

TEST_F(ProductionApplicationRootTest, AMisplacedStagingDirectoryAbortsAndReleasesTheHooks) {
  createDirectories(path("records"), 0700);
  // The link stands where the root wants its own staging directory and leads to a directory that
  // exists. A check that followed the link would find a usable directory, so the refusal shows
  // that the link itself is looked at.
  ASSERT_EQ(::symlink(fixture_.scratch().c_str(), path("records/.post-recording-input-staging").c_str()), 0);
  EXPECT_THROW(makeRoot(), AppPaths::OwnedServiceDirectoryError);
  // The constructor had already installed the hooks when it threw. Their removal goes through the
  // main loop, so they are still there now and gone after the loop has drained.
  EXPECT_TRUE(storage_->updateHooksOwner().has_value()) << "installed at step 44";
  loop_.runUntilIdle();
  EXPECT_FALSE(storage_->updateHooksOwner().has_value()) << "removed by the failed root's release";
}

TEST_F(ProductionApplicationRootTest, StartUpMakesAnExistingDataRootPrivate) {
  createDirectories(fixture_.dataRoot().fileSystemPath(), 0700);
  ASSERT_EQ(::chmod(fixture_.dataRoot().fileSystemPath().c_str(), 0755), 0) << "as an older installation left it";
  // With this mask a file asked for with mode 0666 ends up as 0644. Finding 0600 on the store
  // therefore shows that the root narrows the mode itself and does not lean on the user's mask.
  // The mask belongs to the whole process, so it is put back afterwards.
  mode_t previous = ::umask(022);
  auto root = makeRoot();
  ::umask(previous);
  EXPECT_EQ(lstatPath(fixture_.dataRoot().fileSystemPath())->st_mode & 0777, 0700u);
  EXPECT_EQ(lstatPath(path("records.store"))->st_mode & 0777, 0600u);
}

TEST_F(ProductionApplicationRootTest, LaunchCleanupKeepsStagedAudioThatHasNoPublishedCopy) {
  // Three ids for three cases: a record whose audio file exists, a record whose audio path leads
  // to nothing, and an id that no record in the store has.
  const Uuid published = Uuid::random(), unpublished = Uuid::random(), unknown = Uuid::random();
  const std::string audio = joinPath(fixture_.scratch(), "published-audio.m4a");
  writeDataAtomically("audio", audio);
  {
    // The first launch serves to fill the store. It is closed before the staged files are written,
    // so it is the second launch that finds them.
    auto root = makeRoot();
    auto withAudio = testing::makeTestRecord(published, "published");
    withAudio->setAudioFilePath(FileURL::file(audio));
    auto missingAudio = testing::makeTestRecord(unpublished, "unpublished");
    missingAudio->setAudioFilePath(FileURL::file(joinPath(fixture_.scratch(), "never-written.m4a")));
    root->modelContainer().mainContext().insert(withAudio);
    root->modelContainer().mainContext().insert(missingAudio);
    root->modelContainer().mainContext().save();
  }
  // The staged file names carry their ids in lower case. The cast to unsigned char is needed
  // because tolower is undefined for negative values other than EOF.
  auto lower = [](const Uuid& id) {
    std::string text = id.uuidString();
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
  };
  const std::string token = lower(Uuid::random());
  const std::string staging = path("records/.recording-staging");
  // The record's id comes first in each name, followed by a token, and the cleanup has to find the
  // record from it. The last name has the form of a recording segment, with a number and another
  // extension.
  const std::vector<std::string> names{lower(published) + "-" + token + ".m4a",
                                       lower(unpublished) + "-" + token + ".m4a",
                                       lower(unknown) + "-" + token + "-segment-0000.mp4"};
  createDirectories(staging, 0700);
  // The content repeats the file's own name, so a file found under .recovery can be told to be the
  // right one, unchanged.
  for (const auto& name : names) writeDataAtomically("staged " + name, joinPath(staging, name));

  auto root = makeRoot();
  // The staging directory itself is emptied in all three cases; they differ in what .recovery
  // holds afterwards. The first file is dropped because its audio exists elsewhere, while the
  // other two may be the last copy and are moved.
  for (const auto& name : names) EXPECT_FALSE(pathExists(joinPath(staging, name))) << name;
  EXPECT_FALSE(pathExists(joinPath(staging, ".recovery/" + names[0]))) << "a published copy exists";
  EXPECT_EQ(readFileContents(joinPath(staging, ".recovery/" + names[1])), "staged " + names[1]);
  EXPECT_EQ(readFileContents(joinPath(staging, ".recovery/" + names[2])), "staged " + names[2]);
}

TEST_F(ProductionApplicationRootTest, OnlyTheOwnerOfTheUpdateHooksRemovesThem) {
  auto older = makeRoot();
  EXPECT_EQ(storage_->updateHooksOwner(), older->updateHooksOwner());
  // The newer root takes over the hooks while the older one is still alive, so the storage now
  // names an owner that the older root must not remove.
  auto newer = makeRoot();
  EXPECT_EQ(storage_->updateHooksOwner(), newer->updateHooksOwner());
  older.reset();
  // The older root's release runs through the main loop. Draining it first makes sure that a wrong
  // removal would have happened before the check.
  loop_.runUntilIdle();
  EXPECT_EQ(storage_->updateHooksOwner(), newer->updateHooksOwner());
  newer.reset();
  loop_.runUntilIdle();
  EXPECT_FALSE(storage_->updateHooksOwner().has_value());
}

TEST_F(ProductionApplicationRootTest, ThePlugInIsOfferedUntilAnOfferWasOnScreenAndReadyRunsOnce) {
  auto root = makeRoot();
  int told = 0;
  // Registered before start, since the offer is decided there. The counter tells that start
  // notifies its observers exactly once.
  ObserverRegistration observer = root->addCodexPluginOfferObserver([&] { ++told; });
  EXPECT_FALSE(root->showsCodexPluginOffer()) << "nothing is offered before the start";
  root->start();
  EXPECT_TRUE(root->showsCodexPluginOffer());
  EXPECT_EQ(told, 1) << "a window built before the start learns of the offer";
  // Dropping the registration ends the notices, so the rest of the test runs without an observer.
  observer.reset();
  EXPECT_EQ(fixture_.userDefaults.boolValue("hasOfferedCodexPlugin"), std::nullopt) << "not yet on screen";
  EXPECT_EQ(storage_->modelContainer(), &root->modelContainer());

  // A launch whose offer never came on screen makes it again.
  root.reset();
  root = makeRoot();
  // The second launch finds no stored preference, because making an offer writes nothing;
  // codexPluginOfferShown does. That is why the offer comes back here and not in the third launch.
  root->start();
  EXPECT_TRUE(root->showsCodexPluginOffer());
  root->codexPluginOfferShown();
  EXPECT_EQ(fixture_.userDefaults.boolValue("hasOfferedCodexPlugin"), true);
  // The preference counts for later launches and is not consulted again for this one, otherwise
  // the offer would vanish as soon as it was seen.
  EXPECT_TRUE(root->showsCodexPluginOffer()) << "the offer stays for this launch";

  bool done = false;
  auto handle = spawn(TaskPriority::medium, MainActor::executor(), [&]() -> Task<void> {
    co_await root->ready();
    done = true;
  });
  ASSERT_TRUE(loop_.runUntil([&] { return done; }));
  EXPECT_TRUE(root->didBecomeReady());

  root.reset();
  // Checked without turning the loop: the storage must forget the container as part of the root's
  // release, not some time after it.
  EXPECT_EQ(storage_->modelContainer(), nullptr) << "a released root's container is not kept";
  root = makeRoot();
  root->start();
  EXPECT_FALSE(root->showsCodexPluginOffer());
}

TEST_F(ProductionApplicationRootTest, ReadyRebuildsTheMeetingCatalogOncePerProcess) {
  auto root = makeRoot();
  root->start();
  MeetingAccessProjection& projection = *root->meetingAccessProjection();
  const CodexPluginReceipt receipt = fixture_.codexReceipt();
  // Access is granted while the library is empty, so the catalog begins without records and
  // whatever it lists later must come from ready.
  projection.grantAccess(receipt, {});
  ASSERT_TRUE(projection.catalogStore().readCatalog().records.empty());

  // Saves a completed record straight into the store, past the code that would normally report it,
  // so that the catalog can learn of it by a rebuild alone.
  auto addRecord = [&](const std::string& title) {
    auto record = testing::makeTestRecord(Uuid::random(), title);
    record->setPostRecordingStatus(PostRecordingStatus::completed);
    root->modelContainer().mainContext().insert(record);
    root->modelContainer().mainContext().save();
    return record->id();
  };
  const Uuid first = addRecord("First");
  EXPECT_TRUE(root->jobQueue().control->isStartupSuspended());
  // Awaits ready on the main actor and turns the loop until it has returned. A failed ASSERT
  // leaves just this lambda, which returns nothing as the macro requires.
  auto readyOnce = [&] {
    bool done = false;
    auto handle = spawn(TaskPriority::medium, MainActor::executor(), [&]() -> Task<void> {
      co_await root->ready();
      done = true;
    });
    ASSERT_TRUE(loop_.runUntil([&] { return done; }));
  };
  readyOnce();
  // ready also lifts the startup suspension of the queue, which was still in place after start.
  EXPECT_FALSE(root->jobQueue().control->isStartupSuspended());
  MeetingAccessCatalog catalog = projection.catalogStore().readCatalog();
  ASSERT_EQ(catalog.records.size(), 1u);
  EXPECT_EQ(catalog.records[0].id, first);

  // The second record is in the store but must stay out of the catalog: two more calls of ready
  // leave it equal to the one with "First" alone. Another rebuild would list both.
  addRecord("Second");
  readyOnce();
  readyOnce();
  EXPECT_EQ(projection.catalogStore().readCatalog(), catalog) << "later appearances rebuild nothing";
}

TEST_F(ProductionApplicationRootTest, ReadyReChecksThePlugInWithoutWaitingAndTerminationWaitsForTheCheck) {
  auto root = makeRoot();
  root->start();
  root->meetingAccessProjection()->grantAccess(fixture_.codexReceipt(), {});
  // The fake holds this call back, so the check of the plug-in hangs for as long as the test
  // wants.
  fixture_.codex->holds.insert("verifyInstalledPlugin");
  bool done = false;
  auto handle = spawn(TaskPriority::medium, MainActor::executor(), [&]() -> Task<void> {
    co_await root->ready();
    done = true;
  });
  // Both conditions together show that ready has returned while the check is still waiting. With
  // ready waiting for the check, done would never become true.
  ASSERT_TRUE(loop_.runUntil([&] { return done && fixture_.codex->waiting == 1; }));
  CodexPluginConnection& connection = *root->codexPluginConnection();
  EXPECT_EQ(connection.operation(), CodexPluginConnection::Operation::reconcile);
  EXPECT_TRUE(connection.isBusy());

  bool terminated = false;
  auto termination = spawn(TaskPriority::medium, MainActor::executor(), [&]() -> Task<void> {
    // The held call is never let go, so the cleanup can end only because the check is cancelled.
    // Afterwards the connection has no operation and is idle again.
    co_await storage_->runTerminationCleanup();
    terminated = true;
  });
  ASSERT_TRUE(loop_.runUntil([&] { return terminated; }));
  EXPECT_EQ(connection.operation(), std::nullopt);
  EXPECT_EQ(connection.state(), CodexPluginConnection::State::idle);
  // The third entry shows that the verification had begun before it was cancelled. No further call
  // may follow it.
  EXPECT_EQ(fixture_.codex->calls,
            (std::vector<std::string>{"installedPlugins", "resourcePackage", "verifyInstalledPlugin 1.0.0"}));
  // Cancelled, the re-check changed nothing.
  EXPECT_EQ(root->meetingAccessProjection()->currentPluginConnection().receipt, fixture_.codexReceipt());
  EXPECT_EQ(root->meetingAccessProjection()->catalogStore().readCatalog().access,
            MeetingAccessCatalog::Access::wholeLibrary);
}

TEST_F(ProductionApplicationRootTest, ReadyDuringTerminationLeavesTheQueueSuspended) {
  auto root = makeRoot();
  root->start();
  // Set after start and before ready, so that ready itself has to notice the termination. It still
  // returns, but leaves the queue suspended and does not count the root as ready.
  storage_->setTerminating(true);
  bool done = false;
  auto handle = spawn(TaskPriority::medium, MainActor::executor(), [&]() -> Task<void> {
    co_await root->ready();
    done = true;
  });
  ASSERT_TRUE(loop_.runUntil([&] { return done; }));
  // Taking the flag back does not make up for the skipped work: the checks after it still find the
  // queue suspended.
  storage_->setTerminating(false);
  EXPECT_TRUE(root->jobQueue().control->isStartupSuspended());
  EXPECT_FALSE(root->didBecomeReady());
}

TEST_F(ProductionApplicationRootTest, AFailedRebuildAtReadyWithdrawsTheUnreadableCatalog) {
  auto root = makeRoot();
  root->start();
  MeetingAccessProjection& projection = *root->meetingAccessProjection();
  projection.grantAccess(fixture_.codexReceipt(), {});
  const std::string catalogPath = path("meeting-access/v1/catalog.json");
  // Puts in a catalog whose major schema version the program cannot read. It is written through
  // the store's own file access, as its private files are.
  projection.catalogStore().files().writePrivateFile("{\"schemaMajor\":7}", catalogPath);
  bool done = false;
  auto handle = spawn(TaskPriority::medium, MainActor::executor(), [&]() -> Task<void> {
    co_await root->ready();
    done = true;
  });
  ASSERT_TRUE(loop_.runUntil([&] { return done; }));
  // ready must not fail on the catalog it cannot read. It removes the file, and reading without a
  // file then gives closed access, so the library is not left open by a grant nobody can check.
  EXPECT_FALSE(pathExists(catalogPath));
  EXPECT_EQ(projection.catalogStore().readCatalog().access, MeetingAccessCatalog::Access::closed);
}

TEST_F(ProductionApplicationRootTest, BuildsTheModelInstallerFromTheBundleCatalogAndTidiesUpOnceStarted) {
  // One resource with a single file of four bytes. Its address is on the local machine, and the
  // test never asks for it to be installed.
  constexpr std::string_view kCatalog = R"({"schemaVersion": 1, "configurationSets": [], "resources": [{
      "id": "tiny", "displayName": "Tiny", "kind": "file", "artifactRevision": "1",
      "finalRelativePath": "tiny.bin", "supportedPlatforms": [], "expectedAbsentPaths": [], "optionalFiles": [],
      "files": [{"relativePath": "tiny.bin", "size": 4,
                 "sha256": "8950abfda7b727630760dd35bcf5c3daa7631aff223a90f7728c0d2521dde10c",
                 "source": {"sourceId": "test", "sourcePath": "tiny.bin", "url": "https://127.0.0.1:9/tiny.bin"}}]}]})";
  // Written before the root is built, since the availability checked below, with its one resource,
  // is there right after construction.
  writeDataAtomically(kCatalog, fixture_.resourcesDirectory().appending("model-resource-catalog.json",
                                                                        false).fileSystemPath());
  std::string staging = path("models/.installing");
  // Has the form of an interrupted installation: a folder named "attempt-" and an id, with a
  // folder for the resource inside.
  std::string leftover = joinPath(staging, "attempt-" + Uuid::random().lowercaseString());
  createDirectories(joinPath(leftover, "tiny"), 0700);

  auto root = makeRoot(&fixture_.bundle);
  EXPECT_EQ(root->modelInstaller()->modelsDirectory(), FileURL::directory(path("models")));
  const ModelResourceAvailability& availability = root->modelResourceAvailability();
  EXPECT_EQ(availability.catalog.resources().size(), 1u);
  EXPECT_TRUE(availability.catalog.resourcesByID().contains("tiny"));
  // The checker and the installer are one object. The cast brings the installer to the checker's
  // type so that the two pointers can be compared.
  EXPECT_EQ(availability.checker, std::static_pointer_cast<ModelResourceChecking>(root->modelInstaller()));
  EXPECT_EQ(availability.modelsDirectory, FileURL::directory(path("models")));
  EXPECT_TRUE(pathExists(leftover)) << "construction leaves the models directory alone";

  root->start();
  // The leftover goes first, the staging folder once it is empty.
  EXPECT_TRUE(loop_.runUntil([&] { return !pathExists(leftover) && !pathExists(staging); }))
      << "nothing of an installation stays";

  // Once per launch: the ready handler does not tidy up again.
  createDirectories(leftover, 0700);
  // The leftover is back under its old name after the tidying has run. If ready tidied as well, it
  // would be gone once the loop has drained.
  bool ready = false;
  auto handle = spawn(TaskPriority::medium, MainActor::executor(), [&]() -> Task<void> {
    co_await root->ready();
    ready = true;
  });
  ASSERT_TRUE(loop_.runUntil([&] { return ready; }));
  loop_.runUntilIdle();
  EXPECT_TRUE(pathExists(leftover));
}

// The system's temporary directory, where post-recording jobs keep their
// audio, is swept once started: a directory whose process has ended goes,
// this process's own stays.
TEST_F(ProductionApplicationRootTest, StartSweepsTheScratchDirectoriesOfEndedPostRecordingJobs) {
  // A private directory takes the place of the system's temporary one, so the sweep meets just the
  // directories made here and not those of other programs or test runs.
  PrivateScratchDirectory temporary = PrivateScratchDirectory::create("korvello-root-temporary");
  const std::optional<std::string> previous =
      std::getenv("TMPDIR") ? std::optional<std::string>(std::getenv("TMPDIR")) : std::nullopt;
  ::setenv("TMPDIR", temporary.path().c_str(), 1);
  // mkdtemp writes the random part over the end of the template in place, so the string must be
  // writable and afterwards holds the path of the directory that was made.
  std::string own = joinPath(temporary.path(), postRecordingScratchDirectoryTemplate());
  ASSERT_NE(::mkdtemp(own.data()), nullptr);
  // This process's pid with another start: a job of an ended process whose pid came back.
  const std::string ended = joinPath(
      temporary.path(), "korvello-post-recording-" + std::to_string(::getpid()) + "-" +
                            std::to_string(*processStartTicks(::getpid()) + 1) + "-AbCdEf");
  createDirectories(ended, 0700);
  writeDataAtomically("RIFF", joinPath(ended, "korvello-post-recording-partial.wav"));

  auto root = makeRoot();
  EXPECT_TRUE(pathExists(ended)) << "construction sweeps nothing";
  root->start();
  // The result is stored and not asserted at once, because a failed ASSERT would leave the test
  // with TMPDIR still changed. The variable stays in place until the sweep is over.
  const bool swept = loop_.runUntil([&] { return !pathExists(ended); });
  if (previous) {
    ::setenv("TMPDIR", previous->c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
  EXPECT_TRUE(swept);
  EXPECT_TRUE(pathExists(own));
}

TEST_F(ProductionApplicationRootTest, TheEngineRegistryMakesNewWhisperEnginesThatAskTheInstaller) {
  auto root = makeRoot();
  const FullAudioTranscriptionEngineRegistry& registry = root->engineRegistry();
  // The same arguments twice must give two engines, so that one transcription does not share its
  // engine with another.
  auto first = registry.makeEngine(FullAudioTranscriptionEngineID::whisperCppSondrel, WhisperModel::largeV3TurboQ5_0,
                                   std::nullopt);
  auto second = registry.makeEngine(FullAudioTranscriptionEngineID::whisperCppSondrel, WhisperModel::largeV3TurboQ5_0,
                                    std::nullopt);
  ASSERT_TRUE(std::dynamic_pointer_cast<WhisperCppSondrelFullAudioTranscriptionEngine>(first));
  EXPECT_NE(first, second);
  // The Whisper engine needs its model named. Without one the registry throws instead of choosing
  // a model itself.
  EXPECT_THROW(registry.makeEngine(FullAudioTranscriptionEngineID::whisperCppSondrel, std::nullopt, std::nullopt),
               FullAudioTranscriptionEngineRegistryError);
  // A Lomarind + Tessivane engine for each of its models, whose stored
  // fragments pass the check the root installs.
  for (LomarindModel model : {LomarindModel::largeV3TurboF16, LomarindModel::largeV3F16, LomarindModel::legacyTurbo626MB}) {
    auto engine = registry.makeEngine(FullAudioTranscriptionEngineID::lomarindTessivane, std::nullopt, model);
    EXPECT_TRUE(std::dynamic_pointer_cast<LomarindTessivaneFullAudioTranscriptionEngine>(engine));
  }
  // An empty result that has its nativeResults passes. The next payload has a text and a block but
  // no nativeResults, and is refused.
  EXPECT_NO_THROW(validateNativePayload(FullAudioTranscriptionEngineID::lomarindTessivane,
                                        R"({"plainTexts":[],"blocks":[],"nativeResults":"W10="})", 0, 16000));
  EXPECT_THROW(validateNativePayload(FullAudioTranscriptionEngineID::lomarindTessivane,
                                     R"({"plainTexts":["x"],"blocks":[{"text":"x","startTime":0.1,"endTime":0.2}]})",
                                     0, 16000),
               FullAudioProgressiveRecognitionError);

  // Nothing is installed: the speech detector's model is reported missing
  // by the installer before the recording is opened.
  std::optional<FullAudioTranscriptionEngineError> failure;
  bool done = false;
  // An error thrown in the task is kept in failure, so that its case and component can be checked
  // after the loop. Other exceptions are not caught here.
  auto handle = spawn(TaskPriority::medium, MainActor::executor(), [&]() -> Task<void> {
    try {
      (void)co_await first->transcribe(FileURL::file(path("absent.wav")), RecordLanguage::detect(), nullptr);
    } catch (const FullAudioTranscriptionEngineError& e) {
      failure = e;
    }
    done = true;
  });
  ASSERT_TRUE(loop_.runUntil([&] { return done; }));
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->errorCase(), FullAudioTranscriptionEngineError::Case::resourceUnavailable);
  // The recording does not exist either, so the order of the steps decides which error comes.
  // Naming the speech detector shows that the models are checked before the audio file.
  EXPECT_EQ(failure->component(), FullAudioTranscriptionEngineError::Component::voiceActivityDetection);
}

TEST_F(ProductionApplicationRootTest, TheDirectoryCoordinatorStartsOperationsOnlyWhileNewWorkIsAllowed) {
  auto root = makeRoot();
  testing::RecordDirectoryTestAccess coordinator(root->recordDirectory().coordinator);
  EXPECT_EQ(coordinator.recordsDirectory(), FileURL::directory(path("records")));
  EXPECT_EQ(coordinator.journalDirectory(), FileURL::directory(path("records/.record-directory-operations")));
  EXPECT_FALSE(pathExists(coordinator.journalDirectory().fileSystemPath())) << "created by the first journal";
  EXPECT_EQ(coordinator.transactionCoordinator(), root->transactionCoordinator());
  EXPECT_EQ(&coordinator.modelContainer(), &root->modelContainer());
  // makeRoot was called without a backup, and the coordinator must then have none.
  EXPECT_EQ(coordinator.transitionBackup(), nullptr);
  EXPECT_FALSE(coordinator.hooks().beforeRenameValidation);

  EXPECT_TRUE(coordinator.operationAdmission().canStartOperation());
  // Holding the update installation closes the admission, and releasing it opens it again.
  // Termination closes it in the same way, by another flag.
  auto installation = storage_->acquireUpdateInstallation();
  ASSERT_TRUE(installation);
  EXPECT_FALSE(coordinator.operationAdmission().canStartOperation());
  // An operation begun against a closed admission ends as a cancellation, so callers can treat it
  // like any other cancelled work.
  EXPECT_THROW(coordinator.beginOperation(), CancellationError);
  storage_->releaseUpdateInstallation(*installation);
  EXPECT_TRUE(coordinator.operationAdmission().canStartOperation());
  storage_->setTerminating(true);
  EXPECT_FALSE(coordinator.operationAdmission().canStartOperation());
  // The refused operation must not be left in the count of active ones, or something waiting for
  // the count to reach zero would wait forever.
  EXPECT_EQ(root->recordDirectory().activity->activeOperations(), 0);
}

TEST_F(ProductionApplicationRootTest, FinalizationsStartOnlyWhileNewWorkIsAllowed) {
  auto root = makeRoot();
  RecordingFinalizationCoordinator& finalization = *root->recordingFinalizationCoordinator();
  int ran = 0;
  // Counts its runs, which tells a refused finalization from one that is merely put off.
  auto operation = [&ran]() -> Task<void> {
    ++ran;
    co_return;
  };
  auto installation = storage_->acquireUpdateInstallation();
  ASSERT_TRUE(installation);
  EXPECT_FALSE(testing::beginFinalization(finalization, Uuid::random(), operation));
  storage_->releaseUpdateInstallation(*installation);
  // After the release a new finalization starts, but the refused one does not come back: ran is 1
  // once the loop has drained, not 2.
  EXPECT_TRUE(testing::beginFinalization(finalization, Uuid::random(), operation));
  loop_.runUntilIdle();
  EXPECT_EQ(ran, 1);
  storage_->setTerminating(true);
  EXPECT_FALSE(testing::beginFinalization(finalization, Uuid::random(), operation));
  // Drained once more, so that a finalization wrongly let in during termination would have had the
  // time to run and raise the count.
  loop_.runUntilIdle();
  EXPECT_EQ(ran, 1);
}

TEST_F(ProductionApplicationRootTest, LegacyNamesAreMigratedAfterABackupOfStartUpsService) {
  // The two functions stand in for looking up the release to go back to and the origin of the
  // data, so the backup can be made with fixed answers and without a network.
  auto backup = std::make_shared<DataTransitionBackup>(
      fixture_.dataRoot().fileSystemPath(), 3,
      [] {
        return DataTransitionBackup::RecoveryRelease{1, "1.0", 10, std::string(40, 'a'), 2, std::string(64, 'b'),
                                                     "K-1.0.tar.gz", {2}};
      },
      [] {
        return DataTransitionBackup::SameFormatProvenance{
            DataTransitionBackup::SameFormatDev{"com.korvello.Korvello", "Dev", 3}};
      },
      DurableFileSystem::production());
  // A record of an older version: its notes are called "notes.md". Its files
  // are there before the launch, whose sweep of hidden siblings would race
  // with a write into the records directory.
  auto record = testing::makeTestRecord(Uuid::random(), "Weekly");
  RecordFileSet files = RecordFileSet::createNew("Weekly", record->date(), path("records"), TimeZone::current());
  const std::string legacyNotes = files.directoryURL.appending("notes.md", false).fileSystemPath();
  // createNew has made the files under their current names, so the notes are moved back to the old
  // name. The record points to that old path, while its other paths are current.
  ASSERT_EQ(::rename(files.notesURL.fileSystemPath().c_str(), legacyNotes.c_str()), 0);
  writeDataAtomically("audio", files.audioURL.fileSystemPath());
  record->setNotesFilePath(FileURL::file(legacyNotes));
  record->setTranscriptFilePath(files.transcriptURL);
  record->setSummaryFilePath(files.summaryURL);
  record->setRecordFilePath(files.recordURL);
  record->setAudioFilePath(files.audioURL);
  record->setAudioRecordingEngineRawValue(std::string(rawValue(AudioRecordingEngineID::directCaptureStreamingAAC)));
  // The front matter is built from the record itself, after its fields have been set, so the file
  // and the record agree before the launch.
  writeDataAtomically(RecordMarkdownMetadata(*record, false).frontMatter("Weekly", "", "", ""),
                      files.recordURL.fileSystemPath());
  auto root = makeRoot(nullptr, backup);
  testing::RecordDirectoryTestAccess directory(root->recordDirectory().coordinator);
  ASSERT_NE(directory.transitionBackup(), nullptr);
  // Written after construction and before the record is settled, so it is the settling that finds
  // the data state.
  writeDataAtomically(R"({"schemaVersion":1,"appliedFormat":3})", path("data-state-v1.json"));
  root->modelContainer().mainContext().insert(record);
  root->modelContainer().mainContext().save();

  std::exception_ptr error;
  bool done = false;
  spawn(TaskPriority::medium, MainActor::executor(), [&]() -> Task<void> {
    try {
      // Settling compares the record's files with the names they should have and renames the
      // notes. Since old data is changed, the backup has to be made first.
      co_await directory.settleRecord(record);
    } catch (...) {
      // Carried out of the task and checked after the loop, so a failed settling shows up as a
      // failed assertion and done is set in either case.
      error = std::current_exception();
    }
    done = true;
  });
  ASSERT_TRUE(loop_.runUntil([&] { return done; }));
  ASSERT_FALSE(error);
  EXPECT_EQ(record->notesFilePath(), files.notesURL);
  EXPECT_TRUE(pathExists(files.notesURL.fileSystemPath()));
  EXPECT_FALSE(pathExists(legacyNotes));
  auto backups = directoryEntryNames(path("data-transition-backups"));
  // One settled record makes one backup. Its name begins with "late-", which marks a backup made
  // after the launch and not during it.
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_TRUE(backups[0].starts_with("late-")) << backups[0];
}

// The synchronizer's record work passes the directory coordinator's gate,
// which settles the record first: here, giving a file of an older version its
// current name.
TEST_F(ProductionApplicationRootTest, TheDocumentSynchronizerWritesThroughTheGate) {
  // The files are there before the launch (see above).
  auto record = testing::makeTestRecord(Uuid::random(), "Weekly");
  RecordFileSet files = RecordFileSet::createNew("Weekly", record->date(), path("records"), TimeZone::current());
  // The same old notes name as in the test before, but here nothing calls settleRecord. The
  // renaming must come about through the synchronizer's own work.
  const std::string legacyNotes = files.directoryURL.appending("notes.md", false).fileSystemPath();
  ASSERT_EQ(::rename(files.notesURL.fileSystemPath().c_str(), legacyNotes.c_str()), 0);
  record->setNotesFilePath(FileURL::file(legacyNotes));
  record->setTranscriptFilePath(files.transcriptURL);
  record->setSummaryFilePath(files.summaryURL);
  record->setRecordFilePath(files.recordURL);
  writeDataAtomically("audio", files.audioURL.fileSystemPath());
  record->setAudioFilePath(files.audioURL);
  record->setAudioRecordingEngineRawValue(std::string(rawValue(AudioRecordingEngineID::directCaptureStreamingAAC)));
  writeDataAtomically(RecordMarkdownMetadata(*record, false).frontMatter("Weekly", "", "", ""),
                      files.recordURL.fileSystemPath());
  auto root = makeRoot();
  root->modelContainer().mainContext().insert(record);
  root->modelContainer().mainContext().save();

  bool scheduled = false;
  spawn(TaskPriority::medium, MainActor::executor(), [&]() -> Task<void> {
    // Called on the main actor, and true means that the work was accepted. The writing follows
    // later, so the test waits for the record's path in a second step.
    scheduled = root->recordDocumentSynchronizer().scheduleSync(record);
    co_return;
  });
  ASSERT_TRUE(loop_.runUntil([&] { return scheduled; }));
  // The record's path changes to the current name once the gate has settled it; the two checks on
  // the disk then show that the file was moved and not copied.
  ASSERT_TRUE(loop_.runUntil([&] { return fileSystemPathOf(record->notesFilePath()) == files.notesURL.fileSystemPath(); }));
  EXPECT_TRUE(pathExists(files.notesURL.fileSystemPath()));
  EXPECT_FALSE(pathExists(legacyNotes));
}

// A record file that missed a write of its record's values (the store saved,
// the file's write failed or never came) tells them after the next launch;
// one that tells them already is left as it is.
TEST_F(ProductionApplicationRootTest, ALaunchBringsEveryRecordFileUpToItsRecordsValues) {
  struct Case {
    std::string title;
    double storedDuration;
    double fileDuration;
    std::string expectedLine;
  };
  // The stored 77.4 seconds become 77 whole seconds, which is one minute and 17 seconds, hence
  // '00:01:17'. The first file says 0 and is behind its record; in the second case both say 12.
  const std::vector<Case> cases = {
      {"Stopped on a full disk", 77.4, 0, "durationSeconds: 77\ndurationText: '00:01:17'\n"},
      {"Told already", 12, 12, "durationSeconds: 12\ndurationText: '00:00:12'\n"},
  };
  std::vector<std::string> recordFiles;
  std::vector<ino_t> inodes;
  {
    // The files are written before the launch (see above).
    std::vector<std::shared_ptr<Record>> records;
    for (const Case& c : cases) {
      // The record gets the stored duration, while its file is written further down with the other
      // one.
      auto record = testing::makeTestRecord(Uuid::random(), c.title, c.storedDuration);
      RecordFileSet files = RecordFileSet::createNew(c.title, record->date(), path("records"), TimeZone::current());
      record->setNotesFilePath(files.notesURL);
      record->setTranscriptFilePath(files.transcriptURL);
      record->setSummaryFilePath(files.summaryURL);
      record->setRecordFilePath(files.recordURL);
      writeDataAtomically("audio", files.audioURL.fileSystemPath());
      record->setAudioFilePath(files.audioURL);
      record->setAudioRecordingEngineRawValue(std::string(rawValue(AudioRecordingEngineID::directCaptureStreamingAAC)));
      // The file as the recording's start wrote it, or as it is already.
      RecordMarkdownMetadata metadata(*record, false);
      // Overrides the value taken from the record, which is how the first file comes to miss its
      // record's duration. For the second case this sets the value it already has.
      metadata.duration = c.fileDuration;
      writeDataAtomically(metadata.frontMatter(c.title, "", "", ""), files.recordURL.fileSystemPath());
      recordFiles.push_back(files.recordURL.fileSystemPath());
      records.push_back(record);
    }
    // This launch saves the records and is released without the main loop being turned, so no
    // synchronization gets to run on the main actor before the root is gone.
    auto root = makeRoot();
    for (const std::shared_ptr<Record>& record : records) {
      root->modelContainer().mainContext().insert(record);
      root->modelContainer().mainContext().save();
    }
    // The application ends before any file follows its record.
  }
  loop_.runUntilIdle();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // Makes sure of the starting point: the first file must still lack its line and the second
    // must have it. Otherwise the launch below would prove nothing.
    ASSERT_EQ(readFileContents(recordFiles[i]).find(cases[i].expectedLine) != std::string::npos, i == 1)
        << readFileContents(recordFiles[i]);
    struct stat status {};
    ASSERT_EQ(::stat(recordFiles[i].c_str(), &status), 0);
    // An atomic write puts a new file in the old one's place, which shows as another inode number.
    // Equal numbers before and after therefore mean that the file was not replaced, even if its
    // text is the same.
    inodes.push_back(status.st_ino);
  }

  // Neither start nor ready is called on this root: construction and the turning of the loop must
  // be enough to bring the files up to date.
  auto root = makeRoot();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_TRUE(loop_.runUntil(
        [&] { return readFileContents(recordFiles[i]).find(cases[i].expectedLine) != std::string::npos; },
        std::chrono::seconds(10)))
        << cases[i].title << ": " << readFileContents(recordFiles[i]);
  }
  // The second file has its line from the beginning, so the wait above says nothing about it. Its
  // inode is compared after the last pending task has ended, when a needless rewrite would already
  // have happened.
  ASSERT_TRUE(loop_.runUntil([&] { return root->recordDocumentSynchronizer().pendingTaskCount() == 0; }));
  struct stat status {};
  ASSERT_EQ(::stat(recordFiles[1].c_str(), &status), 0);
  EXPECT_EQ(status.st_ino, inodes[1]) << "a file that tells its record's values is not rewritten";
}

}  // namespace
}  // namespace korvello
