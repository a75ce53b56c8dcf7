/*
 * Turns queued texts into a stream of audio frames. Texts enter one async stream, and a single
 * loop task, begun by `startGeneration`, takes them in order, splits them into chunks and yields
 * frames to a second stream. Every chunk starts again from the voice's stored state, adds its
 * text, then generates step by step, each latent becoming the next step's input. When
 * `stateModels` is set a state engine does this work; otherwise separate models share a copied
 * key-value cache. The random generator and the Mimi decoder state belong to the session and carry
 * on from chunk to chunk.
 */
#include "libs/sondrel/tts/pocket/pocket_tts_session.h"

#include <sys/random.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "core/concurrency/cancellation.h"
#include "libs/sondrel/tts/pocket/pocket_tts_model_store.h"
#include "libs/sondrel/tts/pocket/pocket_tts_text_chunking.h"

namespace sondrel {

namespace {

// A function-local static is built on first use, and the language makes that safe when several
// threads get here at once.
const AppLogger& sessionLogger() {
  static const AppLogger logger("PocketTtsSession");
  return logger;
}

// Tokenizes the prepared chunk text as both pipelines do.
std::vector<std::vector<float>> sessionEmbeddings(const PocketTtsConstantsBundle& constants,
                                                  const std::string& prepared) {
  // Puts the word marker in front and in place of each space, so "a b" becomes marker, a, marker,
  // b. Other bytes are copied unchanged, which keeps multi-byte characters whole. Empty text gives
  // no ids, not a lone marker.
  std::vector<std::int64_t> ids;
  if (!prepared.empty()) {
    std::string marked = "\xE2\x96\x81";
    for (char c : prepared) {
      if (c == ' ') {
        marked += "\xE2\x96\x81";
      } else {
        marked += c;
      }
    }
    ids = constants.tokenizer.viterbiSegment(marked);
  }
  return PocketTtsSynthesizer::embedTokens(ids, constants.textEmbedTable);
}

// Lays the rows end to end, as the prefill calls expect them. The 1024 only sizes the reservation;
// the copy goes by each row's real length.
std::vector<float> sessionConcatenated(const std::vector<std::vector<float>>& rows) {
  std::vector<float> all;
  all.reserve(rows.size() * 1024);
  for (const auto& row : rows) all.insert(all.end(), row.begin(), row.end());
  return all;
}

// The end-of-speech rule of both pipelines; true when step `s` yields no frame.
struct SessionEndOfSpeech {
  // The step at which the end was first detected. It is set once, so a later score below the
  // threshold does not take the detection back.
  std::optional<std::int64_t> end;
  bool stops(float eos, std::int64_t s, std::int64_t extraFrames, const std::string& detectedLine) {
    if (!end && eos > PocketTtsConstants::eosThreshold) {
      end = s;
      sessionLogger().info(detectedLine);
    }
    // Detection leaves room for trailing frames. If the score first passes at step 10 with
    // `extraFrames` 3, the answer turns true at step 13 plus the fixed extra, and the steps before
    // that still yield audio.
    return end && s >= *end + extraFrames + PocketTtsConstants::extraFramesAfterDetection;
  }
};

}  // namespace

namespace PocketTtsSynthesizer {

// Fills eight bytes from the kernel. `getrandom` may return fewer than asked for, so the loop
// continues after the bytes it already has; an interrupted call is repeated and any other error is
// thrown.
std::uint64_t systemRandomSeed() {
  std::uint8_t bytes[8];
  std::size_t filled = 0;
  while (filled < sizeof bytes) {
    const ssize_t got = ::getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "getrandom");
    }
    filled += static_cast<std::size_t>(got);
  }
  std::uint64_t seed = 0;
  std::memcpy(&seed, bytes, sizeof seed);
  return seed;
}

// Prints 12.7 as "12". Converting a float outside the range of int64 is undefined, so the bounds
// stay just inside 2^63, about 9.22e18; larger values, infinities and NaN are printed as floats.
std::string positionLogText(float position) {
  if (std::isfinite(position) && position > -9.2e18f && position < 9.2e18f) {
    return std::to_string(static_cast<std::int64_t>(position));
  }
  return fmt::format("{}", position);
}

}  // namespace PocketTtsSynthesizer

