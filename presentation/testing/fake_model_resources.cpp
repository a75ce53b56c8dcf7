/*
 * Answers model selection queries from tables or holds them, and plays an installer whose progress
 * the test pushes by hand. Queries and installations that wait leave a continuation in a field,
 * and the test resumes it to let the caller go on. The two streams keep their latest subscriber's
 * continuation, through which the publish methods send.
 */
#include "presentation/testing/fake_model_resources.h"

#include "model_resources/model_resource_catalog.h"

namespace korvello {

Task<FakeModelSelections::SelectionState> FakeModelSelections::selectionState(
    ModelResourceConfiguration configuration) const {
  ++evaluations;
  // Only the first identifier picks the answer, and the list must not be empty.
  const std::string key = configuration.configurationSetIDs().front();
  if (!holdAnswers) {
    auto found = states.find(key);
    co_return found == states.end() ? SelectionState{} : found->second;
  }
  // The caller stays suspended until the test resumes the stored answer, which may happen once
  // only.
  co_return co_await withCheckedContinuation<SelectionState>(
      [&](CheckedContinuation<SelectionState> answer) { pending.push_back({key, answer}); });
}

std::vector<std::string> FakeModelSelections::installationResourceIDs(
    const ModelResourceConfiguration& configuration) const {
  const std::string key = configuration.configurationSetIDs().front();
  auto found = resourceIDs.find(key);
  if (found == resourceIDs.end()) throw ModelResourceCatalogError::unknownConfigurationSetID(key);
  return found->second;
}

Task<AsyncStream<ModelInstallationState>> FakeModelInstallation::stateUpdates() {
  auto made = AsyncStream<ModelInstallationState>::makeStream(AsyncStreamBuffering::unbounded());
  // The current state is queued first, so a subscriber starts from it before later changes. A new
  // subscription replaces the previous observer.
  made.continuation.yield(current);
  stateObserver = made.continuation;
  co_return std::move(made.stream);
}

Task<AsyncStream<std::uint64_t>> FakeModelInstallation::readinessUpdates() {
  // Keeps only the newest revision: a reader that falls behind while 1 and 2 are published sees
  // just 2.
  auto made = AsyncStream<std::uint64_t>::makeStream(AsyncStreamBuffering::bufferingNewest(1));
  made.continuation.yield(revision);
  readinessObserver = made.continuation;
  co_return std::move(made.stream);
}

Task<void> FakeModelInstallation::announceReadinessChange() {
  ++announcements;
  publishRevision();
  co_return;
}

Task<ModelInstallationResult> FakeModelInstallation::install(std::vector<std::string> resourceIDs) {
  installations.push_back(resourceIDs);
  co_return co_await withCheckedContinuation<ModelInstallationResult>(
      [&](CheckedContinuation<ModelInstallationResult> done) { pendingInstallation = done; });
}

Task<ModelInstallationState> FakeModelInstallation::state() { co_return current; }

Task<void> FakeModelInstallation::cancel() {
  // Only counts; a pending installation keeps waiting for `finishInstallation`.
  ++cancellations;
  co_return;
}

AsyncStreamYieldResult FakeModelInstallation::publish(ModelInstallationState state) {
  // Stored even without an observer, so a later subscriber still starts from it.
  current = state;
  if (!stateObserver) return AsyncStreamYieldResult::terminated;
  return stateObserver->yield(std::move(state));
}

AsyncStreamYieldResult FakeModelInstallation::publishRevision() {
  ++revision;
  if (!readinessObserver) return AsyncStreamYieldResult::terminated;
  return readinessObserver->yield(revision);
}

void FakeModelInstallation::finishInstallation(ModelInstallationResult result) {
  if (!pendingInstallation) return;
  auto done = *pendingInstallation;
  // The slot is emptied before resuming, because the resumed code may start another installation
  // that fills it again. Finishing twice does nothing the second time.
  pendingInstallation.reset();
  done.resume(std::move(result));
}

}  // namespace korvello
