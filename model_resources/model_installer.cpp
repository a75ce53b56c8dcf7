/*
 * Checks, downloads and publishes model resources in one directory, running at most one
 * installation at a time per installer. The state, the active installation, the cached identities
 * and the observer maps are touched on the installer's own executor, where other jobs can run
 * during each suspension. `install` spawns a task that passes through `runInstallation`, which
 * registers with application termination, to `performInstallation`, which takes the lock, checks,
 * stages and publishes; `finishInstallation` then sets the terminal state. Blocking steps leave
 * the executor through `performFileWork`. Errors travel as exceptions up to `performInstallation`,
 * where `failureFor` translates them.
 */
#include "model_resources/model_installer.h"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <set>
#include <type_traits>

#include "core/concurrency/cancellation.h"
#include "core/concurrency/main_actor.h"
#include "core/concurrency/run_blocking.h"
#include "core/file_path.h"
#include "core/log.h"
#include "core/out_of_memory.h"
#include "model_resources/model_installation_lock.h"

namespace korvello {

namespace {

// A function-local static is built on first use and its initialization is thread-safe, so there is
// no dependence on the order of static initialization.
const Logger& logger() {
  static const Logger log("com.korvello.ModelResources", "ModelInstaller");
  return log;
}

using FSError = ModelResourceFileSystemError;

// A failed download together with the resource and file it concerns.
class ModelResourceDownloadFailure : public Error {
public:
  // The base class is initialized before the members, so `error.what()` is read before `error` is
  // moved from.
  ModelResourceDownloadFailure(std::string resourceID, std::string file, ModelResourceDownloadError error)
      : Error("ModelResourceDownloadFailure", 0, error.what()),
        resourceID(std::move(resourceID)),
        file(std::move(file)),
        error(std::move(error)) {}
  std::string resourceID;
  std::string file;
  ModelResourceDownloadError error;
};

// The failure an error stands for; nullopt for a cancellation.
std::optional<ModelInstallationFailure> failureFor(const std::exception_ptr& error) {
  // Rethrowing lets the handlers sort the error by its type. The `std::exception` handler has to
  // stay below the specific ones, or it would take the errors derived from it first.
  try {
    std::rethrow_exception(error);
  } catch (const CancellationError&) {
    return std::nullopt;
  } catch (const ModelInstallationLockError& lockError) {
    // A lock held elsewhere is no fault of the lock file. It gets a case of its own, which
    // `cleanUpAtLaunch` looks for as well.
    if (lockError.kind() == ModelInstallationLockError::Kind::busy) {
      return ModelInstallationFailure::installationInAnotherProcess();
    }
    return ModelInstallationFailure::lock(lockError);
  } catch (const ModelResourceProblem& problem) {
    return ModelInstallationFailure::resource(problem);
  } catch (const ModelResourceDownloadFailure& failure) {
    return ModelInstallationFailure::download(failure.resourceID, failure.file, failure.error);
  } catch (const FSError& fileSystemError) {
    return ModelInstallationFailure::fileSystem(fileSystemError);
  } catch (const std::exception& other) {
    // A full disk can also surface as a general exception. It is asked about first, so it ends up
    // in the same case as the file system's own out-of-space error.
    if (ModelResourceFileSystem::isOutOfSpace(other)) return ModelInstallationFailure::fileSystem(FSError::outOfSpace());
    return ModelInstallationFailure::unexpected(other.what(), isOutOfMemory(other));
  } catch (...) {
    return ModelInstallationFailure::unexpected("an error of unknown type");
  }
}

// Gives the largest value where the sum does not fit: maximum + 1 stays the maximum. A wrapped,
// negative total would pass the space check in `performInstallation`. Meant for non-negative
// input, since an overflow below the range gives the maximum too.
std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) return std::numeric_limits<std::int64_t>::max();
  return sum;
}

// Missing, or damaged: an installation fetches it (again).
bool isToInstall(const ModelResourceReadiness& readiness) {
  // False covers both a ready resource and one with a problem that is not damage.
  // `performInstallation` therefore tests for `Ready` first and treats the remaining false answers
  // as errors.
  if (std::holds_alternative<ModelResourceReadiness::Missing>(readiness.value)) return true;
  const auto* invalid = std::get_if<ModelResourceReadiness::Invalid>(&readiness.value);
  return invalid != nullptr && invalid->problem.isDamage();
}

// Adds up the same sizes that `performInstallation` puts into its total, so the completed count
// reaches the total after the last installed resource. Files of 300 and 50 bytes give 350.
std::int64_t resourceBytes(const ModelResourceDescriptor& descriptor) {
  std::int64_t total = 0;
  for (const auto& file : descriptor.files) total = saturatingAdd(total, file.size);
  return total;
}