// Each lambda makes a stream, stores the reading end in an optional member and returns the writing
// end for the continuation. `textStream_` and `frames_` must therefore be declared before the two
// continuations in the class, or they would be filled before they are constructed.
PocketTtsSession::PocketTtsSession(Setup setup)
    : textContinuation_([this] {
        auto made = korvello::AsyncStream<std::string>::makeStream();
        textStream_.emplace(std::move(made.stream));
        return made.continuation;
      }()),
      frameContinuation_([this] {
        auto made = PocketTtsSynthesizer::FrameStream::makeStream();
        frames_.emplace(std::move(made.stream));
        return made.continuation;
      }()),
      s_(std::move(setup)) {}

// A session has to be owned by a shared_ptr, because `startGeneration` calls `shared_from_this`,
// which throws on an object without such an owner.
std::shared_ptr<PocketTtsSession> PocketTtsSession::create(Setup setup) {
  return std::shared_ptr<PocketTtsSession>(new PocketTtsSession(std::move(setup)));
}

PocketTtsSynthesizer::FrameStream PocketTtsSession::frames() {
  // The atomic exchange lets exactly one caller take the stream, even when two ask at once. A
  // later caller hits the assert, or, where asserts are compiled out, gets a stream that has
  // already ended.
  if (!framesTaken_.exchange(true)) return std::move(*frames_);
  assert(false && "a session's frames are handed out once");
  auto made = PocketTtsSynthesizer::FrameStream::makeStream();
  made.continuation.finish();
  return std::move(made.stream);
}

// Only hands the text to the stream; the generation loop picks it up later, so errors in the text
// appear on the frame stream and not here.
void PocketTtsSession::enqueue(std::string text) const { textContinuation_.yield(std::move(text)); }

void PocketTtsSession::finish() const { textContinuation_.finish(); }

korvello::Task<void> PocketTtsSession::cancel() {
  co_await korvello::hopTo(executor());
  // The handle is copied so that the await below does not depend on the member. Without a started
  // loop there is no task, and only the text input is closed.
  std::optional<korvello::TaskHandle<void>> task = generationTask_;
  if (task) task->cancel();
  // Closing the input also ends a loop that is waiting for its next text. The await that follows
  // means that generation has stopped by the time `cancel` returns.
  textContinuation_.finish();
  if (task) co_await task->value();
}

korvello::Task<std::optional<PocketTtsStateEngine::Fp16Snapshot>> PocketTtsSession::TEST_stateVoiceSnapshot() {
  co_await korvello::hopTo(executor());
  // Empty until the first chunk on the state path has built the snapshot.
  co_return stateVoiceSnapshotRef_;
}

korvello::Task<void> PocketTtsSession::startGeneration() {
  co_await korvello::hopTo(executor());
  // Held strongly until the loop ends: a session released right after it was
  // fed still speaks its text.
  generationTask_ = korvello::spawn([self = shared_from_this()]() -> korvello::Task<void> {
    co_await self->runGenerationLoop();
  });
  // The frame continuation is a member of the session, so a strong pointer in its handler would
  // make the session keep itself alive.
  std::weak_ptr<PocketTtsSession> weak = weak_from_this();
  frameContinuation_.onTermination([weak](korvello::AsyncStreamTermination) {
    if (auto self = weak.lock()) {
      // The handler is no coroutine and cannot await `cancel`, so a detached task does it and
      // holds the session until it is done.
      korvello::spawnDetached(korvello::TaskPriority::medium,
                              [self]() -> korvello::Task<void> { co_await self->cancel(); });
    }
  });
}

