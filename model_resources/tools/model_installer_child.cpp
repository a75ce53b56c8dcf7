// A second process for the installer's tests.
//
//   model_installer_child hold-lock <lock file>
//     takes the installation lock, writes "locked", and holds it until its
//     standard input closes.
//   model_installer_child install <catalog file> <models directory> <CA file> <resource id>
//     installs the resource over HTTPS, writing one line per state
//     ("<case> <completed bytes>"), then the result ("result <case>").
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <variant>

#include "core/concurrency/main_actor.h"
#include "core/concurrency/task_handle.h"
#include "core/file_io.h"
#include "model_resources/http_model_resource_downloader.h"
#include "model_resources/model_installation_lock.h"
#include "model_resources/model_installer.h"

namespace {

using namespace korvello;

// The lock is a local, so it is held through the read loop and let go when the function returns.
int holdLock(const std::string& path) {
  auto lock = ModelInstallationLock::acquire(path);
  // std::endl flushes, so a parent reading a pipe sees the line while this process goes on
  // waiting.
  std::cout << "locked" << std::endl;
  char byte;
  // Bytes that arrive are discarded; end of input (0) or a read error (-1) ends the wait.
  while (::read(STDIN_FILENO, &byte, 1) > 0) {
  }
  return 0;
}

// The names are indexed by the variant's alternative index, so their order must follow the order
// in which the alternatives are declared: index 2 gives "downloading". A new alternative needs its
// name at the same position.
std::string caseText(const ModelInstallationState& state) {
  static const char* const names[] = {"preparing", "checking",  "downloading", "verifying", "publishing",
                                      "completed", "cancelled", "failed",      "idle"};
  return names[state.value.index()];
}

// Indexed by the enumerator's numeric value, so 0 must stay the failed case.
std::string resultText(const ModelInstallationResult& result) {
  static const char* const names[] = {"failed", "completed", "cancelled"};
  return names[static_cast<int>(result.resultCase)];
}

// Returns 0 whatever the installation's result; the caller learns the outcome from the "result"
// line.
int install(const std::string& catalogPath, const std::string& modelsDirectory, const std::string& caFile,
            const std::string& resourceID) {
  TestMainLoop loop;
  HttpModelResourceDownloader::Options options;
  options.caFile = caFile;
  ModelInstaller::Dependencies dependencies{
      ModelResourceCatalog::decode(readFileContents(catalogPath)),
      FileURL::directory(modelsDirectory),
      std::make_shared<HttpModelResourceDownloader>(options),
  };
  auto installer = ModelInstaller::make(std::move(dependencies));

  // Shared by both tasks and the main loop's condition; atomic because they may run on different
  // threads.
  std::atomic<bool> done{false};
  auto watching = spawnDetached(TaskPriority::medium, [installer, &done]() -> Task<void> {
    AsyncStream<ModelInstallationState> states = co_await installer->stateUpdates();
    while (!done.load()) {
      std::optional<ModelInstallationState> state = co_await states.next();
      if (!state) break;
      const auto* downloading = std::get_if<ModelInstallationState::Downloading>(&state->value);
      // States other than downloading carry no count here and print 0, as in "checking 0"; a
      // download at 4096 bytes prints "downloading 4096".
      std::cout << caseText(*state) << ' ' << (downloading ? downloading->completedBytes : 0) << std::endl;
    }
  });
  auto installing = spawnDetached(TaskPriority::medium, [installer, resourceID, &done]() -> Task<void> {
    Task<ModelInstallationResult> installing = installer->install(std::vector<std::string>{resourceID});
    ModelInstallationResult result = co_await std::move(installing);
    std::cout << "result " << resultText(result) << std::endl;
    // Set after the result line is flushed, so the main loop cannot finish before that line is
    // out.
    done = true;
  });
  loop.runUntil([&] { return done.load(); }, std::chrono::minutes(5));
  // The watcher may be suspended in next(), where it would not see the flag, so it is cancelled as
  // well.
  watching.cancel();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  try {
    // argc counts the program name: one argument after the mode makes 3, four make 6. Any other
    // count falls through to the usage text and status 64.
    if (mode == "hold-lock" && argc == 3) return holdLock(argv[2]);
    if (mode == "install" && argc == 6) return install(argv[2], argv[3], argv[4], argv[5]);
  } catch (const std::exception& error) {
    std::cerr << "model_installer_child: " << error.what() << std::endl;
    return 2;
  }
  std::cerr << "usage: model_installer_child hold-lock <lock> | install <catalog> <models> <ca> <id>" << std::endl;
  return 64;
}
