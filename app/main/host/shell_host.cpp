// A host of the application shell for tests and the documentation's
#include "core/json.h"
// screenshot: the same application object as `korvello`, over a private data
// root and preferences file given as arguments (the application itself only
// ever uses the user's own), so nothing of the user's data is touched.
//
//   korvello_shell_host <data root> <preferences file> [<marker file>]
//
// With a marker file, once start-up has published the root it registers a
// termination cleanup (which takes 300 ms and then writes the marker) and a
// recording of a fixed record whose duration provider answers 42.5 seconds,
// then prints "ready" on standard output; SIGTERM then runs the real
// termination path.
#include <unistd.h>

#include <QApplication>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "app/root/application_startup.h"
#include "app/startup/app_termination_storage.h"
#include "core/concurrency/run_blocking.h"
#include "core/durable_write.h"
#include "core/posix_file.h"
#include "platform/bundle/bundle.h"
#include "platform/defaults/file_user_defaults.h"
#include "platform/power/testing/fake_power_source.h"
#include "app/shell/korvello_app.h"
#include "ui/qt_main_actor.h"

using namespace korvello;

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: %s <data root> <preferences file> [<marker file>]\n", argv[0]);
    return 2;
  }
  const std::string dataRoot = argv[1];
  const std::string marker = argc == 4 ? argv[3] : "";

  QApplication application(argc, argv);
  QtMainActor mainActor;
  FileUserDefaults userDefaults(argv[2]);
  testing::FakePowerSource powerSource(joinPath(dataRoot, ".no-power-supply"));

  ApplicationStartup::Environment environment;
  environment.processEnvironment = currentProcessEnvironment();
  environment.bundle = &Bundle::main();
  environment.applicationSupportDirectory = [dataRoot] { return dataRoot; };
  environment.isAnotherWriterRunning = [] { return false; };
  environment.userDefaults = &userDefaults;
  environment.readPreferredLanguages = [] { return std::vector<std::string>{"en"}; };
  environment.powerSource = &powerSource;

  KorvelloApp korvello(std::move(environment));
  korvello.handleTerminationSignals();
  korvello.startup().addObserver([&](ApplicationStartup::Field field) {
    if (field != ApplicationStartup::Field::root || marker.empty()) return;
    auto cleanup = AppTerminationStorage::registerCleanup(
        AppTerminationStorage::CleanupToken::Kind::postRecording, [marker]() -> Task<void> {
          // A by-reference capture: g++ 12 mishandles a captured string in
          // a temporary inside co_await.
          const std::string path = marker;
          co_await runBlocking([&path] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            writeDataAtomically("done", path);
          });
        });
    auto recording = AppTerminationStorage::beginRecording(
        *Uuid::parse("6A1F3C2E-8B4D-4E7A-9C1B-2D3E4F5A6B7C"),
        [](Uuid) -> Task<std::optional<double>> { co_return 42.5; });
    std::printf(cleanup && recording ? "ready\n" : "refused\n");
    std::fflush(stdout);
  });
  korvello.launch();
  const int status = application.exec();
  std::fflush(nullptr);
  std::_Exit(status);
}
