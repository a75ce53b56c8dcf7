// A host of the application shell for tests and the documentation's
// screenshot: the same application object as `korvello`, over a private data
// root and preferences file given as arguments (the application itself only
// ever uses the user's own), so nothing of the user's data is touched. The
// check for another running copy is the application's own.
//
//   korvello_shell_host [--serve-models | --serve-model-files <catalog>] [--codex <client>]
//                        [--hold-preparation | --open-settings | --open-feedback |
//                        --record | --scripted-engine | --import <media file>] <data root> <preferences file>
//                        [<marker file>]
//
// Start-up's outcome is printed on standard output as one line:
// "startup: opened", "startup: already running", "startup: failed", or
// "startup: handed to the running copy" when a running host of the same data
// root showed its window instead (this one then ends with status 0).
// With a marker file, once start-up has published the root it registers a
// termination cleanup (which takes 300 ms and then writes the marker) and a
// recording of a fixed record whose duration provider answers 42.5 seconds,
// then prints "ready"; SIGTERM then runs the real termination path.
// `--hold-preparation` keeps start-up preparing until the process ends, so
// the start-up view can be shown as the user sees it while the library opens.
// `--open-settings` opens the settings screen once the window is ready;
// `--open-feedback` opens the feedback sheet, on a feedback host of its own
// (the discard port of the loopback address): the sheet is shown, nothing is
// sent. Whatever outside services the build names, the host runs on a
// bundle without them.
// `--record` starts a recording of a new record through the window's own
// new-recording start once the window is there (its run, the floating
// indicator's binding and the title-bar notice are the window's), and keeps
// the selection where it was, so the title-bar notice shows the recording;
// it prints "recording: started" once capture runs (or "recording: failed").
// `--serve-models` gives the root, in place of the bundle's catalog, a
// generated one whose only model (a file of 512 KiB made up here, published
// as "ggml-test-model.bin" in the models directory, sent over about two
// seconds) serves the large-v3-turbo
// configurations of both engines from a loopback HTTPS server of the host's
// own, the one server the root's downloads then trust. Its key and
// certificate lie in "model-server" beside the data root; the bundle keeps
// the build's plug-in package.
// `--serve-model-files <catalog>` does the same for a catalog of real files:
// each file's "url" names a local file, served with the catalog's own sizes
// and digests, so the real models reach the data root through the installer.
// `--import <media file>` starts an import from the sidebar's entry once the
// window is there and chooses the file in the real dialog, so a file with
// several audio tracks leaves the import sheet waiting for a track.
// `--codex <client>` has the plug-in connection run that Codex command-line
// client (with the CODEX_HOME of the environment) instead of looking for one.
// `--scripted-engine` gives the root a model catalog of one small stand-in
// resource, installed in the data root, and a scripted recognition engine,
// so that the window's recordings are transcribed without speech models.
// While "<data root>-hold-recognition" exists, that engine's recognition of
// the first fragment of a recording adds a line to "<data root>-recognitions"
// and waits until the file is gone, so a test can end the process while a
// fragment is being recognized; while "<data root>-hold-diarization" exists,
// the engine's telling apart of a whole file's speakers waits. Both waits end
// when the job is cancelled, as the real engines' work does, so that quitting
// while one holds ends the process.
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/root/application_startup.h"
#include "app/root/production_application_root.h"
#include "app/root/testing/startup_fixture.h"
#include "app/shell/korvello_app.h"
#include "app/shell/process_start.h"
#include "app/startup/app_termination_storage.h"
#include "app/startup/startup_data_transition.h"
#include "audio/capture/microphone_device_catalog.h"
#include "core/concurrency/cancellation.h"
#include "core/concurrency/main_actor.h"
#include "core/concurrency/run_blocking.h"
#include "core/concurrency/task_handle.h"
#include "core/durable_write.h"
#include "core/file_io.h"
#include "core/file_system.h"
#include "core/json.h"
#include "core/posix_file.h"
#include "core/sha256.h"
#include "platform/bundle/bundle.h"
#include "platform/defaults/file_user_defaults.h"
#include "platform/http/testing/loopback_https_server.h"
#include "platform/mlmodel/ml_model_interfaces.h"
#include "platform/power/testing/fake_power_source.h"
#include "platform/store/model_container.h"
#include "platform/store/model_context.h"
#include "presentation/content_view_state.h"
#include "presentation/library_queries.h"
#include "presentation/recording_import_workflow.h"
#include "recording/session/recording_run.h"
#include "records/record.h"
#include "records/testing/fake_recording_termination_stop.h"
#include "transcription/processor/testing/scripted_full_audio_transcription_engine.h"
#include "transcription/processor/testing/scripted_whisper_cpp_sondrel_engines.h"
#include "ui/main_window.h"
#include "ui/qt_main_actor.h"
#include "ui/recording_import_open_panel.h"

