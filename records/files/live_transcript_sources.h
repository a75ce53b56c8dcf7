// `LiveTranscriptSources`: the live transcripts of records whose
// post-recording job is producing one, as the windows read them. The
// document synchronizer holds them and is the one implementation; tests use
// `testing::FakeLiveTranscriptSources`.
//
// Main actor only. Reads go through the holder's observation registrar.
#pragma once

#include <memory>

#include "core/uuid.h"

namespace korvello {

class ProgressiveTranscriptSource;

class LiveTranscriptSources {
public:
  virtual ~LiveTranscriptSources() = default;
  // None while no job publishes a live transcript of the record.
  virtual std::shared_ptr<ProgressiveTranscriptSource> transcriptSource(const Uuid& recordID) const = 0;
};

}  // namespace korvello
