// Test double of `WhisperBatchInferenceAPI`: hands out numbered contexts,
// counts every release, records every recognition and answers from a
// responder. Loads can be held until the test lets them finish, and
// recognition honours the cancellation token like the real one.
//
// Thread rule: configure before the calls run; the records are guarded and
// may be read at any time.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/concurrency/testing/event.h"
#include "transcription/whisper/whisper_batch_inference_api.h"

namespace korvello::testing {

class FakeWhisperBatchInferenceAPI final : public WhisperBatchInferenceAPI {
public:
  struct Call {
    WhisperBatchContextHandle context;
    std::vector<float> samples;
    std::string language;  // the record language's raw value
    std::optional<std::string> prompt;
    bool noContext, tokenTimestamps, timestamps, carryInitialPrompt;
    bool hasToken;
  };
  // Answers a recognition; the default gives one segment over the whole
  // buffer with the text "w<call index>".
  std::function<std::vector<BatchTranscriptSegment>(const Call& call, std::size_t index)> responder;
  // When set, makeContext sets `loadStarted` and waits for `releaseLoad`; a
  // test may clear it while a held load waits, so that later loads pass.
  std::atomic<bool> holdLoads = false;
  Event loadStarted;
  Event releaseLoad;
  bool failLoads = false;

  WhisperBatchContextHandle makeContext(const FileURL& modelURL) override;
  std::vector<BatchTranscriptSegment> transcribe(WhisperBatchContextHandle context, const std::vector<float>& samples,
                                                 const RecordLanguage& language,
                                                 const std::optional<std::string>& prompt, bool noContext,
                                                 bool tokenTimestamps, bool timestamps, bool carryInitialPrompt,
                                                 const std::shared_ptr<WhisperCancellationToken>& cancellationToken) override;
  void releaseContext(WhisperBatchContextHandle context) override;

  std::vector<Call> calls() const;
  std::vector<std::string> loadedPaths() const;
  int madeCount() const;
  // Releases per context handed out; a context released twice shows 2.
  std::map<whisper_context*, int> releases() const;
  // Contexts made and not yet released.
  int liveCount() const;

private:
  mutable std::mutex mutex_;
  // Guarded by mutex_.
  std::vector<Call> calls_;
  std::vector<std::string> loadedPaths_;
  std::vector<whisper_context*> made_;
  std::map<whisper_context*, int> releases_;
};

}  // namespace korvello::testing