// Runs one blocking file step on a detached utility task. A cancellation of
// the awaiting task cancels that task: a step that has not begun never
// begins, and a step that finishes afterwards has its value discarded.
template <class Fn>
Task<std::invoke_result_t<Fn&>> performFileWork(Fn fn) {
  using R = std::invoke_result_t<Fn&>;
  // `fn` is moved into the task, so whatever it uses must be captured by value or owned by it: it
  // runs off the installer's executor.
  TaskHandle<R> work = spawnDetached(TaskPriority::utility, [fn = std::move(fn)]() mutable -> Task<R> {
    checkCancellation();
    auto blocking = runBlocking(std::move(fn));
    // A void result cannot be stored in a variable, hence the two branches here and below.
    if constexpr (std::is_void_v<R>) {
      co_await blocking;
      checkCancellation();
    } else {
      R value = co_await blocking;
      // Turns a late cancellation into `CancellationError`. What the step did on disk remains, so
      // a caller must not read a cancellation as proof that nothing happened.
      checkCancellation();
      co_return value;
    }
  });
  // A detached task does not inherit the cancellation of the task that awaits it, so the handler
  // passes it on.
  Task<R> waiting = withCancellationHandler([work] { work.cancel(); }, [work] { return work.value(); });
  if constexpr (std::is_void_v<R>) {
    co_await std::move(waiting);
  } else {
    R value = co_await std::move(waiting);
    co_return value;
  }
}

}  // namespace

// The installer has to be owned by a `shared_ptr`: its methods use `weak_from_this()`, which is
// empty otherwise, and `install` would then end as cancelled without doing anything.
std::shared_ptr<ModelInstaller> ModelInstaller::make(Dependencies dependencies) {
  return std::shared_ptr<ModelInstaller>(new ModelInstaller(std::move(dependencies)));
}

// Members are initialized in the order of their declaration, not of this list. `modelsDirectory_`
// must be declared before `fileSystem_`, which reads it, and `diskFileSystem_` after
// `fileSystem_`, because it moves from the dependency that `fileSystem_` copies.
ModelInstaller::ModelInstaller(Dependencies dependencies)
    : catalog_(std::move(dependencies.catalog)),
      modelsDirectory_(FileURL::directory(standardizedPath(dependencies.modelsDirectory.fileSystemPath()))),
      downloader_(std::move(dependencies.downloader)),
      fileSystem_(modelsDirectory_, dependencies.fileSystem),
      terminationRegistration_(std::move(dependencies.terminationRegistration)),
      diskFileSystem_(std::move(dependencies.fileSystem)) {}

ModelInstaller::~ModelInstaller() = default;

// ---- Observation.

void ModelInstaller::setState(ModelInstallationState state) {
  // This method is synchronous and cannot hop, so the caller must already be on the executor.
  assertIsolated();
  // Storing and yielding happen without a suspension in between. A stream added by `stateUpdates`
  // therefore starts either with the old state followed by this one, or with this one.
  state_ = std::move(state);
  for (auto& [id, continuation] : observers_) continuation.yield(state_);
}

Task<AsyncStream<ModelInstallationState>> ModelInstaller::stateUpdates() {
  co_await hopTo(executor());
  Uuid id = Uuid::random();
  // A reader that falls behind loses the oldest buffered states, not the latest, so it still gets
  // to the terminal state.
  auto made = AsyncStream<ModelInstallationState>::makeStream(AsyncStreamBuffering::bufferingNewest(kStateBufferLimit));
  observers_.emplace(id, made.continuation);
  // The current state is the first element. It is sent in the same job as the registration, so no
  // change can slip between the two.
  made.continuation.yield(state_);
  std::weak_ptr<ModelInstaller> weak = weak_from_this();
  // The handler can run outside the executor, so the removal goes through a task that hops there.
  // It holds the installer weakly: `observers_` keeps the continuation, and a strong pointer in
  // its handler could keep the installer alive through itself.
  made.continuation.onTermination([weak, id](AsyncStreamTermination) {
    (void)spawnDetached(TaskPriority::utility, [weak, id]() -> Task<void> {
      if (auto self = weak.lock()) co_await self->removeStateObserver(id);
    });
  });
  co_return std::move(made.stream);
}

Task<ModelInstallationState> ModelInstaller::state() {
  co_await hopTo(executor());
  co_return state_;
}

Task<void> ModelInstaller::removeStateObserver(Uuid id) {
  co_await hopTo(executor());
  observers_.erase(id);
}

Task<AsyncStream<std::uint64_t>> ModelInstaller::readinessUpdates() {
  co_await hopTo(executor());
  // One buffered element is enough: a reader needs the newest revision, not how many changes came
  // before it.
  auto made = AsyncStream<std::uint64_t>::makeStream(AsyncStreamBuffering::bufferingNewest(1));
  Task<void> adding = addReadinessObserver(made.continuation, Uuid::random());
  co_await std::move(adding);
  co_return std::move(made.stream);
}