korvello::Task<void> PocketTtsSession::runGenerationLoop() {
  co_await korvello::hopTo(executor());
  std::int64_t utterance = 0;
  while (true) {
    std::optional<std::string> text = co_await textStream_->next();
    // The end of the input and a cancellation both close the frames without an error.
    if (!text || korvello::isTaskCancelled()) {
      frameContinuation_.finish();
      co_return;
    }
    const auto first = text->find_first_not_of(" \t\n\r\v\f");
    // A blank text is skipped before the counter moves, so it uses up no utterance index.
    if (first == std::string::npos) continue;
    const auto last = text->find_last_not_of(" \t\n\r\v\f");
    // For " hi " `first` is 1 and `last` is 2, so two characters are taken from position 1.
    const std::string trimmed = text->substr(first, last - first + 1);
    std::exception_ptr failure;
    try {
      const auto chunks =
          PocketTtsSynthesizer::chunkText(trimmed, s_.constants->tokenizer, s_.maxTokensPerChunk, s_.language);
      const auto count = static_cast<std::int64_t>(chunks.size());
      sessionLogger().info("Session enqueued '" + trimmed + "', " + std::to_string(count) + " chunk(s)");
      for (std::int64_t i = 0; i < count; ++i) {
        // This leaves only the chunk loop; the check after the next text then closes the frame
        // stream.
        if (korvello::isTaskCancelled()) break;
        co_await generateChunk(chunks[i].text, chunks[i].isMidSentence, i, count, utterance);
      }
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      // An error ends the whole session: the reader gets the exception after the frames already
      // made, and the remaining texts are not spoken.
      frameContinuation_.finish(failure);
      co_return;
    }
    ++utterance;
  }
}

// Generates one chunk with the separate models, or passes it on when the session has state models.
// Returning early is normal here: at the end of speech, on cancellation or with a frame budget of
// zero.
korvello::Task<void> PocketTtsSession::generateChunk(std::string text, bool isMidSentence, std::int64_t chunkIndex,
                                                     std::int64_t chunkCount, std::int64_t utteranceIndex) {
  if (s_.stateModels) {
    co_await generateStateChunk(std::move(text), isMidSentence, chunkIndex, chunkCount, utteranceIndex);
    co_return;
  }
  // Checked once up front, as all of these are dereferenced below.
  if (!s_.condModel || !s_.stepModel || !s_.flowModel || !s_.condLayerKeys || !s_.flowlmLayerKeys ||
      !s_.voiceKVSnapshot) {
    throw PocketTTSError::processingFailed("PocketTTS session misconfigured: IO models missing");
  }
  const auto prepared = PocketTtsSynthesizer::prepareChunkText(text, isMidSentence, s_.language);
  const std::string index = std::to_string(chunkIndex);
  sessionLogger().info("Session chunk " + index + ": '" + prepared.text + "'");
  const auto embeddings = sessionEmbeddings(*s_.constants, prepared.text);
  // A fresh copy for each chunk keeps the session's voice cache unchanged, so the text of one
  // chunk does not condition the next.
  auto cache = PocketTtsSynthesizer::copyKVCache(*s_.voiceKVSnapshot);
  if (!embeddings.empty()) {
    if (s_.useCondPrefill && s_.condPrefillLayerKeys) {
      const auto all = sessionConcatenated(embeddings);
      // The conditioning model stands in when no separate prefill model was given.
      const auto& model = s_.condPrefillModel ? *s_.condPrefillModel : *s_.condModel;
      co_await PocketTtsSynthesizer::runCondPrefill(all, static_cast<std::int64_t>(embeddings.size()), cache, model,
                                                    *s_.condPrefillLayerKeys);
    } else {
      const auto layers = static_cast<std::int64_t>(s_.condLayerKeys->cacheKeys.size());
      // Without a prefill the tokens go in one at a time, and in order: each call reads the cache
      // that the previous one updated.
      for (const auto& row : embeddings) {
        PocketTtsInputs inputs;
        inputs.emplace("conditioning",
                       korvello::MLFeatureValue::multiArray(PocketTtsSynthesizer::makeConditioningTensor(row, 0, 1024)));
        PocketTtsSynthesizer::addKVCacheInputs(inputs, cache, layers);
        auto outputs = co_await predictPocketTts("cond_step", *s_.condModel, std::move(inputs));
        PocketTtsSynthesizer::updateKVCache(cache, *outputs, *s_.condLayerKeys, "cond_step");
      }
    }
  }
  // The budget is taken from the chunk's text as passed in, not from the prepared form. It caps
  // the loop should the end of speech never be detected.
  const std::int64_t budget = PocketTtsSynthesizer::frameBudget(text);
  if (budget == 0) co_return;
  // The first step has no earlier latent. Models with `vCacheKeys` begin with the start embedding
  // as their input, the others with a sequence of NaN.
  PocketTtsSynthesizer::Tensor sequence = s_.flowlmLayerKeys->vCacheKeys
                                              ? PocketTtsSynthesizer::makeBosSequence(s_.constants->bosEmbedding)
                                              : PocketTtsSynthesizer::makeNaNSequence();
  SessionEndOfSpeech rule;
  for (std::int64_t s = 0; s < budget; ++s) {
    if (korvello::isTaskCancelled()) co_return;
    auto step = co_await PocketTtsSynthesizer::runFlowLMStep(sequence, s_.bosEmb, cache, *s_.stepModel,
                                                             *s_.flowlmLayerKeys);
    // Tested before the two decoders run, so the stopping step costs neither of them and draws no
    // noise.
    if (rule.stops(step.eosLogit, s, prepared.extraFrames,
                   "Session chunk " + index + " EOS at step " + std::to_string(s))) {
      co_return;
    }
    auto latent = co_await PocketTtsSynthesizer::runFlowDecoder(step.transformerOut, *s_.flowModel, s_.rng,
                                                                 s_.temperature);
    auto samples = co_await PocketTtsSynthesizer::runMimiDecoder(latent, s_.mimiState, *s_.mimiModel,
                                                                 s_.mimiKeys.audioOutput, s_.mimiKeys.stateMapping);
    // The frame index `s` starts at zero again in each chunk, so a reader needs the chunk and
    // utterance indices to place a frame.
    frameContinuation_.yield({std::move(samples), s, chunkIndex, chunkCount, utteranceIndex});
    // The latent just decoded to audio becomes the input of the next step.
    sequence = PocketTtsSynthesizer::makeBosSequence(latent);
  }
}

