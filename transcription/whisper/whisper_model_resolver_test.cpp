/*
 * Runs the resolver against a fake checker whose answers are set per resource id before the call,
 * and blocks on each coroutine until it finishes. Covers the mapping from model to id, the errors
 * a caller sees for missing and invalid resources, and a cancelled caller. The last test stands
 * apart: it drives the cancellation token through cancel, reset and a cancel from a second thread.
 */
#include "transcription/whisper/whisper_model_resolver.h"

#include <gtest/gtest.h>

#include <thread>

#include "core/concurrency/cancellation.h"
#include "core/concurrency/testing/blocking_wait.h"
#include "model_resources/testing/fake_model_resource_checker.h"
#include "transcription/whisper/whisper_cancellation_token.h"

namespace korvello {
namespace {

using testing::blockingWait;
using testing::FakeModelResourceChecker;

ModelResourceLocation locationAt(const std::string& id, const std::string& path) {
  return ModelResourceLocation{id, FileURL::file(path), {}};
}

TEST(WhisperModelResolver, EachModelResolvesToItsResourceFile) {
  const std::pair<WhisperModel, std::string> table[] = {
      {WhisperModel::largeV3TurboQ5_0, "whispercpp-large-v3-turbo-q5_0"},
      {WhisperModel::largeV3TurboQ8_0, "whispercpp-large-v3-turbo-q8_0"},
      {WhisperModel::largeV3TurboF16, "whispercpp-large-v3-turbo-f16"},
      {WhisperModel::keshmaraLargeV3Turbo, "whispercpp-keshmara-turbo-f16"},
  };
  auto checker = std::make_shared<FakeModelResourceChecker>();
  // The whole table is made ready before the first lookup, so a mix-up of two ids returns the
  // other model's path and fails the comparison below.
  for (const auto& [model, id] : table) {
    checker->setReadiness(id, ModelResourceReadiness::ready(locationAt(id, "/models/" + id + ".bin")));
  }
  WhisperModelResolver resolver(checker);
  for (const auto& [model, id] : table) {
    FileURL url = blockingWait([&]() -> Task<FileURL> { co_return co_await resolver.resolve(model); });
    EXPECT_EQ(url.fileSystemPath(), "/models/" + id + ".bin") << id;
    // Only the newest request is compared: it must name this one id and nothing else.
    EXPECT_EQ(checker->askedIDs().back(), std::vector<std::string>{id});
  }
}

TEST(WhisperModelResolver, MissingAndInvalidResourcesThrowTheInstallersProblemUnchanged) {
  auto checker = std::make_shared<FakeModelResourceChecker>();
  // The expected path does not exist: the resolver must not touch the file system.
  checker->setReadiness("whispercpp-large-v3-turbo-f16",
                        ModelResourceReadiness::missing(FileURL::file("/nonexistent/turbo-f16.bin")));
  checker->setReadiness("whispercpp-large-v3-turbo-q5_0",
                        ModelResourceReadiness::invalid(
                            ModelResourceProblem::hashMismatch("whispercpp-large-v3-turbo-q5_0", "/m/q5.bin")));
  WhisperModelResolver resolver(checker);
  try {
    blockingWait([&]() -> Task<FileURL> { co_return co_await resolver.resolve(WhisperModel::largeV3TurboF16); });
    // FAIL returns from the test function, so the invalid case below does not run if this one
    // resolves.
    FAIL() << "resolved a missing model";
  } catch (const ModelResourceProblem& problem) {
    EXPECT_EQ(problem.problemCase(), ModelResourceProblem::Case::missingResource);
    EXPECT_EQ(problem.resourceID(), "whispercpp-large-v3-turbo-f16");
    EXPECT_EQ(problem.path(), "/nonexistent/turbo-f16.bin");
  }
  try {
    blockingWait([&]() -> Task<FileURL> { co_return co_await resolver.resolve(WhisperModel::largeV3TurboQ5_0); });
    FAIL() << "resolved an invalid model";
  } catch (const ModelResourceProblem& problem) {
    EXPECT_EQ(problem, ModelResourceProblem::hashMismatch("whispercpp-large-v3-turbo-q5_0", "/m/q5.bin"));
  }
}

TEST(WhisperModelResolver, CancelledCallerGetsTheCancellationError) {
  auto checker = std::make_shared<FakeModelResourceChecker>();
  checker->setReadiness("whispercpp-large-v3-turbo-q8_0",
                        ModelResourceReadiness::ready(locationAt("whispercpp-large-v3-turbo-q8_0", "/m/q8.bin")));
  WhisperModelResolver resolver(checker);
  EXPECT_THROW(blockingWait([&]() -> Task<FileURL> {
                 // Cancels the very task that is about to call resolve. The resource is ready, so
                 // the expected throw cannot stem from its state.
                 detail::currentTask()->cancel();
                 co_return co_await resolver.resolve(WhisperModel::largeV3TurboQ8_0);
               }),
               CancellationError);
}

TEST(WhisperCancellationToken, LastWriteWinsAcrossThreads) {
  WhisperCancellationToken token;
  EXPECT_FALSE(token.isCancelled());
  token.cancel();
  // The second cancel shows that cancels are not counted: the single reset below clears both.
  token.cancel();
  EXPECT_TRUE(token.isCancelled());
  token.reset();
  EXPECT_FALSE(token.isCancelled());

  // A cancel from another thread is seen by a poller that spins on it.
  std::thread canceller([&] { token.cancel(); });
  while (!token.isCancelled()) std::this_thread::yield();
  // Joined before the token is destroyed, as the thread holds it by reference; destroying a thread
  // that is still joinable would end the program.
  canceller.join();
  EXPECT_TRUE(token.isCancelled());
}

}  // namespace
}  // namespace korvello
