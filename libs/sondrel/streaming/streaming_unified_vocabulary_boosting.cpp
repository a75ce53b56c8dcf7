// Vocabulary boosting of the streaming unified recognizer: tokens stay
// uncommitted with the audio they came from, and segments of at least 15 s
// that end at a word boundary are rescored and committed.
#include <algorithm>
#include <utility>

#include "core/concurrency/executor.h"
#include "libs/sondrel/streaming/streaming_unified_asr_manager.h"
#include "libs/sondrel/vocabulary/vocabulary_boosting_session.h"

namespace sondrel {

// Scans back from the end for the last token with a leading space. For " he", "llo", " wor", "ld"
// it stops at index 2, so "hello" can be committed while " wor" and "ld" wait, since later tokens
// may still extend that word. With only " he" and "llo" the match is index 0 and there is nothing
// complete to commit.
std::optional<std::size_t> StreamingUnifiedAsrManager::findCommitBoundary(const std::vector<TokenTiming>& timings,
                                                                          bool isFinal) {
  if (timings.empty()) return std::nullopt;
  if (isFinal) return timings.size();
  for (std::size_t i = timings.size(); i-- > 0;) {
    if (timings[i].token.starts_with(' ')) {
      if (i >= 1) return i;
      return std::nullopt;
    }
  }
  return std::nullopt;
}

// Rebases stream times onto audio that begins at the offset. With an offset of 20 s, a token at
// 21.5 s moves to 1.5 s and one at 19.9 s is left out. The caller compares sizes to notice such a
// loss, so dropping must stay visible in the count.
std::vector<TokenTiming> StreamingUnifiedAsrManager::shiftTimings(const std::vector<TokenTiming>& timings,
                                                                  double bySeconds) {
  std::vector<TokenTiming> shifted;
  for (const TokenTiming& timing : timings) {
    if (timing.startTime < bySeconds) continue;
    TokenTiming moved = timing;
    moved.startTime = timing.startTime - bySeconds;
    moved.endTime = std::max(0.0, timing.endTime - bySeconds);
    shifted.push_back(std::move(moved));
  }
  return shifted;
}

namespace {

// Shared by the real and the test setup, so both start from the same state. `received` is the
// stream index just past the last sample received, which makes the emptied audio buffer and its
// start agree.
void installUnifiedRescorer(std::shared_ptr<SlidingWindowRescorer> rescorer,
                            std::shared_ptr<SlidingWindowRescorer>& installed, std::vector<float>& vocabAudio,
                            std::int64_t& vocabAudioGlobalStart, std::int64_t received, std::string& rescored,
                            std::string& transcriptCache) {
  installed = std::move(rescorer);
  vocabAudio.clear();
  vocabAudioGlobalStart = received;
  // Text recognised before boosting counts as committed and is never rescored.
  rescored += transcriptCache;
  transcriptCache.clear();
}

}  // namespace

korvello::Task<void> StreamingUnifiedAsrManager::configureVocabularyBoosting(
    CustomVocabularyContext vocabulary, CtcModels ctcModels, std::optional<VocabularyRescorer::Config> config) {
  co_await korvello::hopTo(executor());
  // The count is taken here because the vocabulary is moved away below, and the log line still
  // needs it.
  const std::size_t terms = vocabulary.terms.size();
  const VocabularyRescorer::Config rescorerConfig =
      config ? *config : VocabularyBoostingSession::itnDefaultConfig();
  korvello::Task<VocabularyBoostingSession> creating =
      VocabularyBoostingSession::create(std::move(vocabulary), std::move(ctcModels), rescorerConfig);
  VocabularyBoostingSession session = co_await std::move(creating);
  // Members are touched only after returning to the executor. The received count is also read
  // after the wait, so audio that arrived during creation counts as heard before boosting.
  co_await korvello::hopTo(executor());
  installUnifiedRescorer(makeBoostingRescorer(std::move(session)), vocabularyBoosting_, vocabAudio_,
                         vocabAudioGlobalStart_, samplesGlobalStart_ + static_cast<std::int64_t>(samples_.size()),
                         rescoredTranscript_, transcriptCache_);
  logger_.info("Vocabulary boosting configured with " + std::to_string(terms) + " terms");
}

korvello::Task<void> StreamingUnifiedAsrManager::TEST_setVocabularyRescorer(
    std::shared_ptr<SlidingWindowRescorer> rescorer) {
  co_await korvello::hopTo(executor());
  installUnifiedRescorer(std::move(rescorer), vocabularyBoosting_, vocabAudio_, vocabAudioGlobalStart_,
                         samplesGlobalStart_ + static_cast<std::int64_t>(samples_.size()), rescoredTranscript_,
                         transcriptCache_);
}

// Moves the buffer's front and its stream index together, since every time offset is computed from
// that index. The count must not exceed the buffer's size, which the callers see to.
void StreamingUnifiedAsrManager::dropVocabAudio(std::int64_t count) {
  if (count <= 0) return;
  vocabAudio_.erase(vocabAudio_.begin(), vocabAudio_.begin() + count);
  vocabAudioGlobalStart_ += count;
}

// Turns a finished prefix of the pending tokens into committed text, in four steps: choose the
// boundary, rescore the prefix, append the result, then cut the tokens and audio it no longer
// needs.
korvello::Task<void> StreamingUnifiedAsrManager::commitVocabularySegment(bool isFinal) {
  if (!vocabularyBoosting_) co_return;
  const auto kept = static_cast<std::int64_t>(vocabAudio_.size());
  if (vocabTimings_.empty()) {
    // With no tokens pending, only the newest window of audio stays, so long silence cannot make
    // the buffer grow.
    if (kept > config_.windowSamples()) dropVocabAudio(kept - config_.windowSamples());
    co_return;
  }
  const auto segmentSamples = static_cast<std::int64_t>(static_cast<double>(config_.sampleRate) * vocabSegmentSeconds);
  // The final call skips the length test, so a short tail is committed too.
  if (!isFinal && kept < segmentSamples) co_return;
  std::optional<std::size_t> boundary = findCommitBoundary(vocabTimings_, isFinal);
  // Without a word boundary (one word, then silence) the kept audio would
  // grow for the whole stream: at two segments everything is committed.
  if (!boundary && kept >= 2 * segmentSamples) boundary = vocabTimings_.size();
  if (!boundary) co_return;
  const std::size_t count = *boundary;

  // A copy, because the pending list can grow while the rescoring is suspended.
  const std::vector<TokenTiming> commit(vocabTimings_.begin(), vocabTimings_.begin() + static_cast<std::ptrdiff_t>(count));
  std::string text;
  for (const TokenTiming& timing : commit) text += timing.token;
  // Stream time of the first kept sample: at 16 kHz, a start index of 320000 gives 20 s.
  const double offset = static_cast<double>(vocabAudioGlobalStart_) / static_cast<double>(config_.sampleRate);
  std::vector<TokenTiming> shifted = shiftTimings(commit, offset);
  std::string newText = text;
  // A shorter list means some token starts before the kept audio. Its timing could not be matched
  // to the samples, so the segment is then committed with its text unchanged.
  if (shifted.size() == count) {
    // The local pointer keeps this rescorer alive across the suspension even if another one is
    // installed meanwhile.
    const std::shared_ptr<SlidingWindowRescorer> rescorer = vocabularyBoosting_;
    korvello::Task<std::optional<SlidingWindowRescoring>> rescoring =
        rescorer->rescore(text, std::move(shifted), vocabAudio_);
    std::optional<SlidingWindowRescoring> output = co_await std::move(rescoring);
    co_await korvello::hopTo(executor());
    if (output) {
      // The leading space comes from the decoded text, not from the rescorer: for " hello" an
      // output of "hallo" is appended as " hallo". Without this, words could run together where
      // segments meet.
      const std::size_t first = output->text.find_first_not_of(' ');
      const std::string body = first == std::string::npos ? "" : output->text.substr(first);
      newText = (text.starts_with(' ') ? " " : "") + body;
    }
  }
  rescoredTranscript_ += newText;
  // Only appends can have run during the rescoring, so the prefix is still the commit.
  vocabTimings_.erase(vocabTimings_.begin(),
                      vocabTimings_.begin() + static_cast<std::ptrdiff_t>(std::min(count, vocabTimings_.size())));
  if (!vocabTimings_.empty()) {
    // One second of audio is kept ahead of the next pending token. If it starts at 20 s, at 16 kHz
    // everything before sample 304000 goes. For a token within the first second the value is
    // negative and nothing is dropped.
    const auto keepFrom = static_cast<std::int64_t>((vocabTimings_.front().startTime - vocabPreRollSeconds) *
                                                    static_cast<double>(config_.sampleRate));
    if (vocabAudioGlobalStart_ < keepFrom) {
      dropVocabAudio(std::min(keepFrom - vocabAudioGlobalStart_, static_cast<std::int64_t>(vocabAudio_.size())));
    }
  } else {
    dropVocabAudio(static_cast<std::int64_t>(vocabAudio_.size()));
  }
  // Runs last, when the committed text and the remaining tokens already agree, and only if
  // rescoring changed the words.
  if (newText != text && partialCallback_) partialCallback_(currentTranscript());
}

}  // namespace sondrel
