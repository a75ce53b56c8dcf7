/*
 * Replaces a streaming recognizer with one that only writes down the names of the calls it gets,
 * and supplies a factory that hands such recognizers out. Each task first hops to the manager's
 * executor, then records its call, and load and reset may then throw a preset error. The factory
 * passes its own preset errors to each manager as it is made and keeps a shared pointer to it, so
 * a test can read the calls afterwards.
 */
#include "libs/sondrel/testing/fake_streaming_asr_manager.h"

#include <utility>

namespace sondrel::testing {

void FakeStreamingAsrManager::record(std::string call) {
  std::lock_guard lock(mutex_);
  calls_.push_back(std::move(call));
}

// This call is left out of the record, unlike the other tasks.
korvello::Task<std::string> FakeStreamingAsrManager::displayName() {
  co_await korvello::hopTo(executor());
  co_return "Fake";
}

korvello::Task<void> FakeStreamingAsrManager::loadModels() {
  co_await korvello::hopTo(executor());
  record("loadModels");
  std::exception_ptr failure;
  {
    // The error is copied under the lock and thrown after it is released. It stays set, so each
    // later load fails too, and the failed call is still in the record.
    std::lock_guard lock(mutex_);
    failure = loadFailure_;
  }
  if (failure) std::rethrow_exception(failure);
}

korvello::Task<void> FakeStreamingAsrManager::appendAudio(korvello::AudioPCMBuffer) {
  co_await korvello::hopTo(executor());
  record("appendAudio");
}

korvello::Task<void> FakeStreamingAsrManager::processBufferedAudio() {
  co_await korvello::hopTo(executor());
  record("processBufferedAudio");
}

korvello::Task<std::string> FakeStreamingAsrManager::finish() {
  co_await korvello::hopTo(executor());
  record("finish");
  co_return "";
}

korvello::Task<void> FakeStreamingAsrManager::reset() {
  co_await korvello::hopTo(executor());
  record("reset");
  std::exception_ptr failure;
  {
    std::lock_guard lock(mutex_);
    failure = resetFailure_;
  }
  if (failure) std::rethrow_exception(failure);
}

korvello::Task<void> FakeStreamingAsrManager::cleanup() {
  co_await korvello::hopTo(executor());
  record("cleanup");
}

// The callback is dropped, so no partial transcript is ever reported through it.
korvello::Task<void> FakeStreamingAsrManager::setPartialTranscriptCallback(PartialTranscriptCallback) {
  co_await korvello::hopTo(executor());
  record("setPartialTranscriptCallback");
}

korvello::Task<std::string> FakeStreamingAsrManager::getPartialTranscript() {
  co_await korvello::hopTo(executor());
  record("getPartialTranscript");
  co_return "";
}

// A null error turns the failure off again.
void FakeStreamingAsrManager::failLoad(std::exception_ptr error) {
  std::lock_guard lock(mutex_);
  loadFailure_ = std::move(error);
}

void FakeStreamingAsrManager::failReset(std::exception_ptr error) {
  std::lock_guard lock(mutex_);
  resetFailure_ = std::move(error);
}

std::vector<std::string> FakeStreamingAsrManager::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

StreamingManagerMaker FakeStreamingManagerFactory::maker() {
  // The closure holds a plain pointer to the factory, so the factory must outlive each maker it
  // gave out.
  return [this](const StreamingManagerArguments& arguments) -> std::shared_ptr<StreamingAsrManager> {
    auto manager = std::make_shared<FakeStreamingAsrManager>(arguments);
    std::lock_guard lock(mutex_);
    // Errors are handed over at creation, under the factory's lock and then the manager's own.
    // Keep that order if a manager ever needs to call back into the factory.
    if (loadFailure_) manager->failLoad(loadFailure_);
    if (resetFailure_) manager->failReset(resetFailure_);
    made_.push_back(manager);
    return manager;
  };
}

std::vector<std::shared_ptr<FakeStreamingAsrManager>> FakeStreamingManagerFactory::made() const {
  std::lock_guard lock(mutex_);
  return made_;
}

// Affects managers made from now on; those already made keep the error, or the lack of one, they
// started with.
void FakeStreamingManagerFactory::failLoads(std::exception_ptr error) {
  std::lock_guard lock(mutex_);
  loadFailure_ = std::move(error);
}

void FakeStreamingManagerFactory::failResets(std::exception_ptr error) {
  std::lock_guard lock(mutex_);
  resetFailure_ = std::move(error);
}

}  // namespace sondrel::testing
