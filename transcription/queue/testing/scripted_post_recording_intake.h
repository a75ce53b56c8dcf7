// An intake for tests of its callers: each admission runs the caller's
// ready-audio step and asks `stillWanted` as the queue's does, then answers
// what the test scripted; every call is recorded in order. Main actor only.
#pragma once

#include <exception>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/uuid.h"
#include "records/record.h"
#include "transcription/queue/post_recording_intake.h"

namespace korvello::testing {

class ScriptedPostRecordingIntake final : public PostRecordingIntake {
public:
  struct Admitted {
    Uuid recordID;
    bool persistsIntent = false;
    bool offersProgressiveJob = false;
    bool wanted = false;  // `stillWanted` as the admission saw it
    bool marksAudioReady = false;
  };

  Task<std::expected<PostRecordingAdmission, PostRecordingIntakeFailure>> admit(
      PostRecordingIntakeRequest request) override {
    calls.push_back("admit");
    const bool wanted = !request.stillWanted || request.stillWanted();
    admitted.push_back({request.record->id(), request.persistsIntent, request.offersProgressiveJob, wanted,
                        static_cast<bool>(request.markAudioReady)});
    if (request.markAudioReady) request.markAudioReady(*request.record);
    if (failure) co_return std::unexpected(*failure);
    co_return wanted ? admission : PostRecordingAdmission::withdrawn;
  }
  bool holdsDurableIntent(const Record&) const override { return durableIntent; }
  Task<void> failRecording(Uuid recordID, std::exception_ptr error) override {
    calls.push_back("fail");
    failures.emplace_back(recordID, std::move(error));
    co_return;
  }

  PostRecordingAdmission admission = PostRecordingAdmission::queued;
  std::optional<PostRecordingIntakeFailure> failure;
  bool durableIntent = false;
  std::vector<std::string> calls;
  std::vector<Admitted> admitted;
  std::vector<std::pair<Uuid, std::exception_ptr>> failures;
};

}  // namespace korvello::testing