Task<void> ModelInstaller::addReadinessObserver(AsyncStream<std::uint64_t>::Continuation continuation, Uuid id) {
  co_await hopTo(executor());
  readinessObservers_.emplace(id, continuation);
  // Starts the reader off with the current revision, so it has a value to compare later ones with.
  continuation.yield(readinessRevision_);
  std::weak_ptr<ModelInstaller> weak = weak_from_this();
  continuation.onTermination([weak, id](AsyncStreamTermination) {
    (void)spawnDetached(TaskPriority::utility, [weak, id]() -> Task<void> {
      if (auto self = weak.lock()) co_await self->removeReadinessObserver(id);
    });
  });
}

Task<void> ModelInstaller::removeReadinessObserver(Uuid id) {
  co_await hopTo(executor());
  readinessObservers_.erase(id);
}

void ModelInstaller::broadcastReadinessRevision() {
  ++readinessRevision_;  // unsigned: the successor of the largest value is 0
  for (auto& [id, continuation] : readinessObservers_) continuation.yield(readinessRevision_);
}

void ModelInstaller::advanceReadinessRevision(const Uuid& operationID) {
  assertIsolated();
  // A call on behalf of an installation that is no longer the active one changes nothing.
  if (!activeInstallation_ || activeInstallation_->id != operationID) return;
  broadcastReadinessRevision();
}

// Unlike `advanceReadinessRevision`, this needs no active installation and announces a change in
// any case.
Task<void> ModelInstaller::announceReadinessChange() {
  co_await hopTo(executor());
  broadcastReadinessRevision();
}

Task<void> ModelInstaller::setReadinessRevisionForTesting(std::uint64_t revision) {
  co_await hopTo(executor());
  // Observers are not told. After setting the largest value, the next broadcast sends 0.
  readinessRevision_ = revision;
}

// ---- Readiness.

Task<ModelResourceVerification> ModelInstaller::verifyResource(ModelResourceDescriptor descriptor) {
  co_await hopTo(executor());
  std::optional<ModelResourceFileIdentities> cached;
  // The worker gets a copy, because the map itself may be used only on the executor.
  if (auto found = cachedIdentities_.find(descriptor.id); found != cachedIdentities_.end()) cached = found->second;
  Task<ModelResourceVerification> checking =
      performFileWork([descriptor, directory = modelsDirectory_, cached, disk = diskFileSystem_] {
        return ModelResourceVerification::verify(descriptor, directory, cached, *disk);
      });
  // Other jobs can run during this wait, and with two checks of one resource the one that resumes
  // last decides the cache entry. If the check throws, the entry stays as it was.
  ModelResourceVerification verification = co_await std::move(checking);
  // Exactly as the check answered: a resource that did not verify completely
  // is hashed again next time.
  if (verification.identities) {
    cachedIdentities_[descriptor.id] = *verification.identities;
  } else {
    cachedIdentities_.erase(descriptor.id);
  }
  co_return verification;
}

Task<ModelResourceReadiness> ModelInstaller::readiness(std::string resourceID) {
  co_await hopTo(executor());
  auto found = catalog_.resourcesByID().find(resourceID);
  if (found == catalog_.resourcesByID().end()) {
    // An unknown ID is an answer here, not an exception; `install` reports it as a catalog failure
    // instead.
    co_return ModelResourceReadiness::invalid(ModelResourceProblem::unknownResource(resourceID));
  }
  ModelResourceDescriptor descriptor = found->second;
  bool cancelled = false;
  // No error of the check leaves this method. A cancellation becomes a problem with `ECANCELED`,
  // anything else one with `EIO`, so the caller gets a readiness in either case.
  try {
    Task<ModelResourceVerification> checking = verifyResource(std::move(descriptor));
    ModelResourceVerification verification = co_await std::move(checking);
    co_return verification.readiness;
  } catch (const CancellationError&) {
    cancelled = true;
  } catch (...) {
  }
  if (cancelled) co_return ModelResourceReadiness::invalid(ModelResourceProblem::fileSystem(resourceID, "check-cancelled", ECANCELED));
  co_return ModelResourceReadiness::invalid(ModelResourceProblem::fileSystem(resourceID, "check", EIO));
}

Task<std::map<std::string, ModelResourceReadiness>> ModelInstaller::readiness(std::vector<std::string> resourceIDs) {
  std::map<std::string, ModelResourceReadiness> result;
  for (const std::string& id : resourceIDs) {
    // A repeated ID is checked once. The checks run one after another, so the map does not show
    // all resources at a single moment.
    if (result.contains(id)) continue;
    Task<ModelResourceReadiness> checking = readiness(id);
    ModelResourceReadiness readiness = co_await std::move(checking);
    result.emplace(id, std::move(readiness));
  }
  co_return result;
}

Task<ModelResourceLocation> ModelInstaller::readyResourceLocation(std::string resourceID) {
  Task<ModelResourceReadiness> checking = readiness(resourceID);
  ModelResourceReadiness readiness = co_await std::move(checking);
  // A check cut short by cancellation reads as a file-system problem; the
  // caller must see the cancellation, not a broken resource.
  checkCancellation();
  co_return readyLocation(readiness, resourceID);
}

