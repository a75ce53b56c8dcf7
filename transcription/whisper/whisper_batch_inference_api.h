// `WhisperBatchInferenceAPI`: create a recognition context from a GGML model
// file, run one recognition over a 16 kHz mono buffer, release the context.
// `NativeWhisperBatchInferenceAPI` is the real one; tests use fakes.
//
// Thread rule: every operation is synchronous and may run on any thread; a
// context is used by one recognition at a time. Ownership rule: whoever
// obtains a `WhisperBatchContextHandle` releases it exactly once with
// `releaseContext`; a handle is never shared between two owners.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/out_of_memory.h"
#include "core/file_url.h"
#include "domain/languages/record_language.h"
#include "transcription/core/batch_transcript_segment.h"

struct whisper_context;

namespace korvello {

class WhisperCancellationToken;

struct WhisperBatchContextHandle {
  whisper_context* pointer = nullptr;
  friend bool operator==(const WhisperBatchContextHandle&, const WhisperBatchContextHandle&) = default;
};

// whisper_full's status when the memory (or a thread) a recognition needed
// was refused: our library's WHISPER_FULL_OUT_OF_MEMORY. An installed
// whisper.cpp has no such status and reports the failure as another.
inline constexpr std::int32_t kWhisperFullOutOfMemoryStatus = -9;

class NativeWhisperBatchInferenceError : public Error, public OutOfMemoryCause {
public:
  enum class Case { modelInitializationFailed = 0, inferenceFailed = 1, inferenceCancelled = 2 };

  // `outOfMemory`: the file was not read for want of memory and may be sound.
  static NativeWhisperBatchInferenceError modelInitializationFailed(FileURL url, bool outOfMemory = false) {
    return NativeWhisperBatchInferenceError(Case::modelInitializationFailed, std::move(url),
                                            outOfMemory ? kWhisperFullOutOfMemoryStatus : 0);
  }
  static NativeWhisperBatchInferenceError inferenceFailed(std::int32_t status) {
    return NativeWhisperBatchInferenceError(Case::inferenceFailed, {}, status);
  }
  static NativeWhisperBatchInferenceError inferenceCancelled() {
    return NativeWhisperBatchInferenceError(Case::inferenceCancelled, {}, 0);
  }

  Case errorCase() const { return case_; }
  // Of `modelInitializationFailed`.
  const FileURL& url() const { return url_; }
  // Of `inferenceFailed`.
  std::int32_t status() const { return status_; }
  bool isOutOfMemory() const noexcept override { return status_ == kWhisperFullOutOfMemoryStatus; }

  friend bool operator==(const NativeWhisperBatchInferenceError& a, const NativeWhisperBatchInferenceError& b) {
    return a.case_ == b.case_ && a.url_ == b.url_ && a.status_ == b.status_;
  }

private:
  NativeWhisperBatchInferenceError(Case c, FileURL url, std::int32_t status);
  Case case_;
  FileURL url_;
  std::int32_t status_;
};

class WhisperBatchInferenceAPI {
public:
  virtual ~WhisperBatchInferenceAPI() = default;

  // Throws `modelInitializationFailed` when the file does not load (marked
  // out of memory when the library says memory ran short).
  virtual WhisperBatchContextHandle makeContext(const FileURL& modelURL) = 0;
  // Segments in seconds from the buffer's start, in the library's order,
  // without blank ones. Throws `inferenceFailed` (out of memory with
  // `kWhisperFullOutOfMemoryStatus`) or, when `cancellationToken`
  // was set while it ran, `inferenceCancelled`.
  virtual std::vector<BatchTranscriptSegment> transcribe(WhisperBatchContextHandle context,
                                                         const std::vector<float>& samples,
                                                         const RecordLanguage& language,
                                                         const std::optional<std::string>& prompt, bool noContext,
                                                         bool tokenTimestamps, bool timestamps,
                                                         bool carryInitialPrompt,
                                                         const std::shared_ptr<WhisperCancellationToken>& cancellationToken) = 0;
  virtual void releaseContext(WhisperBatchContextHandle context) = 0;
};

struct WhisperLibrary;

class NativeWhisperBatchInferenceAPI final : public WhisperBatchInferenceAPI {
public:
  NativeWhisperBatchInferenceAPI();
  // `library` must outlive the API (tests pass a table of fakes).
  explicit NativeWhisperBatchInferenceAPI(const WhisperLibrary& library) : library_(&library) {}

  WhisperBatchContextHandle makeContext(const FileURL& modelURL) override;
  std::vector<BatchTranscriptSegment> transcribe(WhisperBatchContextHandle context, const std::vector<float>& samples,
                                                 const RecordLanguage& language,
                                                 const std::optional<std::string>& prompt, bool noContext,
                                                 bool tokenTimestamps, bool timestamps, bool carryInitialPrompt,
                                                 const std::shared_ptr<WhisperCancellationToken>& cancellationToken) override;
  void releaseContext(WhisperBatchContextHandle context) override;

private:
  const WhisperLibrary* library_;
};

// Active processors clamped to 2...8: the thread count of recognition and detection.
int whisperThreadCount();

}  // namespace korvello
