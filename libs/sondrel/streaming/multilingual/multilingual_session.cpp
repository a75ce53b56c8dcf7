// Session operations of the multilingual recognizer: audio intake, chunking,
// finish, read-outs, reset and cleanup, and the gate that keeps the
// stream-changing operations from overlapping at their awaits (two overlapping
// `process` calls would otherwise read the same buffer offset and decode one
// chunk twice).
#include <algorithm>
#include <cstddef>
#include <exception>

#include "libs/sondrel/asr/manager/asr_error.h"
#include "libs/sondrel/streaming/multilingual/multilingual_terminal_punctuation.h"
#include "libs/sondrel/streaming/multilingual/streaming_nemotron_multilingual_asr_manager.h"
#include "libs/sondrel/streaming/streaming_asr_manager.h"

namespace sondrel {

namespace {

// More consumed chunks than this are dropped from the buffer's front.
constexpr std::int64_t kMultilingualCompactionChunks = 16;

}  // namespace

// The gate.

StreamingNemotronMultilingualAsrManager::StreamGateHold::~StreamGateHold() {
  // A hold without an owner has nothing to release. With one, the destructor runs on normal return
  // and on a thrown error alike, so a failing operation can't leave the gate shut for those that
  // follow.
  if (owner_ != nullptr) owner_->leaveStreamGate();
}

// Callers build their StreamGateHold only after this has completed, since a hold made earlier
// could release a gate that another operation still owns.
korvello::Task<void> StreamingNemotronMultilingualAsrManager::enterStreamGate() {
  // The flag and the waiter queue have no lock of their own. They rely on running on the executor,
  // with no await between testing the flag and setting it.
  assertIsolated();
  if (streamGateHeld_) {
    // Ownership passes straight to the first waiter on leave, so no later
    // caller can slip in between.
    co_await korvello::withCheckedContinuation<void>([this](korvello::CheckedContinuation<void> continuation) {
      streamGateWaiters_.push_back(continuation);
      // Called once the waiter is in the queue, so a test can tell that a second operation is
      // really parked before it lets the first one go on.
      if (streamGateWaitHook_) streamGateWaitHook_();
    });
    // Brings the resumed caller back onto the executor before it touches any session field.
    co_await korvello::hopTo(executor());
  } else {
    streamGateHeld_ = true;
  }
}

korvello::Task<void> StreamingNemotronMultilingualAsrManager::TEST_setStreamGateWaitHook(std::function<void()> hook) {
  co_await korvello::hopTo(executor());
  streamGateWaitHook_ = std::move(hook);
}

// With A holding the gate and B and C queued, A's leave resumes B while the held flag stays true,
// and B's leave does the same for C. The flag drops only when nobody waits.
void StreamingNemotronMultilingualAsrManager::leaveStreamGate() {
  if (streamGateWaiters_.empty()) {
    streamGateHeld_ = false;
    return;
  }
  auto next = streamGateWaiters_.front();
  // Removed before resuming, so that whatever the resumed operation does, the queue no longer
  // lists it and it can't be resumed twice.
  streamGateWaiters_.pop_front();
  next.resume();
}

// Intake and chunking.

bool StreamingNemotronMultilingualAsrManager::modelsReadyForSession() const {
  // One of the three joint models is enough alone, but the separate decoder and joint count only
  // as a pair.
  const bool decodingPath =
      f_.decoderJoint || f_.decoderJointNoEncProj || f_.decoderJointArgmax || (f_.decoder && f_.joint);
  return f_.melExtractor && f_.encoder && decodingPath;
}

// Buffers without decoding and without entering the gate, so it can run while a chunk is awaited
// in processPendingChunks. The samples wait there for the next process or finish.
korvello::Task<void> StreamingNemotronMultilingualAsrManager::appendAudio(korvello::AudioPCMBuffer buffer) {
  co_await korvello::hopTo(executor());
  StreamingAsrUtils::appendAudio(buffer, audioConverter_, f_.audioBuffer);
}

korvello::Task<std::string> StreamingNemotronMultilingualAsrManager::process(korvello::AudioPCMBuffer buffer) {
  co_await korvello::hopTo(executor());
  // Converted before any wait, so the samples keep their call order.
  std::vector<float> samples;
  StreamingAsrUtils::appendAudio(buffer, audioConverter_, samples);
  korvello::Task<std::string> processing = process(std::move(samples));
  co_return co_await std::move(processing);
}

// The returned string is empty by design: text is read through getPartialTranscript, the partial
// callback or finish.
korvello::Task<std::string> StreamingNemotronMultilingualAsrManager::process(std::vector<float> samples) {
  co_await korvello::hopTo(executor());
  korvello::Task<void> entering = enterStreamGate();
  co_await std::move(entering);
  const StreamGateHold hold(this);
  // Checked after the wait, because a cleanup ahead in the queue may have released the models. It
  // also comes before the insert, so a refused call leaves the buffer as it was.
  if (!modelsReadyForSession()) throw ASRError::notInitialized();
  f_.audioBuffer.insert(f_.audioBuffer.end(), samples.begin(), samples.end());
  korvello::Task<void> chunks = processPendingChunks(false);
  co_await std::move(chunks);
  co_return std::string();
}

// With two and a half chunks buffered, the loop runs two and leaves the half pending, or with
// padRemainder fills it with zeros and runs a third. The caller must hold the gate, since the
// offset is read before an await and advanced after it.
korvello::Task<void> StreamingNemotronMultilingualAsrManager::processPendingChunks(bool padRemainder) {
  const std::int64_t chunkSamples = f_.config.chunkSamples();
  const auto size = static_cast<std::ptrdiff_t>(chunkSamples);
  for (;;) {
    // Worked out anew on each pass, so audio appended during the last await is picked up too.
    const auto remaining = static_cast<std::int64_t>(f_.audioBuffer.size()) - f_.audioBufferOffset;
    if (remaining <= 0 || (remaining < chunkSamples && !padRemainder)) break;
    if (remaining < chunkSamples) f_.audioBuffer.resize(f_.audioBuffer.size() + (chunkSamples - remaining), 0.0F);
    const auto start = f_.audioBuffer.begin() + static_cast<std::ptrdiff_t>(f_.audioBufferOffset);
    // Copied out of the buffer, because an append during the await may reallocate it. The
    // iterators are not used after that point.
    std::vector<float> chunk(start, start + size);
    std::optional<std::vector<float>> next;
    // The following chunk is handed along only if it is complete. With one and a half chunks left
    // there is none, and zero padding is never offered as a next chunk.
    if (remaining >= 2 * chunkSamples) next.emplace(start + size, start + 2 * size);
    korvello::Task<void> step = processChunkOnExecutor(std::move(chunk), std::move(next));
    co_await std::move(step);
    // Advanced only after the step succeeds. If it throws, the offset still points at the same
    // chunk and a later call runs it again.
    f_.audioBufferOffset += chunkSamples;
    // Erasing the front moves all samples behind it, so it is done once in 17 chunks rather than
    // after each one.
    if (f_.audioBufferOffset > kMultilingualCompactionChunks * chunkSamples) {
      f_.audioBuffer.erase(f_.audioBuffer.begin(),
                           f_.audioBuffer.begin() + static_cast<std::ptrdiff_t>(f_.audioBufferOffset));
      f_.audioBufferOffset = 0;
    }
  }
}

// Finish and read-outs.

korvello::Task<std::string> StreamingNemotronMultilingualAsrManager::finish() {
  co_await korvello::hopTo(executor());
  korvello::Task<void> entering = enterStreamGate();
  co_await std::move(entering);
  const StreamGateHold hold(this);
  korvello::Task<std::string> finishing = finishOnExecutor();
  co_return co_await std::move(finishing);
}

korvello::Task<std::string> StreamingNemotronMultilingualAsrManager::finishOnExecutor() {
  // The tokenizer is required here but not in process, as only finishing turns the token ids into
  // text.
  if (!modelsReadyForSession() || !f_.tokenizer) throw ASRError::notInitialized();
  // Every pending sample is decoded, not only the first chunk of them:
  // audio appended without processing would otherwise be lost.
  if (static_cast<std::int64_t>(f_.audioBuffer.size()) > f_.audioBufferOffset) {
    korvello::Task<void> chunks = processPendingChunks(true);
    co_await std::move(chunks);
    f_.audioBuffer.clear();
    f_.audioBufferOffset = 0;
  }
  const auto decoded = f_.tokenizer->decode(f_.accumulatedTokenIds);
  // The first language found sticks until reset, so a later utterance without a language tag still
  // reports it.
  if (!f_.firstDetectedLanguage) f_.firstDetectedLanguage = decoded.detectedLanguage;
  // The lastFinish fields are written only after decoding has succeeded, so a failed finish keeps
  // the previous values. They are copied before the accumulators are cleared. The chunk count is
  // not cleared here and runs on until reset.
  f_.lastFinishTokenCount = static_cast<std::int64_t>(f_.accumulatedTokenIds.size());
  f_.lastFinishDetectedLanguage = f_.firstDetectedLanguage ? f_.firstDetectedLanguage : decoded.detectedLanguage;
  f_.lastFinishProcessedChunks = f_.processedChunks;
  f_.lastFinishTokenTimings = f_.accumulatedTokenTimings;
  f_.accumulatedTokenIds.clear();
  f_.accumulatedTokenTimings.clear();
  if (f_.appendTerminalPunctuation) co_return applyTerminalPunctuation(decoded.text, f_.lastFinishDetectedLanguage);
  co_return decoded.text;
}

korvello::Task<std::pair<std::string, std::vector<TokenTiming>>>
StreamingNemotronMultilingualAsrManager::finishWithTokenTimings() {
  co_await korvello::hopTo(executor());
  korvello::Task<void> entering = enterStreamGate();
  co_await std::move(entering);
  const StreamGateHold hold(this);
  korvello::Task<std::string> finishing = finishOnExecutor();
  std::string text = co_await std::move(finishing);
  // The timings are read while the gate is still held, so no other finish or reset can replace
  // them between the text and this copy.
  co_return std::pair{std::move(text), f_.lastFinishTokenTimings};
}

korvello::Task<StreamingNemotronMultilingualAsrManager::DecodeStats>
StreamingNemotronMultilingualAsrManager::lastDecodeStats() {
  co_await korvello::hopTo(executor());
  co_return DecodeStats{f_.lastFinishTokenCount, f_.lastFinishDetectedLanguage, f_.lastFinishProcessedChunks};
}

// Doesn't enter the gate, so it can answer between the chunks of a running process call. The
// tokens stay accumulated for finish.
korvello::Task<std::string> StreamingNemotronMultilingualAsrManager::getPartialTranscript() {
  co_await korvello::hopTo(executor());
  if (!f_.tokenizer) co_return std::string();
  auto decoded = f_.tokenizer->decode(f_.accumulatedTokenIds);
  if (!f_.firstDetectedLanguage) f_.firstDetectedLanguage = decoded.detectedLanguage;
  co_return std::move(decoded.text);
}

korvello::Task<std::vector<TokenTiming>> StreamingNemotronMultilingualAsrManager::getTokenTimings() {
  co_await korvello::hopTo(executor());
  co_return f_.accumulatedTokenTimings;
}

// Reset and cleanup.

korvello::Task<void> StreamingNemotronMultilingualAsrManager::reset() {
  co_await korvello::hopTo(executor());
  korvello::Task<void> entering = enterStreamGate();
  co_await std::move(entering);
  const StreamGateHold hold(this);
  korvello::Task<void> resetting = resetOnExecutor();
  co_await std::move(resetting);
}

// Drops pending audio and tokens but leaves the last finish's token count, language and chunk
// count, so lastDecodeStats still answers afterwards. The caller must hold the gate.
korvello::Task<void> StreamingNemotronMultilingualAsrManager::resetOnExecutor() {
  f_.audioBuffer.clear();
  f_.accumulatedTokenIds.clear();
  f_.accumulatedTokenTimings.clear();
  f_.lastFinishTokenTimings.clear();
  f_.processedChunks = 0;
  f_.absoluteFrameBase = 0;
  f_.audioBufferOffset = 0;
  f_.firstDetectedLanguage.reset();
  // A failure is logged and not passed on, so the seeding below still runs and cleanup can go on
  // to release the models.
  try {
    resetStatesOnExecutor();
  } catch (const std::exception& e) {
    logger_.error(std::string("Failed to reset states: ") + e.what());
  }
  // Seeding comes last because it sets the decoder state and the detected language, both of which
  // the steps above would wipe.
  if (f_.useForcedPrefix) {
    korvello::Task<void> seeding = seedLogged();
    co_await std::move(seeding);
  }
}

korvello::Task<void> StreamingNemotronMultilingualAsrManager::cleanup() {
  co_await korvello::hopTo(executor());
  korvello::Task<void> entering = enterStreamGate();
  co_await std::move(entering);
  const StreamGateHold hold(this);
  // Reset and release under the gate, as one step of the stream.
  korvello::Task<void> cleaning = StreamingAsrUtils::cleanUpAfterReset(
      resetOnExecutor(), executor(),
      [this] {
        // The joint models behind decoderJoint and its variants are not released here. Without the
        // extractor and the encoder, modelsReadyForSession is false all the same.
        f_.melExtractor.reset();
        f_.prefetchMelExtractor.reset();
        f_.encoder = nullptr;
        f_.decoder = nullptr;
        f_.joint = nullptr;
        f_.tokenizer = nullptr;
        f_.cacheChannel = nullptr;
        f_.cacheTime = nullptr;
        f_.cacheLen = nullptr;
        f_.melCache = nullptr;
        f_.hState = nullptr;
        f_.cState = nullptr;
      },
      logger_, "StreamingNemotronMultilingualAsrManager");
  co_await std::move(cleaning);
}

}  // namespace sondrel