// ---- Installation.

Task<ModelInstallationResult> ModelInstaller::install(std::vector<std::string> resourceIDs) {
  co_await hopTo(executor());
  if (activeInstallation_) {
    // Joins the running installation, whatever it installs.
    TaskHandle<ModelInstallationResult> running = activeInstallation_->task;
    ModelInstallationResult result = co_await running.value();
    co_return result;
  }

  // The whole list is resolved before anything changes. One unknown ID fails the call without an
  // operation ID, a task or a new state, so observers see nothing of it.
  std::vector<ModelResourceDescriptor> resources;
  std::set<std::string> seen;
  for (const std::string& id : resourceIDs) {
    // Keeps the first of each ID in the given order: a, b, a installs a and then b. A second entry
    // would also count its bytes twice in the total.
    if (!seen.insert(id).second) continue;
    auto found = catalog_.resourcesByID().find(id);
    if (found == catalog_.resourcesByID().end()) {
      co_return ModelInstallationResult::failed(
          ModelInstallationFailure::catalog(ModelResourceCatalogError::unknownResourceID(id)));
    }
    resources.push_back(found->second);
  }

  // From the test of `activeInstallation_` above to its assignment below there is no suspension,
  // so two calls cannot both start an installation. An await added in between would break this.
  Uuid operationID = Uuid::random();
  setState({ModelInstallationState::Preparing{operationID}});
  std::weak_ptr<ModelInstaller> weak = weak_from_this();
  TaskHandle<ModelInstallationResult> task = spawn([weak, operationID, resources] {
    return runInstallationTask(weak, operationID, resources);
  });
  // The task starts in a job of its own, after this one: it always finds
  // itself registered.
  activeInstallation_ = ActiveInstallation{operationID, task};
  ModelInstallationResult result = co_await task.value();
  co_return result;
}

Task<ModelInstallationResult> ModelInstaller::runInstallationTask(std::weak_ptr<ModelInstaller> weak, Uuid operationID,
                                                                  std::vector<ModelResourceDescriptor> resources) {
  // This strong pointer keeps the installer alive until the installation has ended. Until the task
  // begins there is only the weak one, and an installer destroyed by then counts as cancelled.
  std::shared_ptr<ModelInstaller> self = weak.lock();
  if (!self) co_return ModelInstallationResult::cancelled();
  Task<ModelInstallationResult> running = self->runInstallation(operationID, std::move(resources));
  ModelInstallationResult result = co_await std::move(running);
  // Runs for every result that comes back, before the task itself ends. Whoever awaits the task
  // therefore finds the terminal state already set.
  Task<void> finishing = self->finishInstallation(operationID, result);
  co_await std::move(finishing);
  co_return result;
}

Task<ModelInstallationResult> ModelInstaller::runInstallation(Uuid operationID,
                                                              std::vector<ModelResourceDescriptor> resources) {
  co_await hopTo(MainActor::executor());
  std::weak_ptr<ModelInstaller> weak = weak_from_this();
  // The cleanup names this operation and holds the installer weakly, so running it late can
  // neither stop a later installation nor revive a destroyed installer.
  AppTerminationCleanupRegistration::Attempt attempt = terminationRegistration_->registerCleanup(
      [weak, operationID] { return cancelInstallationOnTermination(weak, operationID); });
  // This remains the result if the registration is not accepted or a start is no longer allowed;
  // no file is touched then.
  ModelInstallationResult result = ModelInstallationResult::failed(ModelInstallationFailure::applicationTerminating());
  if (attempt.attemptCase == AppTerminationCleanupRegistration::Attempt::Case::accepted &&
      terminationRegistration_->allowsStart()) {
    Task<ModelInstallationResult> performing = performInstallation(operationID, std::move(resources));
    result = co_await std::move(performing);
    // `performInstallation` runs on the installer's executor, and the registration is used on the
    // main actor, so the way back comes first.
    co_await hopTo(MainActor::executor());
  }
  // Comes after `performInstallation` has dealt with its attempt directory and released the lock,
  // so the cleanup is not reported complete while that work is still going on. A token is also
  // completed when the installation did not start.
  if (attempt.token) terminationRegistration_->completeCleanup(*attempt.token);
  co_return result;
}

Task<void> ModelInstaller::cancelInstallationOnTermination(std::weak_ptr<ModelInstaller> weak, Uuid operationID) {
  std::shared_ptr<ModelInstaller> self = weak.lock();
  if (!self) co_return;
  Task<void> cancelling = self->cancelInstallation(operationID);
  co_await std::move(cancelling);
}

