// Live transcripts for tests: answers with the sources a test puts in
// `sources`, none for any other record.
#pragma once

#include <map>
#include <memory>

#include "records/files/live_transcript_sources.h"
#include "records/progressive_transcript_source.h"

namespace korvello::testing {

class FakeLiveTranscriptSources final : public LiveTranscriptSources {
public:
  std::map<Uuid, std::shared_ptr<ProgressiveTranscriptSource>> sources;

  std::shared_ptr<ProgressiveTranscriptSource> transcriptSource(const Uuid& recordID) const override {
    auto found = sources.find(recordID);
    return found == sources.end() ? nullptr : found->second;
  }
};

}  // namespace korvello::testing
