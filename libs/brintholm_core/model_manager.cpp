/*
 * Moves one set of models from phase to phase by calling the loader, with setState() recording and
 * reporting each step. An operation reads the state, then skips, refuses or runs, and awaits the
 * loader with mutex_ released. prewarmModels() and loadModels() go through downloadModels() first
 * when the state is unloaded, then take their folder from folderPath(). A failed resolve or load
 * puts the state back to unloaded before the exception travels on, so a later call can start
 * again. ensureModelsLoaded() places download and load behind one shared task.
 */
#include "libs/brintholm_core/model_manager.h"

#include <cxxabi.h>

#include <cstdlib>
#include <typeinfo>

#include "libs/brintholm_core/brintholm_core_error.h"
#include "libs/brintholm_core/logging.h"

namespace brintholm {

using korvello::Task;

ModelManager::ModelManager(std::shared_ptr<ModelLoader> loader, std::shared_ptr<ModelDownloader> downloader)
    : loader_(std::move(loader)), downloader_(std::move(downloader)) {}

ModelState ModelManager::modelState() const {
  std::lock_guard lock(mutex_);
  return state_;
}

ModelManager::ModelStateCallback ModelManager::modelStateCallback() const {
  std::lock_guard lock(mutex_);
  return callback_;
}

void ModelManager::setModelStateCallback(ModelStateCallback callback) {
  std::lock_guard lock(mutex_);
  callback_ = std::move(callback);
}

std::optional<std::string> ModelManager::modelPath() const {
  std::lock_guard lock(mutex_);
  return modelPath_;
}

// Prewarming and prewarmed are outside this set, so a downloaded manager that answers true answers
// false once it has been prewarmed, until loading begins.
bool ModelManager::isAvailable() const {
  ModelState state = modelState();
  return state == ModelState::loading || state == ModelState::loaded || state == ModelState::downloaded;
}

// Computes the name once and caches it. The cached string is not assigned again, so the returned
// reference stays valid after the lock is released, for as long as the manager lives. Takes
// mutex_, which is not recursive, so neither this nor prefixed() may be called with the lock held.
const std::string& ModelManager::loggerName() const {
  std::lock_guard lock(mutex_);
  if (!loggerName_) {
    const char* mangled = typeid(*this).name();
    int status = 0;
    char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    // A failed demangling falls back to the mangled name. The text is copied here because the
    // demangled buffer comes from malloc and is freed on the next line.
    std::string name = status == 0 && demangled != nullptr ? demangled : mangled;
    std::free(demangled);
    // Unqualified: what follows the last "::" outside template arguments.
    std::size_t depth = 0;
    std::size_t start = 0;
    // "brintholm::ModelManager" has its "::" at index 9, so start becomes 11 and "ModelManager"
    // remains. In "A<b::C>::D" the first "::" lies at depth 1 and is passed over, the second
    // counts, and "D" remains.
    for (std::size_t i = 0; i < name.size(); ++i) {
      if (name[i] == '<') ++depth;
      if (name[i] == '>' && depth > 0) --depth;
      if (depth == 0 && name.compare(i, 2, "::") == 0) start = i + 2;
    }
    loggerName_ = name.substr(start);
  }
  return *loggerName_;
}

std::string ModelManager::prefixed(const std::string& text) const { return "[" + loggerName() + "] " + text; }

// The callback is copied under the lock and called after it is released, so it may call
// modelState() or modelPath() on this manager without deadlock. Setting the state it already has
// reports nothing.
void ModelManager::setState(ModelState state) {
  ModelState old;
  ModelStateCallback callback;
  {
    std::lock_guard lock(mutex_);
    old = state_;
    state_ = state;
    callback = callback_;
  }
  if (old != state && callback) callback(old, state);
}

// A path stored by downloadModels() wins over the loader's folder. Both can be absent, for
// instance while a first download is still running, and then this throws.
std::string ModelManager::folderPath() const {
  if (std::optional<std::string> path = modelPath()) return *path;
  if (std::optional<std::string> folder = loader_->modelFolder()) return *folder;
  throw BrintholmCoreError::invalidConfiguration(
      "No model path available. Call downloadModels() first, or provide modelFolder.");
}

Task<void> ModelManager::downloadModels(ModelLoader::ProgressCallback progressCallback) {
  ModelState state = modelState();
  // Only unloaded leads to a download. Every other state returns at once, including downloading,
  // so returning does not by itself mean that the folder is known.
  if (state != ModelState::unloaded) {
    Logging::debug(prefixed("Models already downloaded (state: " + std::string(description(state)) +
                            "), skipping download"));
    co_return;
  }
  if (std::optional<std::string> folder = loader_->modelFolder()) {
    Logging::debug(prefixed("modelFolder is set, skipping download"));
    {
      // The path is stored before the state changes, so a callback told of downloaded can already
      // read modelPath().
      std::lock_guard lock(mutex_);
      modelPath_ = *folder;
    }
    setState(ModelState::downloaded);
    co_return;
  }
  Logging::info(prefixed("Starting download process..."));
  setState(ModelState::downloading);
  std::optional<std::string> path;
  // Holds the loader's exception until the state is reset and the error logged; the caller then
  // receives the same exception.
  std::exception_ptr failure;
  try {
    Task<std::string> resolving = loader_->resolveModels(downloader_, std::move(progressCallback));
    path = co_await std::move(resolving);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // Left at downloading, the state would make each later call skip the download.
    setState(ModelState::unloaded);
    Logging::error(prefixed("Failed to download models: " + korvello::describe(failure)));
    std::rethrow_exception(failure);
  }
  {
    std::lock_guard lock(mutex_);
    modelPath_ = *path;
  }
  setState(ModelState::downloaded);
  Logging::info(prefixed("Models downloaded to " + *path));
}

Task<void> ModelManager::prewarmModels() {
  if (modelState() == ModelState::unloaded) {
    Task<void> downloading = downloadModels(nullptr);
    co_await std::move(downloading);
  }
  // Runs before the state checks, so a missing folder is reported ahead of an unsuitable state.
  std::string path = folderPath();
  ModelState state = modelState();
  if (state == ModelState::prewarmed) {
    Logging::debug(prefixed("Models already prewarmed, skipping"));
    co_return;
  }
  // Prewarming starts from downloaded alone; a loaded set is refused with "Cannot prewarm in
  // state: Loaded" and keeps its state.
  if (state != ModelState::downloaded) {
    throw BrintholmCoreError::invalidConfiguration("Cannot prewarm in state: " + std::string(description(state)));
  }
  setState(ModelState::prewarming);
  std::exception_ptr failure;
  try {
    Task<void> loading = loader_->load(path, true);
    co_await std::move(loading);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // modelPath_ keeps its value, but the unloaded state sends the next call through
    // downloadModels() again, which stores the path anew.
    setState(ModelState::unloaded);
    Logging::error(prefixed("Failed to prewarm models: " + korvello::describe(failure)));
    std::rethrow_exception(failure);
  }
  setState(ModelState::prewarmed);
  Logging::info(prefixed("Models prewarmed successfully"));
}

Task<void> ModelManager::loadModels() {
  if (modelState() == ModelState::unloaded) {
    Task<void> downloading = downloadModels(nullptr);
    co_await std::move(downloading);
  }
  std::string path = folderPath();
  ModelState state = modelState();
  if (state == ModelState::loaded) {
    Logging::debug(prefixed("Models already loaded, skipping"));
    co_return;
  }
  // Prewarming is optional: loading may follow it or come straight after the download. A new
  // manager passes through downloading, downloaded, loading and loaded; one with a model folder
  // skips downloading.
  if (state != ModelState::prewarmed && state != ModelState::downloaded) {
    throw BrintholmCoreError::invalidConfiguration("Cannot load in state: " + std::string(description(state)));
  }
  setState(ModelState::loading);
  std::exception_ptr failure;
  try {
    Task<void> loading = loader_->load(path, false);
    co_await std::move(loading);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    setState(ModelState::unloaded);
    Logging::error(prefixed("Failed to load models: " + korvello::describe(failure)));
    std::rethrow_exception(failure);
  }
  setState(ModelState::loaded);
  Logging::info(prefixed("Models loaded successfully"));
}

Task<void> ModelManager::unloadModels() {
  ModelState state = modelState();
  // Does nothing in any other state, so a second call is harmless and a set that is merely
  // downloaded stays so. modelPath_ survives unloading.
  if (state != ModelState::loaded && state != ModelState::prewarmed) co_return;
  setState(ModelState::unloading);
  Task<void> unloading = loader_->unload();
  co_await std::move(unloading);
  setState(ModelState::unloaded);
}

void ModelManager::TEST_setJoinObserver(std::function<void(int callers)> observer) {
  std::lock_guard lock(mutex_);
  joinObserver_ = std::move(observer);
}

Task<void> ModelManager::ensureModelsLoaded() {
  if (modelState() == ModelState::loaded) co_return;
  std::optional<korvello::TaskHandle<void>> run;
  bool started = false;
  int callers = 0;
  std::function<void(int)> observer;
  {
    std::lock_guard lock(mutex_);
    if (!inflightLoad_) {
      // Needs a manager owned by a shared_ptr; otherwise shared_from_this() throws
      // std::bad_weak_ptr.
      std::shared_ptr<ModelManager> self = shared_from_this();
      inflightLoad_ = korvello::spawn(korvello::TaskPriority::medium, [self]() -> Task<void> {
        // A caller can pass the unlocked check above just before an earlier run finishes and is
        // cleared, and then start this one. The models are loaded by then, so nothing is left to
        // do.
        if (self->modelState() == ModelState::loaded) co_return;
        Task<void> downloading = self->downloadModels(nullptr);
        co_await std::move(downloading);
        Task<void> loading = self->loadModels();
        co_await std::move(loading);
      });
      started = true;
    }
    // Each caller takes its own copy of the handle, so the starter can reset inflightLoad_ while
    // others still wait.
    run = inflightLoad_;
    callers = ++inflightCallers_;
    observer = joinObserver_;
  }
  if (observer) observer(callers);
  std::exception_ptr failure;
  try {
    Task<void> waiting = run->value();
    co_await std::move(waiting);
  } catch (...) {
    failure = std::current_exception();
  }
  // Only the caller that spawned the run clears it, so a joiner waking late cannot wipe a newer
  // run.
  if (started) {
    // Cleared after success and failure alike: the next call starts afresh.
    std::lock_guard lock(mutex_);
    inflightLoad_.reset();
    inflightCallers_ = 0;
  }
  if (failure) std::rethrow_exception(failure);
}

}  // namespace brintholm