Task<void> ModelInstaller::cancelInstallation(Uuid operationID) {
  co_await hopTo(executor());
  // The operation may have ended and another begun since the cleanup was registered; that one must
  // not be cancelled.
  if (!activeInstallation_ || activeInstallation_->id != operationID) co_return;
  // A copy of the handle, because `finishInstallation` resets `activeInstallation_` while this
  // method waits.
  TaskHandle<ModelInstallationResult> running = activeInstallation_->task;
  running.cancel();
  try {
    // Waits for the real end, including the removal of staged files and the release of the lock,
    // not just for the request to cancel.
    ModelInstallationResult ended = co_await running.value();
    (void)ended;
  } catch (...) {
    // Only its end matters here.
  }
}

Task<void> ModelInstaller::cancelActiveInstallation() {
  co_await hopTo(executor());
  // Only asks for the cancellation and returns; the `Cancelled` state follows once the task has
  // wound down.
  if (activeInstallation_) activeInstallation_->task.cancel();
}

Task<std::unique_ptr<ModelInstallationLock>> ModelInstaller::acquireInstallationLock() {
  std::string path = modelsDirectory_.appending(kLockFileName, false).fileSystemPath();
  // Never interrupted: the acquisition does not wait for the lock, and a
  // lock taken must reach the code that releases it.
  TaskHandle<std::unique_ptr<ModelInstallationLock>> work =
      spawnDetached(TaskPriority::utility, [path]() -> Task<std::unique_ptr<ModelInstallationLock>> {
        // `performFileWork` does not fit here: its check after the step would discard a lock that
        // was just taken.
        auto blocking = runBlocking([path] { return ModelInstallationLock::acquire(path); });
        std::unique_ptr<ModelInstallationLock> lock = co_await blocking;
        co_return lock;
      });
  std::unique_ptr<ModelInstallationLock> lock = co_await work.value();
  co_return lock;
}

Task<ModelInstallationResult> ModelInstaller::performInstallation(Uuid operationID,
                                                                  std::vector<ModelResourceDescriptor> resources) {
  co_await hopTo(executor());
  // A copy for the lambdas, which run off the executor and so need no access to the installer.
  const ModelResourceFileSystem fileSystem = fileSystem_;
  // These three live outside the try block, so the cleanup below sees how far the attempt came.
  // The exception is kept rather than handled in place because `co_await` is not allowed inside a
  // catch handler.
  std::unique_ptr<ModelInstallationLock> lock;
  std::optional<FileURL> attemptDirectory;
  std::exception_ptr failure;
  try {
    checkCancellation();
    // Must come before the lock, whose file lies in this directory.
    Task<void> preparing = performFileWork([fileSystem] { fileSystem.prepareDirectory(fileSystem.modelsDirectory()); });
    co_await std::move(preparing);
    lock = co_await acquireInstallationLock();

    // With the lock held, no attempt directory belongs to a running installation.
    checkCancellation();
    Task<void> removing = performFileWork([fileSystem] { fileSystem.removeAttemptDirectories(); });
    co_await std::move(removing);

    // All resources are checked before the first download, so the total covers the whole
    // installation and a lack of space shows before anything is fetched.
    std::vector<ModelResourceReadiness> found;
    std::int64_t totalBytes = 0;
    std::int64_t largestFile = 0;
    bool anyMissing = false;
    for (const ModelResourceDescriptor& descriptor : resources) {
      checkCancellation();
      setState({ModelInstallationState::Checking{operationID, descriptor.id}});
      Task<ModelResourceVerification> checking = verifyResource(descriptor);
      ModelResourceVerification verification = co_await std::move(checking);
      // A ready resource adds nothing to the total. Neither does one with a problem that cannot be
      // mended; that one throws in the second loop.
      if (isToInstall(verification.readiness)) {
        anyMissing = true;
        for (const auto& file : descriptor.files) {
          totalBytes = saturatingAdd(totalBytes, file.size);
          largestFile = std::max(largestFile, file.size);
        }
      }
      found.push_back(std::move(verification.readiness));
    }

    // Room for everything plus one more file of the largest size.
    std::int64_t requiredBytes = saturatingAdd(totalBytes, largestFile);
    if (requiredBytes > 0) {
      Task<std::optional<std::int64_t>> querying = performFileWork([fileSystem] { return fileSystem.availableCapacity(); });
      std::optional<std::int64_t> capacity = co_await std::move(querying);
      // An unknown capacity does not stop the installation, and a capacity of exactly the required
      // size is enough.
      if (capacity && *capacity < requiredBytes) throw FSError::insufficientSpace(requiredBytes, *capacity);
    }

    // Whenever a resource is missing, also one without bytes to fetch: it is
    // still staged and published like any other.
    if (anyMissing) {
      Task<FileURL> creating = performFileWork([fileSystem, operationID] {
        return fileSystem.createAttemptDirectory(operationID);
      });
      attemptDirectory = co_await std::move(creating);
    }

    std::int64_t completedBytes = 0;
    // `found` was filled in the order of `resources`, so one index serves both.
    for (std::size_t i = 0; i < resources.size(); ++i) {
      checkCancellation();
      const ModelResourceDescriptor& descriptor = resources[i];
      const ModelResourceReadiness& readiness = found[i];
      if (std::holds_alternative<ModelResourceReadiness::Ready>(readiness.value)) {
        setState({ModelInstallationState::Verifying{operationID, descriptor.id}});
        // Nothing is fetched for a ready resource, but it is still flushed before the installation
        // can report success.
        Task<void> flushing = fileSystem.synchronizeInstalledResource(descriptor);
        co_await std::move(flushing);
        advanceReadinessRevision(operationID);
        checkCancellation();
      } else if (!isToInstall(readiness)) {
        // A problem an installation cannot mend: a leftover of an older
        // layout, a failed check.
        throw std::get<ModelResourceReadiness::Invalid>(readiness.value).problem;
      } else {
        // The first loop set `anyMissing` with the same test on the same value, so the directory
        // exists by now. The test guards the dereference below should the two loops ever drift
        // apart.
        if (!attemptDirectory) throw FSError::invalidStagingRoot(fileSystem.stagingRoot().fileSystemPath());
        Task<void> installing = installResource(descriptor, operationID, *attemptDirectory, completedBytes, totalBytes);
        co_await std::move(installing);
        // Moves the starting point for the next resource; ready ones leave it unchanged, as they
        // are not in the total either.
        completedBytes = saturatingAdd(completedBytes, resourceBytes(descriptor));
      }
    }
  } catch (...) {
    failure = std::current_exception();
  }

  // Every way out: the attempt directory goes first, with the staging root
  // it leaves empty, then the lock.
  if (attemptDirectory) {
    // Does not go through `performFileWork`, whose checks would end the step at once in a
    // cancelled installation. A failed removal is logged and leaves the result as it is.
    Task<bool> removing = fileSystem.removeItem(*attemptDirectory);
    if (co_await std::move(removing)) logger().error("Could not remove {}", attemptDirectory->fileSystemPath());
    Task<void> tidying = fileSystem.removeStagingRootIfEmptyAsync();
    co_await std::move(tidying);
  }
  // Released last, since the next holder of the lock removes any attempt directories it finds.
  if (lock) lock->release();

  if (!failure) co_return ModelInstallationResult::completed();
  std::optional<ModelInstallationFailure> translated = failureFor(failure);
  // A cancellation is an outcome of its own and is not logged as an error.
  if (!translated) co_return ModelInstallationResult::cancelled();
  logger().error("Model installation failed: {}", translated->description());
  co_return ModelInstallationResult::failed(std::move(*translated));
}