std::shared_ptr<PocketTtsStateEngine> PocketTtsSession::resolveStateEngine() {
  // Built on first use and then kept, so all chunks share one engine and its state must be
  // restored before each of them.
  if (stateEngineRef_) return stateEngineRef_;
  if (!s_.stateModels) {
    throw PocketTTSError::processingFailed("PocketTTS state session missing multifunction models");
  }
  stateEngineRef_ = std::make_shared<PocketTtsStateEngine>(*s_.stateModels, transformerLayers(s_.language));
  return stateEngineRef_;
}

korvello::Task<PocketTtsStateEngine::Fp16Snapshot> PocketTtsSession::stateVoiceSnapshot(
    std::shared_ptr<PocketTtsStateEngine> engine) {
  // The voice is prepared once per session. The result is stored only at the end, so a failed
  // attempt leaves nothing behind.
  if (stateVoiceSnapshotRef_) co_return *stateVoiceSnapshotRef_;
  if (!s_.stateVoiceData) throw PocketTTSError::processingFailed("PocketTTS state session missing voice data");
  const PocketTtsVoiceData& voice = *s_.stateVoiceData;
  PocketTtsStateEngine::Fp16Snapshot snapshot;
  // There are three sources: a ready cache is converted without running the engine, a voice with
  // no prompt gives the state right after a reset, and a cloned voice is run through the engine.
  if (voice.cacheSnapshot) {
    snapshot = PocketTtsStateEngine::makeFp16Snapshot(voice.cacheSnapshot->layers, voice.cacheSnapshot->cacheSeqLen,
                                                      transformerLayers(s_.language));
  } else if (voice.promptLength < 1) {
    co_await engine->reset();
    snapshot = co_await engine->snapshot();
  } else {
    if (!s_.constants->bosBeforeVoice) {
      throw PocketTTSError::processingFailed(
          "PocketTTS cloned-voice prefill requires bos_before_voice constant. Re-download the language pack "
          "(Sondrel #592 fix).");
    }
    // One prompt position is 1024 floats, so a `promptLength` of 2 needs 2048. The check keeps the
    // copy below inside the prompt.
    const auto promptValues = static_cast<std::size_t>(voice.promptLength) * 1024;
    if (voice.audioPrompt.size() < promptValues) {
      throw PocketTTSError::processingFailed("audio prompt has " + std::to_string(voice.audioPrompt.size()) +
                                             " floats, expected at least " + std::to_string(promptValues));
    }
    std::vector<float> sequence = *s_.constants->bosBeforeVoice;
    sequence.insert(sequence.end(), voice.audioPrompt.begin(),
                    voice.audioPrompt.begin() + static_cast<std::ptrdiff_t>(promptValues));
    co_await engine->reset();
    // The start row goes in front of the prompt, hence one position more: a prompt of 2 is
    // prefilled as 3. The reset before it removes whatever the engine held.
    co_await engine->prefill(std::move(sequence), voice.promptLength + 1);
    snapshot = co_await engine->snapshot();
  }
  stateVoiceSnapshotRef_ = snapshot;
  sessionLogger().info("Session state voice snapshot ready at position " +
                       PocketTtsSynthesizer::positionLogText(snapshot.position));
  co_return snapshot;
}

