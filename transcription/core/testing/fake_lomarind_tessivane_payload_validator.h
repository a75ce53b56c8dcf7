// Test double for the Lomarind-Tessivane engine's payload check: installs itself as the
// "lomarindTessivane" validator for its lifetime (restoring the previous one),
// records every call and throws `invalidState` when told to refuse.
// Thread-safe.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "transcription/core/native_payload_validator.h"

namespace korvello::testing {

class FakeLomarindTessivanePayloadValidator {
public:
  struct Call {
    std::string payload;
    std::int64_t startFrame;
    std::int64_t endFrame;
    friend bool operator==(const Call&, const Call&) = default;
  };

  FakeLomarindTessivanePayloadValidator();
  ~FakeLomarindTessivanePayloadValidator();
  FakeLomarindTessivanePayloadValidator(const FakeLomarindTessivanePayloadValidator&) = delete;
  FakeLomarindTessivanePayloadValidator& operator=(const FakeLomarindTessivanePayloadValidator&) = delete;

  void setRefuses(bool refuses);
  std::vector<Call> calls() const;

private:
  mutable std::mutex mutex_;
  // Guarded by mutex_.
  bool refuses_ = false;
  std::vector<Call> calls_;
  NativePayloadValidator previous_;
};

}  // namespace korvello::testing