Task<void> ModelInstaller::installResource(ModelResourceDescriptor descriptor, Uuid operationID,
                                           FileURL stagingDirectory, std::int64_t completedBytes,
                                           std::int64_t totalBytes) {
  co_await hopTo(executor());
  const ModelResourceFileSystem fileSystem = fileSystem_;
  Task<FileURL> staging = performFileWork([fileSystem, descriptor, stagingDirectory] {
    return fileSystem.preparePayloadLocation(descriptor, stagingDirectory);
  });
  const FileURL payload = co_await std::move(staging);

  std::int64_t done = 0;
  for (const ModelResourceFileDescriptor& file : descriptor.files) {
    checkCancellation();
    // For a directory resource the payload is the folder, and "a/b.bin" lands below it under that
    // path; otherwise the payload is itself the single file.
    FileURL destination = descriptor.kind == ModelResourceDescriptor::Kind::directory
                              ? payload.appending(file.relativePath, false)
                              : payload;
    Task<void> parent = performFileWork([fileSystem, destination] { fileSystem.prepareParentDirectory(destination); });
    co_await std::move(parent);
    // With 500 bytes from earlier resources and 200 from earlier files of this one, the file
    // starts at 700.
    std::int64_t startBytes = saturatingAdd(completedBytes, done);
    // Has to be set before the download begins: `applyDownloadProgress` accepts figures only while
    // the state names this very file.
    setState({ModelInstallationState::Downloading{operationID, descriptor.id, file.relativePath, startBytes,
                                                  totalBytes}});
    Task<void> downloading = downloadFile(descriptor, file, operationID, destination, startBytes, totalBytes);
    co_await std::move(downloading);
    done = saturatingAdd(done, file.size);
    // Brings the count to the end of the file even if the last progress task has not run yet. One
    // that arrives later with a lower figure is ignored.
    applyDownloadProgress(operationID, descriptor.id, file.relativePath, saturatingAdd(completedBytes, done),
                          totalBytes);
  }

  setState({ModelInstallationState::Verifying{operationID, descriptor.id}});
  // The payload is verified and flushed while still staged, so nothing unverified or unflushed is
  // renamed into the final place.
  Task<void> verifying = performFileWork([fileSystem, descriptor, payload, disk = diskFileSystem_] {
    ModelResourceVerification::verifyStagedResource(descriptor, payload, *disk);
    fileSystem.synchronizeStagedResource(descriptor, payload);
  });
  co_await std::move(verifying);
  checkCancellation();

  // The final place is checked again because it may have changed since the check in
  // `performInstallation`, which came before the downloads.
  Task<ModelResourceVerification> checking = verifyResource(descriptor);
  ModelResourceVerification placed = co_await std::move(checking);
  if (const auto* invalid = std::get_if<ModelResourceReadiness::Invalid>(&placed.readiness.value);
      invalid != nullptr && invalid->problem.isDamage()) {
    // The damaged copy moves into the attempt directory, which takes it
    // away when the attempt ends; only a verified payload then takes its
    // place, through the same rename that never replaces anything.
    setState({ModelInstallationState::Publishing{operationID, descriptor.id}});
    Task<void> moving = fileSystem.moveAside(descriptor, payload.deletingLastPathComponent());
    co_await std::move(moving);
    // The cached identities belong to the copy just moved away and must not vouch for whatever
    // lies there next.
    cachedIdentities_.erase(descriptor.id);
    Task<ModelResourceVerification> again = verifyResource(descriptor);
    // With the place now empty this reads `Missing`, which leads into the publishing branch below.
    placed = co_await std::move(again);
  }
  bool published = false;
  // If the resource has turned up ready in the meantime, this branch is skipped and the staged
  // payload goes away with the attempt directory.
  if (std::holds_alternative<ModelResourceReadiness::Missing>(placed.readiness.value)) {
    setState({ModelInstallationState::Publishing{operationID, descriptor.id}});
    bool destinationTaken = false;
    try {
      Task<void> publishing = fileSystem.publish(descriptor, payload);
      co_await std::move(publishing);
    } catch (const FSError& error) {
      // A taken destination is the one error handled here; the rest fail the installation. The
      // flag carries the case out of the handler, where `co_await` is not allowed.
      if (error.errorCase() != FSError::Case::destinationAlreadyExists) throw;
      destinationTaken = true;
    }
    // Both outcomes change what lies in the final place, so the next check has to start without
    // the old identities.
    cachedIdentities_.erase(descriptor.id);
    if (!destinationTaken) {
      published = true;
    } else {
      // Something took the final place meanwhile: use it only if it is this resource.
      Task<ModelResourceVerification> again = verifyResource(descriptor);
      placed = co_await std::move(again);
      // The place was taken during the rename and is empty again now. This ends as a conflict
      // rather than a second attempt to publish.
      if (std::holds_alternative<ModelResourceReadiness::Missing>(placed.readiness.value)) {
        throw ModelResourceProblem::conflictingObject(descriptor.id, fileSystem.finalURL(descriptor).fileSystemPath());
      }
    }
  }
  // Catches a problem found before publishing as well as one in the object that took the place.
  // After a successful publish, `placed` still holds the earlier `Missing` and passes.
  if (const auto* invalid = std::get_if<ModelResourceReadiness::Invalid>(&placed.readiness.value)) {
    throw invalid->problem;
  }
  if (published) {
    // The rename is durable once the directory that holds it is.
    Task<void> flushing = fileSystem.synchronizeModelsDirectory();
    co_await std::move(flushing);
  } else {
    // The resource was put there by someone else, so its own contents are flushed too, not just
    // the directory that holds it.
    Task<void> flushing = fileSystem.synchronizeInstalledResource(descriptor);
    co_await std::move(flushing);
  }
  // Comes after the flush, so readers are told of the resource once it is durable.
  advanceReadinessRevision(operationID);
  // A cancellation at this point stops the remaining resources; the one just installed stays in
  // place.
  checkCancellation();
}