korvello::Task<void> PocketTtsSession::generateStateChunk(std::string text, bool isMidSentence,
                                                          std::int64_t chunkIndex, std::int64_t chunkCount,
                                                          std::int64_t utteranceIndex) {
  auto engine = resolveStateEngine();
  // This may reset and prefill the shared engine, so it has to come before `restore`, which then
  // sets the state the chunk starts from.
  auto snapshot = co_await stateVoiceSnapshot(engine);
  const auto prepared = PocketTtsSynthesizer::prepareChunkText(text, isMidSentence, s_.language);
  const std::string index = std::to_string(chunkIndex);
  sessionLogger().info("Session chunk " + index + " (state): '" + prepared.text + "'");
  const auto embeddings = sessionEmbeddings(*s_.constants, prepared.text);
  // Drops what the previous chunk left in the engine; the text is then added on top of the voice.
  co_await engine->restore(std::move(snapshot));
  co_await engine->prefill(sessionConcatenated(embeddings), static_cast<std::int64_t>(embeddings.size()));
  sessionLogger().info("State KV prefilled to position " +
                       PocketTtsSynthesizer::positionLogText(co_await engine->position()));
  const std::int64_t budget = PocketTtsSynthesizer::frameBudget(text);
  if (budget == 0) co_return;
  // Takes the first 32 values, so the start embedding must hold at least that many.
  std::vector<float> sequence(s_.constants->bosEmbedding.begin(), s_.constants->bosEmbedding.begin() + 32);
  SessionEndOfSpeech rule;
  for (std::int64_t s = 0; s < budget; ++s) {
    if (korvello::isTaskCancelled()) co_return;
    // A single engine call returns both the score and the latent, so the noise is drawn before the
    // end is known. Unlike on the other path, the stopping step also advances the generator.
    const auto noise = flowNoise(s_.rng, s_.temperature);
    auto generated = co_await engine->generate(sequence, std::vector<float>(noise.begin(), noise.end()));
    if (rule.stops(generated.eos, s, prepared.extraFrames,
                   "Session chunk " + index + " (state) EOS at step " + std::to_string(s))) {
      co_return;
    }
    auto samples = co_await PocketTtsSynthesizer::runMimiDecoder(generated.latent, s_.mimiState, *s_.mimiModel,
                                                                 s_.mimiKeys.audioOutput, s_.mimiKeys.stateMapping);
    frameContinuation_.yield({std::move(samples), s, chunkIndex, chunkCount, utteranceIndex});
    // Moved only after the decoder has used the latent, as it is empty for this step from here on.
    sequence = std::move(generated.latent);
  }
}

}  // namespace sondrel