using namespace korvello;

namespace {

// The system's file system, through the seam the application's files take.
DurableFileSystem& hostFiles() { return *DurableFileSystem::production(); }

// While `--record` waits for the sound server's microphone.
std::optional<store::ObservationToken> hostMicrophoneWait;

// What `--serve-models` serves: the server and the bundle of the catalog.
struct HostModelServer {
  std::unique_ptr<testing::LoopbackHttpsServer> server;
  std::unique_ptr<Bundle> bundle;
};

// A bundle whose catalog is the given one; the plug-in package stays the
// build's own.
std::unique_ptr<Bundle> bundleWithCatalog(const FileURL& directory, const nlohmann::json& catalog) {
  const FileURL resources = directory.appending("resources", true);
  DurableFileSystem& files = hostFiles();
  createDirectories(files, resources, 0700);
  writeDataAtomically(files, catalog.dump(2), resources.appending("model-resource-catalog.json", false));
  const FileURL package = FileURL::directory(Bundle::main().resourcesDirectory()).appending("CodexIntegration", true);
  if (files.status(package)) {
    const FileURL copy = resources.appending("CodexIntegration", true);
    createDirectories(files, copy, 0700);
    for (const std::string& name : files.directoryEntries(package)) {
      writeDataAtomically(files, readFileContents(files, package.appending(name, false)), copy.appending(name, false));
    }
  }
  return std::make_unique<Bundle>(std::string(Bundle::kApplicationIdentifier),
                                  std::map<std::string, BundleInfoValue, std::less<>>{}, resources.fileSystemPath());
}

HostModelServer serveHostModels(const FileURL& directory) {
  createDirectories(hostFiles(), directory, 0700);
  HostModelServer served;
  served.server = std::make_unique<testing::LoopbackHttpsServer>(directory.fileSystemPath());
  std::string bytes(512 * 1024, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
  // Sent over about two seconds, as a real download takes its time: a walk
  // sees the installation under way.
  served.server->route("/ggml-test-model.bin",
                       {.body = bytes, .dripBytes = 32 * 1024, .dripInterval = std::chrono::milliseconds(120)});
  nlohmann::json file = {{"relativePath", "ggml-test-model.bin"},
                         {"size", bytes.size()},
                         {"sha256", sha256Hex(bytes)},
                         {"source",
                          {{"sourceId", "loopback"},
                           {"sourcePath", "ggml-test-model.bin"},
                           {"url", served.server->url("/ggml-test-model.bin")}}}};
  nlohmann::json resource = {{"id", "test-model"},
                             {"displayName", "Test model"},
                             {"kind", "file"},
                             {"artifactRevision", "1"},
                             {"finalRelativePath", "ggml-test-model.bin"},
                             {"supportedPlatforms", nlohmann::json::array()},
                             {"expectedAbsentPaths", nlohmann::json::array()},
                             {"files", {file}},
                             {"optionalFiles", nlohmann::json::array()}};
  nlohmann::json sets = nlohmann::json::array();
  for (const char* id : {"final.whispercpp-son-drel.f16", "final.lomarind-tessivane.large-v3-turbo-f16"}) {
    sets.push_back({{"id", id},
                    {"requiredResourceIDs", {"test-model"}},
                    {"optionalResourceIDs", nlohmann::json::array()}});
  }
  nlohmann::json catalog = {{"schemaVersion", 1}, {"resources", {resource}}, {"configurationSets", sets}};
  served.bundle = bundleWithCatalog(directory, catalog);
  return served;
}

// What `--serve-model-files` serves: every file its catalog names, from the
// local path the catalog gives as the file's URL, at /<resource>/<file>.
HostModelServer serveCatalogFiles(const std::string& catalogPath, const FileURL& directory) {
  createDirectories(hostFiles(), directory, 0700);
  HostModelServer served;
  served.server = std::make_unique<testing::LoopbackHttpsServer>(directory.fileSystemPath());
  nlohmann::json catalog = nlohmann::json::parse(readFileContents(hostFiles(), FileURL::file(catalogPath)));
  for (nlohmann::json& resource : catalog.at("resources")) {
    for (const char* list : {"files", "optionalFiles"}) {
      for (nlohmann::json& file : resource.at(list)) {
        std::string bytes = readFileContents(hostFiles(), FileURL::file(file.at("source").at("url").get<std::string>()));
        const std::string route =
            "/" + resource.at("id").get<std::string>() + "/" + file.at("relativePath").get<std::string>();
        // A speaker-embedding network the application does not know by its
        // digest (a stand-in for a published one) is read as the published
        // one is.
        if (file.at("relativePath") == "Embedding.mlmodelc/model.onnx" &&
            !modelInterface(bytes.size(), sha256Hex(bytes))) {
          registerModelInterface(bytes.size(), sha256Hex(bytes), speakerEmbeddingInterface());
        }
        served.server->route(route, {.body = std::move(bytes)});
        file["source"]["url"] = served.server->url(route);
      }
    }
  }
  served.bundle = bundleWithCatalog(directory, catalog);
  return served;
}

// The window's recording while `--record` waits for its start to capture.
ObserverRegistration hostRecordingObservation;

// A new record recorded at once, as the window's new-recording control
// starts one (retried while the window does not allow it yet); prints once
// whether its start captured.
void startHostRecording(KorvelloApp& korvello, int attemptsLeft = 100) {
  ContentViewState* state = korvello.contentState();
  if (state == nullptr) {
    std::printf("recording: failed\n");
    std::fflush(stdout);
    return;
  }
  if (state->recording().isNewRecordingDisabled() && attemptsLeft > 0) {
    QTimer::singleShot(100, [&korvello, attemptsLeft] { startHostRecording(korvello, attemptsLeft - 1); });
    return;
  }
  const std::optional<SidebarDestination> before = state->selection().current();
  state->recording().startNewRecording();
  std::shared_ptr<RecordingRun> run = state->recording().run();
  if (!run) {
    std::printf("recording: failed\n");
    std::fflush(stdout);
    return;
  }
  // The start selects the new record; back where the user was, the window
  // shows the recording in its title-bar notice.
  state->selection().setCurrent(before);
  // Told when the start has captured, or when the run ended without.
  hostRecordingObservation = run->observe([weak = std::weak_ptr<RecordingRun>(run)] {
    std::shared_ptr<RecordingRun> observed = weak.lock();
    if (!observed) return;
    std::printf(observed->end() ? "recording: failed\n" : "recording: started\n");
    std::fflush(stdout);
    // Once: the registration goes after this pass.
    QTimer::singleShot(0, [] { hostRecordingObservation.reset(); });
  });
}

// The sidebar's import entry, then the file typed into the real dialog's name
// field and opened, as a user would; retried until the dialog shows.
void chooseImportInDialog(KorvelloApp& korvello, const std::string& file) {
  ContentViewState* state = korvello.contentState();
  if (state == nullptr || recordingImportWorkflow(*state) == nullptr) return;
  if (!recordingImportWorkflow(*state)->ownedReservation()) {
    auto* entry = korvello.mainWindow()->findChild<QAction*>("sidebar-import-recording");
    if (entry == nullptr || !entry->isEnabled()) {
      QTimer::singleShot(100, [&korvello, file] { chooseImportInDialog(korvello, file); });
      return;
    }
    entry->trigger();
  }
  QFileDialog* dialog = recordingImportOpenPanel(*state)->dialog();
  auto* name = dialog ? dialog->findChild<QLineEdit*>("fileNameEdit") : nullptr;
  if (name == nullptr || !dialog->isVisible()) {
    QTimer::singleShot(100, [&korvello, file] { chooseImportInDialog(korvello, file); });
    return;
  }
  dialog->setDirectory(QString::fromStdString(parentPath(file)));
  name->setText(QString::fromStdString(lastPathComponent(file)));
  QPushButton* open = dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Open);
  if (open != nullptr) open->click();
  std::printf("import: chosen\n");
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  // As `korvello` begins; the host differs only in what it serves.
  beginApplicationProcess();
  std::vector<std::string> arguments(argv + 1, argv + argc);
  const bool serveModels = !arguments.empty() && arguments.front() == "--serve-models";
  if (serveModels) arguments.erase(arguments.begin());
  std::string servedCatalog;
  if (arguments.size() >= 2 && arguments.front() == "--serve-model-files") {
    servedCatalog = arguments[1];
    arguments.erase(arguments.begin(), arguments.begin() + 2);
  }
  // The Codex command-line client the plug-in connection runs.
  std::optional<std::string> codexTool;
  if (arguments.size() >= 2 && arguments.front() == "--codex") {
    codexTool = arguments[1];
    arguments.erase(arguments.begin(), arguments.begin() + 2);
  }
  const bool holdPreparation = !arguments.empty() && arguments.front() == "--hold-preparation";
  if (holdPreparation) arguments.erase(arguments.begin());
  const bool openSettings = !arguments.empty() && arguments.front() == "--open-settings";
  if (openSettings) arguments.erase(arguments.begin());
  const bool openFeedback = !arguments.empty() && arguments.front() == "--open-feedback";
  if (openFeedback) arguments.erase(arguments.begin());
  const bool record = !arguments.empty() && arguments.front() == "--record";
  if (record) arguments.erase(arguments.begin());
  const bool scriptedEngine = !arguments.empty() && arguments.front() == "--scripted-engine";
  if (scriptedEngine) arguments.erase(arguments.begin());
  // Shows a record of the library: its detail, on its transcript tab.
  std::string selectTitle;
  if (arguments.size() >= 2 && arguments.front() == "--select") {
    selectTitle = arguments[1];
    arguments.erase(arguments.begin(), arguments.begin() + 2);
  }
  std::string importFile;
  if (arguments.size() >= 2 && arguments.front() == "--import") {
    importFile = arguments[1];
    arguments.erase(arguments.begin(), arguments.begin() + 2);
  }
  if (arguments.size() != 2 && arguments.size() != 3) {
    std::fprintf(stderr,
                 "usage: %s [--serve-models | --serve-model-files <catalog>] [--codex <client>] [--hold-preparation | --open-settings | --open-feedback | "
                 "--record | --scripted-engine | --select <record title> | --import <media file>] <data root> "
                 "<preferences file> [<marker file>]\n",
                 argv[0]);
    return 2;
  }
  const std::string dataRoot = arguments[0];
  const std::string marker = arguments.size() == 3 ? arguments[2] : "";

  QApplication application(argc, argv);
  QtMainActor mainActor;
  FileUserDefaults userDefaults(arguments[1]);
  const FileURL dataRootURL = FileURL::directory(dataRoot);
  testing::FakePowerSource powerSource(dataRootURL.appending(".no-power-supply", false).fileSystemPath());

  ApplicationStartup::Environment environment;
  environment.processEnvironment = currentProcessEnvironment();
  // Whatever services the build names, the host's application reaches none
  // of them; a test that needs one serves it on loopback.
  static const Bundle hostBundle = Bundle::main().withoutOutsideServices();
  environment.bundle = &hostBundle;
  environment.applicationSupportDirectory = [dataRootURL] { return dataRootURL; };
  environment.userDefaults = &userDefaults;
  environment.preferredLanguages = std::make_shared<FixedPreferredLanguages>(std::vector<std::string>{"en"});
  environment.powerSource = &powerSource;
  HostModelServer models;
  const FileURL modelServer = dataRootURL.deletingLastPathComponent().appending("model-server", true);
  if (serveModels) models = serveHostModels(modelServer);
  if (!servedCatalog.empty()) models = serveCatalogFiles(servedCatalog, modelServer);
  std::optional<Bundle> standInBundle;
  if (scriptedEngine) {
    const std::string resources = dataRoot + "-resources";
    createDirectories(hostFiles(), FileURL::directory(resources), 0700);
    testing::writeStandInSpeechModels(FileURL::directory(resources), FileURL::directory(dataRoot));
    standInBundle = testing::StartupFixture::makeBundle(FileURL::directory(resources));
  }
  const bool discardFeedback = openFeedback;
  if (discardFeedback || models.server || scriptedEngine || codexTool) {
    environment.makeRoot = [&models, &standInBundle, discardFeedback, codexTool,
                            dataRoot](ProductionApplicationRoot::Dependencies dependencies) {
      if (discardFeedback) dependencies.feedbackServiceHost = "127.0.0.1:9";
      dependencies.codexToolPath = codexTool;
      if (models.server) {
        dependencies.bundle = models.bundle.get();
        dependencies.modelDownloadCAFile = models.server->certificatePath();
      }
      if (standInBundle) {
        dependencies.bundle = &*standInBundle;
        auto engines = std::make_shared<testing::ScriptedWhisperCppSondrelEngines>();
        engines->duringFirstFragment = [hold = dataRoot + "-hold-recognition", log = dataRoot + "-recognitions"] {
          if (!pathExists(hold)) return;
          if (std::FILE* file = std::fopen(log.c_str(), "a")) {
            std::fputs("recognizing\n", file);
            std::fclose(file);
          }
          while (pathExists(hold) && !isTaskCancelled()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        };
        engines->duringDiarization = [hold = dataRoot + "-hold-diarization"] {
          while (pathExists(hold) && !isTaskCancelled()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        };
        dependencies.whisperCppSondrelEngines = std::move(engines);
      }
      return std::make_unique<ProductionApplicationRoot>(std::move(dependencies));
    };
  }
  if (holdPreparation) {
    // Runs on a worker of the shared pool, which it keeps until the end.
    environment.commitAppliedFormat = [](const StartupDataTransition&) {
      for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
    };
  }

  KorvelloApp korvello(std::move(environment));
  korvello.handleTerminationSignals();
  ApplicationStartup& startup = korvello.startup();
  // The host's own observers of start-up, for the whole run.
  std::vector<ObserverRegistration> startupObservers;
  startupObservers.push_back(startup.addObserver([&startup](ApplicationStartup::Field field) {
    const char* outcome = nullptr;
    if (field == ApplicationStartup::Field::root) outcome = "opened";
    if (field == ApplicationStartup::Field::failed && startup.failed()) {
      outcome = startup.writerFailure() ? "already running" : "failed";
    }
    if (outcome == nullptr) return;
    std::printf("startup: %s\n", outcome);
    std::fflush(stdout);
  }));
  // Lives as long as the storage that holds it weakly.
  const std::shared_ptr<RecordingTerminationStop> terminationStop =
      testing::ScriptedRecordingTerminationStop::answering(42.5);
  startupObservers.push_back(startup.addObserver([&](ApplicationStartup::Field field) {
    if (field != ApplicationStartup::Field::root || marker.empty()) return;
    AppTerminationStorage& storage = korvello.terminationStorage();
    auto cleanup = storage.registerCleanup(
        AppTerminationStorage::CleanupToken::Kind::postRecording, [marker]() -> Task<void> {
          // Coroutine rule: named await (the awaited temporary captures the
          // string by reference).
          const std::string path = marker;
          co_await runBlocking([&path] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            writeDataAtomically(hostFiles(), "done", FileURL::file(path));
          });
        });
    auto recording =
        storage.beginRecording(*Uuid::parse("6A1F3C2E-8B4D-4E7A-9C1B-2D3E4F5A6B7C"), terminationStop);
    std::printf(cleanup && recording ? "ready\n" : "refused\n");
    std::fflush(stdout);
  }));
  if (openSettings || openFeedback) {
    startupObservers.push_back(startup.addObserver([&korvello, openSettings](ApplicationStartup::Field field) {
      if (field != ApplicationStartup::Field::root) return;
      // After the window has made its content for the new root.
      QTimer::singleShot(0, [&korvello, openSettings] {
        ContentViewState* state = korvello.contentState();
        if (state == nullptr) return;
        if (openSettings) {
          state->settings().openSettings(SettingsSection::recording);
        } else {
          state->feedback().openFeedbackForm();
        }
      });
    }));
  }
  if (!selectTitle.empty()) {
    startupObservers.push_back(startup.addObserver([&korvello, selectTitle](ApplicationStartup::Field field) {
      if (field != ApplicationStartup::Field::root) return;
      QTimer::singleShot(0, [&korvello, selectTitle] {
        ContentViewState* state = korvello.contentState();
        if (state == nullptr) return;
        for (const auto& shown : state->environment().library.records()) {
          if (shown->title() != selectTitle) continue;
          state->selection().setDetailTabSelection(DetailTabSelection{shown->id(), RecordTab::transcript});
          state->selection().setCurrent(SidebarDestination{shown->id()});
          break;
        }
      });
    }));
  }
  if (!importFile.empty()) {
    startupObservers.push_back(startup.addObserver([&korvello, importFile](ApplicationStartup::Field field) {
      if (field != ApplicationStartup::Field::root) return;
      QTimer::singleShot(0, [&korvello, importFile] { chooseImportInDialog(korvello, importFile); });
    }));
  }
  if (record) {
    startupObservers.push_back(startup.addObserver([&korvello](ApplicationStartup::Field field) {
      if (field != ApplicationStartup::Field::root) return;
      // After the window has made its content, once the microphone catalog
      // has listed the sound server's default microphone.
      QTimer::singleShot(0, [&korvello] {
        MicrophoneDeviceCatalog& catalog = korvello.startup().root()->microphoneDeviceCatalog();
        if (catalog.systemDefaultDevice()) {
          startHostRecording(korvello);
          return;
        }
        hostMicrophoneWait = catalog.observationRegistrar().observe(
            MicrophoneDeviceCatalog::devicesProperty, [&korvello, &catalog] {
              if (!hostMicrophoneWait || !catalog.systemDefaultDevice()) return;
              hostMicrophoneWait.reset();
              // Started after the catalog's write, outside its notification.
              QTimer::singleShot(0, [&korvello] { startHostRecording(korvello); });
            });
      });
    }));
  }
  if (!korvello.launch()) {
    std::printf("startup: handed to the running copy\n");
    std::fflush(nullptr);
    std::_Exit(0);
  }
  const int status = application.exec();
  std::fflush(nullptr);
  std::_Exit(status);
}