Task<void> ModelInstaller::downloadFile(ModelResourceDescriptor descriptor, ModelResourceFileDescriptor file,
                                        Uuid operationID, FileURL destination, std::int64_t startBytes,
                                        std::int64_t totalBytes) {
  std::weak_ptr<ModelInstaller> weak = weak_from_this();
  ModelResourceDownloading::Progress progress = [weak, operationID, resourceID = descriptor.id,
                                                 path = file.relativePath, startBytes, size = file.size,
                                                 totalBytes](std::int64_t received) {
    // The received count is held between 0 and the file's size, so one file cannot push the figure
    // into the next. With a start of 700 and a size of 300, a report of 1200 gives 1000.
    // `std::clamp` requires the size not to be negative.
    std::int64_t completed = saturatingAdd(startBytes, std::clamp<std::int64_t>(received, 0, size));
    // Applied on the actor later, maybe out of order: the update's own
    // conditions keep the figure from going back.
    (void)spawnDetached(TaskPriority::utility, [weak, operationID, resourceID, path, completed,
                                                totalBytes]() -> Task<void> {
      std::shared_ptr<ModelInstaller> self = weak.lock();
      if (!self) co_return;
      Task<void> updating = self->updateDownloadProgress(operationID, resourceID, path, completed, totalBytes);
      co_await std::move(updating);
    });
  };
  try {
    Task<void> downloading = downloader_->download(file.source.url, destination, file.size, std::move(progress));
    co_await std::move(downloading);
  } catch (const ModelResourceDownloadError& error) {
    // Adds the resource and file, which the downloader's error lacks. Other exceptions, a
    // cancellation among them, pass unchanged, so `failureFor` can still tell them apart.
    throw ModelResourceDownloadFailure(descriptor.id, file.relativePath, error);
  }
}

