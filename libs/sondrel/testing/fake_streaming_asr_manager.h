// Test support: `FakeStreamingAsrManager`, a streaming recognizer without
// models that records the calls it gets; its load or reset throws on
// request. Made through `fakeStreamingManagerMaker`, which hands out the
// managers it made.
//
// Thread rule: actor; the record and the switches are locked.
#pragma once

#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "libs/sondrel/streaming/streaming_manager_factory.h"

namespace sondrel::testing {

class FakeStreamingAsrManager final : public StreamingAsrManager {
public:
  explicit FakeStreamingAsrManager(StreamingManagerArguments arguments) : arguments_(std::move(arguments)) {}

  korvello::Task<std::string> displayName() override;
  korvello::Task<void> loadModels() override;
  korvello::Task<void> appendAudio(korvello::AudioPCMBuffer buffer) override;
  korvello::Task<void> processBufferedAudio() override;
  korvello::Task<std::string> finish() override;
  korvello::Task<void> reset() override;
  korvello::Task<void> cleanup() override;
  korvello::Task<void> setPartialTranscriptCallback(PartialTranscriptCallback callback) override;
  korvello::Task<std::string> getPartialTranscript() override;

  void failLoad(std::exception_ptr error);
  void failReset(std::exception_ptr error);
  std::vector<std::string> calls() const;
  const StreamingManagerArguments& arguments() const { return arguments_; }

private:
  void record(std::string call);

  const StreamingManagerArguments arguments_;
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
  std::exception_ptr loadFailure_;
  std::exception_ptr resetFailure_;
};

// Makes fake managers and keeps each one it made; `failLoads` makes every
// later one fail its load with the error.
class FakeStreamingManagerFactory {
public:
  StreamingManagerMaker maker();
  std::vector<std::shared_ptr<FakeStreamingAsrManager>> made() const;
  void failLoads(std::exception_ptr error);
  void failResets(std::exception_ptr error);

private:
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<FakeStreamingAsrManager>> made_;
  std::exception_ptr loadFailure_;
  std::exception_ptr resetFailure_;
};

}  // namespace sondrel::testing