Task<void> ModelInstaller::updateDownloadProgress(Uuid operationID, std::string resourceID, std::string file,
                                                  std::int64_t completedBytes, std::int64_t totalBytes) {
  // The hop is all this adds; the conditions for accepting a figure are in
  // `applyDownloadProgress`.
  co_await hopTo(executor());
  applyDownloadProgress(operationID, resourceID, file, completedBytes, totalBytes);
}

void ModelInstaller::applyDownloadProgress(const Uuid& operationID, const std::string& resourceID,
                                           const std::string& file, std::int64_t completedBytes,
                                           std::int64_t totalBytes) {
  assertIsolated();
  if (!activeInstallation_ || activeInstallation_->id != operationID) return;
  // Points into `state_`, so it must not be read after `setState` has replaced the value.
  const auto* current = std::get_if<ModelInstallationState::Downloading>(&state_.value);
  // The figure counts only for the file being downloaded now, and only if it is not lower: at
  // 1000, a late 850 is dropped. An equal figure passes and is sent again.
  if (current == nullptr || current->operationID != operationID || current->resourceID != resourceID ||
      current->file != file || completedBytes < current->completedBytes) {
    return;
  }
  setState({ModelInstallationState::Downloading{operationID, resourceID, file, completedBytes, totalBytes}});
}

Task<void> ModelInstaller::finishInstallation(Uuid operationID, ModelInstallationResult result) {
  co_await hopTo(executor());
  if (!activeInstallation_ || activeInstallation_->id != operationID) co_return;
  // Must come before the reset, because `advanceReadinessRevision` ignores an operation that is
  // not active. It also runs after a failure or cancellation, when some resources may already have
  // changed.
  advanceReadinessRevision(operationID);
  // The reset and the terminal state fall into one job. Whoever enters the executor afterwards
  // sees both, and can start a new installation.
  activeInstallation_.reset();
  switch (result.resultCase) {
    case ModelInstallationResult::Case::completed:
      setState({ModelInstallationState::Completed{operationID}});
      break;
    case ModelInstallationResult::Case::cancelled:
      setState({ModelInstallationState::Cancelled{operationID}});
      break;
    case ModelInstallationResult::Case::failed:
      // Relies on the rule that a failed result carries a failure, which
      // `ModelInstallationResult::failed` keeps.
      setState({ModelInstallationState::Failed{operationID, *result.failure}});
      break;
  }
}

Task<ModelInstallationCleanupResult> ModelInstaller::cleanUpAtLaunch() {
  co_await hopTo(executor());
  // An installation running in this very installer gives the same answer as one in another
  // process: its attempt directory must stay.
  if (activeInstallation_) co_return ModelInstallationCleanupResult::installationInAnotherProcess();
  const ModelResourceFileSystem fileSystem = fileSystem_;
  std::exception_ptr failure;
  try {
    Task<void> preparing = performFileWork([fileSystem] { fileSystem.prepareDirectory(fileSystem.modelsDirectory()); });
    co_await std::move(preparing);
    std::unique_ptr<ModelInstallationLock> lock = co_await acquireInstallationLock();
    std::exception_ptr removalFailure;
    try {
      Task<void> removing = performFileWork([fileSystem] { fileSystem.removeAttemptDirectories(); });
      co_await std::move(removing);
    } catch (...) {
      // Kept until the lock is released, then thrown again, so a failed removal does not skip the
      // release.
      removalFailure = std::current_exception();
    }
    lock->release();
    if (removalFailure) std::rethrow_exception(removalFailure);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return ModelInstallationCleanupResult::completed();

  std::optional<ModelInstallationFailure> translated = failureFor(failure);
  // The cleanup result has no case for a cancellation, so it is reported as an unexpected failure.
  if (!translated) translated = ModelInstallationFailure::unexpected(CancellationError().what());
  // A busy lock means that someone else is installing, and the directories may be theirs. That is
  // a normal outcome and is not logged as an error.
  if (std::holds_alternative<ModelInstallationFailure::InstallationInAnotherProcess>(translated->value)) {
    co_return ModelInstallationCleanupResult::installationInAnotherProcess();
  }
  logger().error("Model maintenance at launch failed: {}", translated->description());
  co_return ModelInstallationCleanupResult::failed(std::move(*translated));
}

}  // namespace korvello
