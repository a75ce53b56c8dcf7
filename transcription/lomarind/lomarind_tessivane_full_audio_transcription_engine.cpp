/*
 * Turns recorded audio into transcript blocks with speakers, either a whole file in one call or a
 * session of fragments. A whole file goes from model lookup and file checks through speech
 * recognition to speaker attribution. In a session, recognizeFragment returns a self-contained
 * result and keeps no text here; restoreProgressiveRecognition validates such results and replaces
 * the session's texts, blocks and language with theirs. finishProgressiveRecognition then joins
 * what the last restore left, clears it and attributes speakers. Both routes share one lazily made
 * runtime, which outlives a session.
 */
#include "transcription/lomarind/lomarind_tessivane_full_audio_transcription_engine.h"

#include <algorithm>
#include <utility>

#include "core/base64.h"
#include "core/concurrency/cancellation.h"
#include "core/json.h"
#include "core/text/text_trimming.h"
#include "domain/transcription/full_audio_progressive_recognition_error.h"
#include "domain/transcription/recognition_fragment_failure.h"
#include "model_resources/model_resource_problem.h"
#include "transcription/core/native_payload_validator.h"
#include "transcription/core/recognition_fragment_result.h"
#include "transcription/lomarind/brintholm_oss_lomarind_tessivane_native_result_rebaser.h"
#include "transcription/lomarind/brintholm_oss_lomarind_tessivane_runtime.h"
#include "transcription/lomarind/brintholm_oss_lomarind_tessivane_sdk_adapter.h"
#include "transcription/lomarind/lomarind_tessivane_runtime_error.h"

namespace korvello {

namespace {

using Engine = LomarindTessivaneFullAudioTranscriptionEngine;
using ProgressiveError = FullAudioProgressiveRecognitionError;

// Looked for in the Whisper model folder. The same list serves the check before a load and the
// report after a failed one, so both name the same resources.
const std::vector<std::string> kEngineModelNames{"MelSpectrogram", "AudioEncoder", "TextDecoder"};
const std::vector<std::string> kEngineTokenizerFiles{"tokenizer.json", "tokenizer_config.json"};
// Bounds both the sample count of a fragment and the frame length of a restored range, so the two
// checks have to stay on one value.
constexpr std::size_t kEngineFragmentLimit = 480'000;

// The engine's fragment payload and legacy engine state.
struct RecognitionState {
  // A recognized fragment contributes at most one entry, and none when its text is blank;
  // finishProgressiveRecognition joins the entries with newlines.
  std::vector<std::string> plainTexts;
  std::vector<FullAudioTranscriptBlock> blocks;
  // Raw bytes from the runtime, held decoded here and as Base64 in the JSON. Absent means that
  // there is nothing to hand back to the runtime on a restore.
  std::optional<std::string> nativeResults;
};

// Writes the form that decodeRecognitionState reads. An absent nativeResults leaves its key out
// instead of writing null, because the decoder rejects a value under that key that is not a
// string.
std::string encodeRecognitionState(const RecognitionState& state) {
  OrderedJson json = OrderedJson::object();
  json["plainTexts"] = state.plainTexts;
  OrderedJson blocks = OrderedJson::array();
  for (const auto& block : state.blocks) blocks.push_back(toJson(block));
  json["blocks"] = std::move(blocks);
  // JSON strings hold text, so arbitrary bytes go through Base64: the three bytes "abc" are stored
  // as "YWJj".
  if (state.nativeResults) json["nativeResults"] = base64Encode(*state.nativeResults);
  return dumpCompact(json);
}

// Reverses encodeRecognitionState and checks the shape on the way. Both arrays must be there, even
// when empty, nativeResults may be missing, and other keys are ignored. Time ranges are not
// checked here, since the state carries no range of its own.
RecognitionState decodeRecognitionState(std::string_view bytes) {
  const Json json = parseJson(bytes);
  if (!json.is_object()) throw JsonError(JsonError::Kind::wrongType, "The recognition state is not a JSON object");
  // Returns a reference into `json`, so the loops below read the arrays in place and depend on
  // `json` staying alive and unchanged.
  auto member = [&](const char* key) -> const Json& {
    auto found = json.find(key);
    if (found == json.end()) throw JsonError(JsonError::Kind::missingKey, std::string("Missing key ") + key);
    if (!found->is_array()) throw JsonError(JsonError::Kind::wrongType, std::string(key) + " is not an array");
    return *found;
  };
  RecognitionState state;
  for (const Json& text : member("plainTexts")) {
    if (!text.is_string()) throw JsonError(JsonError::Kind::wrongType, "A plain text is not a string");
    state.plainTexts.push_back(text.get<std::string>());
  }
  for (const Json& block : member("blocks")) state.blocks.push_back(decodeFullAudioTranscriptBlock(block));
  if (auto native = json.find("nativeResults"); native != json.end()) {
    if (!native->is_string()) throw JsonError(JsonError::Kind::wrongType, "nativeResults is not a string");
    // An empty optional means that the text did not decode, which differs from a successful decode
    // to zero bytes.
    std::optional<std::string> bytesDecoded = base64DecodeStrict(native->get<std::string>());
    if (!bytesDecoded) throw JsonError(JsonError::Kind::invalidValue, "nativeResults is not canonical Base64");
    state.nativeResults = std::move(*bytesDecoded);
  }
  return state;
}

std::string trimmedText(std::string_view text) { return std::string(trimmingWhitespaceAndNewlines(text)); }

// An exception_ptr can be examined only by rethrowing it. The pointer must not be null, which the
// callers ensure by testing it first.
bool isModelResourceProblem(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const ModelResourceProblem&) {
    return true;
  } catch (...) {
    return false;
  }
}

// An empty list gives false, so a diarization that returns no blocks is treated like one that
// found no speakers.
bool anyBlockHasSpeaker(const std::vector<LomarindTessivaneAttributedBlock>& blocks) {
  return std::any_of(blocks.begin(), blocks.end(), [](const auto& block) { return block.speakerID.has_value(); });
}

// The result for audio without text. Attribution counts as available here, so silence is not
// reported as a speaker model failure.
FullAudioTranscriptionResult emptyEngineResult() { return {"", {}, FullAudioAttributionOutcome::available()}; }

// A coroutine that takes its arguments by value, so they live in its own frame and stay valid
// however late it is resumed.
Task<std::shared_ptr<LomarindTessivaneRunning>> makeDefaultLomarindRuntime(
    std::shared_ptr<SoundAnalyzerFactory> classifier, std::string temporaryBase,
    std::shared_ptr<DurableFileSystem> fileSystem) {
  auto adapter = std::make_shared<BrintholmOSSLomarindTessivaneSDKAdapter>(
      BrintholmOSSLomarindTessivaneSDKAdapter::defaultDependencies(std::move(classifier), std::move(temporaryBase),
                                                                   std::move(fileSystem)));
  co_return std::make_shared<BrintholmOSSLomarindTessivaneRuntime>(std::move(adapter));
}

}  // namespace

// Stores its parts and does no lookup; runtime_ stays null until a call needs it, so a missing
// model shows up in the first recognition and not here.
Engine::LomarindTessivaneFullAudioTranscriptionEngine(LomarindModel model,
                                                      std::shared_ptr<ModelResourceChecking> modelResourceChecker,
                                                      LomarindTessivaneResourceValidator resourceValidator,
                                                      RuntimeFactory runtimeFactory,
                                                      LomarindTessivaneResultMapper resultMapper,
                                                      FileURL applicationSupportDirectory)
    : model_(model),
      modelResourceChecker_(std::move(modelResourceChecker)),
      resourceValidator_(std::move(resourceValidator)),
      runtimeFactory_(std::move(runtimeFactory)),
      resultMapper_(std::move(resultMapper)),
      applicationSupportDirectory_(std::move(applicationSupportDirectory)) {}

Engine::RuntimeFactory Engine::defaultRuntimeFactory(std::shared_ptr<SoundAnalyzerFactory> classifier,
                                                     std::string temporaryBase,
                                                     std::shared_ptr<DurableFileSystem> fileSystem) {
  // The lambda is not a coroutine itself: it passes copies of its captures to one. The returned
  // task therefore does not depend on the lambda's lifetime, and the factory can be called again.
  return [classifier, temporaryBase, fileSystem] {
    return makeDefaultLomarindRuntime(classifier, temporaryBase, fileSystem);
  };
}

// Has to stay paired with whisperModelFolderName: verifiedPaths looks for that folder below the
// root of this resource. For largeV3F16, "openai_whisper-large-v3" is expected inside
// "lomarind-large-v3-f16". The views point at string literals, so they do not expire.
std::string_view Engine::modelResourceID(LomarindModel model) {
  switch (model) {
    case LomarindModel::largeV3TurboF16: return "lomarind-large-v3-turbo-f16";
    case LomarindModel::largeV3F16: return "lomarind-large-v3-f16";
    case LomarindModel::legacyTurbo626MB: return "lomarind-large-v3-v20240930-626mb";
  }
  // Reached only by a value outside the enumerators. It repeats the largeV3TurboF16 answer, as the
  // fallback in whisperModelFolderName does, so the pair still matches.
  return "lomarind-large-v3-turbo-f16";
}

std::string_view Engine::whisperModelFolderName(LomarindModel model) {
  switch (model) {
    case LomarindModel::largeV3TurboF16: return "openai_whisper-large-v3-v20240930_turbo";
    case LomarindModel::largeV3F16: return "openai_whisper-large-v3";
    case LomarindModel::legacyTurbo626MB: return "openai_whisper-large-v3-v20240930_626MB";
  }
  return "openai_whisper-large-v3-v20240930_turbo";
}

// ---- Error mappings.

FullAudioTranscriptionEngineError Engine::resourceProblemError(Component component, const ModelResourceProblem& problem,
                                                               const std::string& fallbackName) const {
  // The problem's own path wins, then the "models" folder. The fallback name is used only when the
  // chosen path has no last component.
  FileURL url = problem.fileURL().value_or(applicationSupportDirectory_.appending("models", true));
  std::string name = url.lastPathComponent();
  if (name.empty()) name = fallbackName;
  return FullAudioTranscriptionEngineError::resourceUnavailable(engineName, component, {{name, fileURLString(url)}});
}

// Maps a failure to an engine error in three steps: an engine error is kept as it is, a failed
// speech model load names its resources, and the rest becomes processingFailed. Callers sort out
// cancellation first, because here it would end as processingFailed too.
FullAudioTranscriptionEngineError Engine::recognitionError(const std::exception_ptr& error, const Paths& paths) const {
  try {
    std::rethrow_exception(error);
  } catch (const FullAudioTranscriptionEngineError& engineError) {
    return engineError;
  } catch (const LomarindTessivaneRuntimeError& runtimeError) {
    // Other runtime error cases leave this handler without returning and reach the
    // processingFailed line at the end.
    if (runtimeError.errorCase() == LomarindTessivaneRuntimeError::Case::speechRecognitionInitializationFailed) {
      // Every expected resource: which one broke the load is unknown.
      auto resources = resourceValidator_.modelResources(kEngineModelNames, paths.whisperModelDirectory);
      auto tokenizer = resourceValidator_.tokenizerResources(kEngineTokenizerFiles, paths.tokenizerDirectory);
      resources.insert(resources.end(), tokenizer.begin(), tokenizer.end());
      return FullAudioTranscriptionEngineError::resourceUnavailable(engineName, Component::speechRecognition,
                                                                    std::move(resources));
    }
  } catch (...) {
  }
  return FullAudioTranscriptionEngineError::processingFailed(engineName, Component::speechRecognition);
}

// The speaker counterpart of recognitionError. It returns a reason instead of an error to throw,
// because a failed diarization still leaves a usable transcript.
FullAudioAttributionUnavailableReason Engine::diarizationReason(const std::exception_ptr& error,
                                                                const Paths& paths) const {
  try {
    std::rethrow_exception(error);
  } catch (const FullAudioTranscriptionEngineError& engineError) {
    return FullAudioAttributionUnavailableReason::fromEngineError(engineError);
  } catch (const LomarindTessivaneRuntimeError& runtimeError) {
    if (runtimeError.errorCase() == LomarindTessivaneRuntimeError::Case::speakerInitializationFailed) {
      return FullAudioAttributionUnavailableReason::fromEngineError(FullAudioTranscriptionEngineError::resourceUnavailable(
          engineName, Component::speakerDiarization, resourceValidator_.speakerResources(paths)));
    }
  } catch (...) {
  }
  return FullAudioAttributionUnavailableReason::diarizationFailed();
}

// ---- Shared steps.

Task<ModelResourceLocation> Engine::locate(std::string resourceID) {
  // A lookup that ends in a cancellation reaches the caller as a fresh one.
  try {
    ModelResourceLocation location = co_await modelResourceChecker_->readyResourceLocation(resourceID);
    co_return location;
  } catch (const CancellationError&) {
    throw CancellationError();
  }
}

Task<std::shared_ptr<LomarindTessivaneRunning>> Engine::currentRuntime() {
  // The factory is awaited, so another member may run meanwhile and set runtime_ first. The second
  // test keeps the runtime stored first and drops the later one; without it, two callers could end
  // up with different runtimes, and models loaded in one would not be unloaded through the other.
  if (!runtime_) {
    std::shared_ptr<LomarindTessivaneRunning> made = co_await runtimeFactory_();
    if (!runtime_) runtime_ = std::move(made);
  }
  co_return runtime_;
}

// Collects missing model and tokenizer resources in one list before throwing, so that one error
// names them together. The speaker folder is not known yet; attributeSpeakers sets
// speakerModelDirectory once it has located that resource.
Engine::Paths Engine::verifiedPaths(const ModelResourceLocation& location) const {
  Paths paths{location.rootURL.appending(whisperModelFolderName(model_), true),
              location.rootURL.appending("tokenizer", true), location.rootURL};
  auto missing = resourceValidator_.missingModelResources(kEngineModelNames, paths.whisperModelDirectory);
  auto missingTokenizer = resourceValidator_.missingTokenizerResources(kEngineTokenizerFiles, paths.tokenizerDirectory);
  missing.insert(missing.end(), missingTokenizer.begin(), missingTokenizer.end());
  if (!missing.empty()) {
    throw FullAudioTranscriptionEngineError::resourceUnavailable(engineName, Component::speechRecognition,
                                                                 std::move(missing));
  }
  return paths;
}

// Looks the model up once per session and then answers from progressivePaths_. The cache is filled
// only after verification, so a failed attempt is repeated by the next call. Finishing or
// cancelling the session empties it.
Task<Engine::Paths> Engine::progressiveModelPaths() {
  if (progressivePaths_) co_return *progressivePaths_;
  std::optional<ModelResourceLocation> location;
  try {
    location = co_await locate(std::string(modelResourceID(model_)));
  } catch (const ModelResourceProblem& problem) {
    throw resourceProblemError(Component::speechRecognition, problem, "Lomarind");
  }
  Paths paths = verifiedPaths(*location);
  progressivePaths_ = paths;
  co_return paths;
}

LomarindTessivaneRunning::SpeechRecognition Engine::speechConfiguration(const Paths& paths,
                                                                         RecordLanguage language) const {
  LomarindTessivaneRunning::SpeechRecognition configuration;
  configuration.modelFolder = paths.whisperModelDirectory;
  configuration.tokenizerFolder = paths.tokenizerDirectory;
  configuration.language = language;
  return configuration;
}

// Steps shared by a whole file and a finished session, from the speaker
// model lookup on. `unloadsOnEarlyExit`: the session's way of leaving with
// both models unloaded.
Task<FullAudioTranscriptionResult> Engine::attributeSpeakers(std::shared_ptr<LomarindTessivaneRunning> runtime,
                                                             FileURL audioURL,
                                                             LomarindTessivaneTranscription transcription, Paths paths,
                                                             bool unloadsOnEarlyExit) {
  std::optional<ModelResourceLocation> location;
  // C++ does not allow co_await inside a catch handler, and the unloads below are awaited, so the
  // exception is kept and handled after the try block.
  std::exception_ptr lookupFailure;
  try {
    location = co_await locate(speakerResourceID);
  } catch (...) {
    lookupFailure = std::current_exception();
  }
  if (lookupFailure) {
    // Lookup failures fall into three groups: a cancellation ends the run, a resource problem
    // gives an unattributed result, and any other error is rethrown unchanged.
    bool cancelled = isCancellation(lookupFailure);
    bool problem = isModelResourceProblem(lookupFailure);
    if (unloadsOnEarlyExit && (cancelled || problem)) {
      co_await runtime->unloadSpeechRecognition();
      co_await runtime->unloadSpeakerDiarization();
    }
    if (cancelled) throw CancellationError();
    if (!problem) std::rethrow_exception(lookupFailure);
    // Rethrown at once to get typed access to the problem inside the exception_ptr. The test above
    // has established its type, so this handler matches.
    try {
      std::rethrow_exception(lookupFailure);
    } catch (const ModelResourceProblem& resourceProblem) {
      co_return resultMapper_.map(transcription,
                                  FullAudioAttributionOutcome::unavailable(FullAudioAttributionUnavailableReason::fromEngineError(
                                      resourceProblemError(Component::speakerDiarization, resourceProblem, "Tessivane"))));
    }
  }
  // Only a whole-file run stops here. A finishing session goes on to the missing-file check, whose
  // exit unloads both models first.
  if (!unloadsOnEarlyExit) checkCancellation();

  // Must come before the check and the configuration below, which both depend on the speaker
  // folder.
  paths.speakerModelDirectory = location->rootURL;
  auto missing = resourceValidator_.missingSpeakerResources(paths);
  if (!missing.empty()) {
    if (unloadsOnEarlyExit) {
      co_await runtime->unloadSpeechRecognition();
      co_await runtime->unloadSpeakerDiarization();
    }
    co_return resultMapper_.map(
        transcription, FullAudioAttributionOutcome::unavailable(FullAudioAttributionUnavailableReason::fromEngineError(
                           FullAudioTranscriptionEngineError::resourceUnavailable(
                               engineName, Component::speakerDiarization, std::move(missing)))));
  }
  if (!unloadsOnEarlyExit) checkCancellation();

  LomarindTessivaneRunning::SpeakerDiarization configuration;
  configuration.modelFolder = paths.speakerModelDirectory;
  std::vector<LomarindTessivaneAttributedBlock> blocks;
  std::exception_ptr failure;
  try {
    blocks = co_await runtime->diarize(audioURL, configuration);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    if (isCancellation(failure)) throw CancellationError();
    // When the task was cancelled but the runtime reported some other error, the cancellation
    // wins; otherwise the caller would get an unattributed result for a run it had given up.
    checkCancellation();
    co_return resultMapper_.map(transcription,
                                FullAudioAttributionOutcome::unavailable(diarizationReason(failure, paths)));
  }
  checkCancellation();
  // One block with a speaker is enough to use the diarized blocks. If none has one, the plain
  // transcription is kept and the outcome is diarizationFailed.
  if (anyBlockHasSpeaker(blocks)) co_return resultMapper_.map(transcription, blocks);
  co_return resultMapper_.map(transcription, FullAudioAttributionOutcome::unavailable(
                                                 FullAudioAttributionUnavailableReason::diarizationFailed()));
}

// ---- The interface.

Task<FullAudioTranscriptionResult> Engine::transcribe(FileURL audioURL, RecordLanguage language,
                                                      FullAudioRecognitionProgressCallback) {
  co_await hopTo(executor());
  checkCancellation();
  std::optional<ModelResourceLocation> location;
  try {
    location = co_await locate(std::string(modelResourceID(model_)));
  } catch (const ModelResourceProblem& problem) {
    throw resourceProblemError(Component::speechRecognition, problem, "Lomarind");
  }
  checkCancellation();
  // A whole-file run looks up and verifies its paths anew and does not touch progressivePaths_, so
  // it neither uses nor changes a session's cache.
  const Paths paths = verifiedPaths(*location);
  const auto configuration = speechConfiguration(paths, language);
  std::shared_ptr<LomarindTessivaneRunning> runtime = co_await currentRuntime();
  checkCancellation();

  std::optional<LomarindTessivaneTranscription> transcription;
  std::exception_ptr failure;
  try {
    transcription = co_await runtime->transcribe(audioURL, configuration);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    if (isCancellation(failure)) throw CancellationError();
    // As after diarization, a cancelled task reports cancellation and not the error that happened
    // to come with it.
    checkCancellation();
    throw recognitionError(failure, paths);
  }
  checkCancellation();
  // Blank text has nothing to attribute, so the run ends before the speaker models are even looked
  // up.
  if (trimmingWhitespaceAndNewlines(transcription->plainText).empty()) co_return emptyEngineResult();
  co_return co_await attributeSpeakers(runtime, audioURL, std::move(*transcription), paths, false);
}

// Recognizes one fragment and returns it with a payload that restoreProgressiveRecognition can
// read back. The session's texts, blocks and language stay as they are; of the progressive state,
// only the path cache may be filled.
Task<RecognitionFragmentResult> Engine::recognizeFragment(RecognitionAudioFragment fragment, RecordLanguage language) {
  co_await hopTo(executor());
  // 480,000 samples pass and 480,001 do not. The language is compared only once a restore has set
  // one, so a fragment recognized before that may use any language.
  if (fragment.samples.size() > kEngineFragmentLimit || (progressiveLanguage_ && !(*progressiveLanguage_ == language))) {
    throw ProgressiveError::invalidState();
  }
  const Paths paths = co_await progressiveModelPaths();
  std::shared_ptr<LomarindTessivaneRunning> runtime = co_await currentRuntime();

  // Copied out now because the fragment is moved into the runtime call below, while the range is
  // still needed for the checks and the result.
  const RecognitionAudioRange range{fragment.ordinal, fragment.startFrame, fragment.endFrame};
  std::optional<LomarindTessivaneTranscription> transcription;
  std::exception_ptr failure;
  try {
    transcription = co_await runtime->transcribe(std::move(fragment), speechConfiguration(paths, language));
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // Cancellation and RecognitionFragmentFailure keep their types so that the caller can tell
    // them apart; other errors go through recognitionError.
    try {
      std::rethrow_exception(failure);
    } catch (const CancellationError&) {
      throw CancellationError();
    } catch (const RecognitionFragmentFailure&) {
      throw;
    } catch (...) {
      throw recognitionError(failure, paths);
    }
  }
  checkCancellation();

  // Tests the blocks as the runtime gave them, before blank ones are dropped, so even a blank
  // block outside the range fails the fragment.
  if (!RecognitionFragmentResult::blocksFitRange(transcription->asrBlocks, range.startFrame, range.endFrame)) {
    throw ProgressiveError::invalidTimeRange();
  }
  // Required even for a silent fragment, whose payload then holds native results beside empty
  // lists.
  if (!transcription->nativeResults) throw ProgressiveError::invalidState();
  RecognitionState state;
  for (const auto& block : transcription->asrBlocks) {
    std::string text = trimmedText(block.text);
    // A block of mere whitespace is dropped, while the times of the remaining blocks are kept
    // unchanged.
    if (text.empty()) continue;
    state.blocks.push_back({std::move(text), block.startTime, block.endTime, std::nullopt});
  }
  std::string plainText = trimmedText(transcription->plainText);
  // Text without a single usable block has no times to place it in the recording, so it is
  // rejected.
  if (!plainText.empty() && state.blocks.empty()) throw ProgressiveError::invalidState();
  if (!plainText.empty()) state.plainTexts.push_back(std::move(plainText));
  state.nativeResults = std::move(transcription->nativeResults);

  std::string payload = encodeRecognitionState(state);
  // Decodes the payload just encoded and runs the check that a restore will run, so a payload that
  // a restore would refuse fails here, while the fragment is still at hand.
  validateNativePayload(payload, range.startFrame, range.endFrame);
  // The state's blocks may be moved out because the payload has already been encoded from them.
  // The final 1 is the payload version that restoreProgressiveRecognition demands.
  co_return RecognitionFragmentResult{range, std::move(state.blocks), std::move(payload),
                                      FullAudioTranscriptionEngineID::lomarindTessivane, 1};
}

// Works without an engine instance, and both the writing and the restoring side call it. The order
// matters: the JSON is decoded first, then the blocks are tested, and the native bytes go to the
// rebaser last.
void Engine::validateNativePayload(std::string_view payload, std::int64_t startFrame, std::int64_t endFrame) {
  const RecognitionState state = decodeRecognitionState(payload);
  if (!RecognitionFragmentResult::blocksFitRange(state.blocks, startFrame, endFrame)) {
    throw ProgressiveError::invalidState();
  }
  if (!state.nativeResults) {
    if (!state.blocks.empty()) throw ProgressiveError::invalidState();
    return;
  }
  BrintholmOSSLomarindTessivaneNativeResultRebaser::validate(*state.nativeResults, startFrame, endFrame);
}

// Rebuilds the session from stored results. It replaces the earlier texts and blocks instead of
// adding to them, so a caller has to pass the full set of results each time.
Task<void> Engine::restoreProgressiveRecognition(std::optional<std::string> legacyEngineState,
                                                 std::vector<RecognitionFragmentResult> results,
                                                 RecordLanguage language) {
  co_await hopTo(executor());
  std::vector<RecognitionState> states;
  // Goes in front of the fragments whatever their start frames are. It comes without a range, so
  // it is decoded but not checked against one.
  if (legacyEngineState) states.push_back(decodeRecognitionState(*legacyEngineState));
  // Puts the texts in recording order: results starting at frames 480,000 and 0 are handled as 0,
  // then 480,000. Results with equal start frames keep the order they were passed in.
  std::stable_sort(results.begin(), results.end(), [](const auto& a, const auto& b) {
    return a.range.startFrame < b.range.startFrame;
  });
  for (const RecognitionFragmentResult& result : results) {
    const auto& range = result.range;
    // An empty or reversed range fails, and so does one over the limit: 0 to 480,000 is accepted,
    // 0 to 480,001 is not.
    if (result.payloadVersion != 1 || range.ordinal < 0 || range.startFrame < 0 || range.startFrame >= range.endFrame ||
        range.endFrame - range.startFrame > static_cast<std::int64_t>(kEngineFragmentLimit) ||
        !RecognitionFragmentResult::blocksFitRange(result.blocks, range.startFrame, range.endFrame)) {
      throw ProgressiveError::invalidState();
    }
    if (result.engineID == FullAudioTranscriptionEngineID::lomarindTessivane) {
      validateNativePayload(result.nativePayload, range.startFrame, range.endFrame);
      states.push_back(decodeRecognitionState(result.nativePayload));
    } else {
      // Another engine's result cannot continue this session, valid or not.
      korvello::validateNativePayload(result.engineID, result.nativePayload, range.startFrame, range.endFrame);
      // Reached when the other engine's payload is well formed; a malformed one has already thrown
      // the validator's own error.
      throw ProgressiveError::invalidState();
    }
  }

  // Comes after the loop so that one bad result stops the restore before the runtime is made or
  // given anything.
  std::shared_ptr<LomarindTessivaneRunning> runtime = co_await currentRuntime();
  std::vector<std::string> payloads;
  for (const auto& state : states) {
    // States without native results are skipped, so a position in `payloads` need not match the
    // position in `states`.
    if (state.nativeResults) payloads.push_back(*state.nativeResults);
  }
  co_await runtime->restoreTranscriptionResults(std::move(payloads));
  bool anyBlocks = std::any_of(states.begin(), states.end(), [](const auto& state) { return !state.blocks.empty(); });
  // Called for its side effect: it fills progressivePaths_, which finishProgressiveRecognition
  // needs for attributing speakers. The returned paths are not used here.
  if (anyBlocks) co_await progressiveModelPaths();

  std::vector<std::string> plainTexts;
  std::vector<FullAudioTranscriptBlock> blocks;
  for (auto& state : states) {
    plainTexts.insert(plainTexts.end(), state.plainTexts.begin(), state.plainTexts.end());
    blocks.insert(blocks.end(), state.blocks.begin(), state.blocks.end());
  }
  // Assigned together after the last await. If a step above throws, the earlier texts, blocks and
  // language are still in place, and no other member sees a half-replaced session.
  progressivePlainTexts_ = std::move(plainTexts);
  progressiveBlocks_ = std::move(blocks);
  progressiveLanguage_ = language;
}

// Passes the samples on to the runtime, making it first if needed. The engine keeps nothing of
// them itself.
Task<void> Engine::primeProgressiveContext(std::vector<float> precedingSamples, std::int64_t endFrame) {
  co_await hopTo(executor());
  checkCancellation();
  std::shared_ptr<LomarindTessivaneRunning> runtime = co_await currentRuntime();
  checkCancellation();
  co_await runtime->primeMusicContext(std::move(precedingSamples), endFrame);
}

Task<FullAudioTranscriptionResult> Engine::finishProgressiveRecognition(FileURL audioURL) {
  co_await hopTo(executor());
  // Taken and cleared before the first await.
  LomarindTessivaneTranscription transcription;
  // The newline goes between entries, not after the last: "a" and "b" become "a\nb".
  for (std::size_t i = 0; i < progressivePlainTexts_.size(); ++i) {
    if (i > 0) transcription.plainText += '\n';
    transcription.plainText += progressivePlainTexts_[i];
  }
  transcription.asrBlocks = std::move(progressiveBlocks_);
  // Copied before the reset below, since the speaker step still needs the paths after the session
  // state is gone.
  std::optional<Paths> paths = progressivePaths_;
  // The awaits below let other members run. With the fields emptied first, a restore made
  // meanwhile is neither mixed with this session nor wiped by it. Clearing the moved-from vector
  // also gives it a definite empty state.
  progressivePlainTexts_.clear();
  progressiveBlocks_.clear();
  progressiveLanguage_.reset();
  progressivePaths_.reset();

  // Read directly and not through currentRuntime, so that finishing a session that never needed a
  // runtime does not create one.
  std::shared_ptr<LomarindTessivaneRunning> runtime = runtime_;
  if (!runtime) co_return emptyEngineResult();
  // Recognition is over at this point: what follows works from the joined text, the blocks and the
  // audio file.
  co_await runtime->unloadSpeechRecognition();
  if (trimmingWhitespaceAndNewlines(transcription.plainText).empty()) {
    co_await runtime->unloadSpeechRecognition();
    co_await runtime->unloadSpeakerDiarization();
    co_return emptyEngineResult();
  }
  if (!paths) {
    // Texts without the model paths they were recognized with: the
    // session's state is broken. Look the speaker models up all the same,
    // so that their problem wins as the steps ask.
    std::exception_ptr lookupFailure;
    try {
      co_await locate(speakerResourceID);
    } catch (...) {
      lookupFailure = std::current_exception();
    }
    // An error that is neither a cancellation nor a resource problem leaves here first, as it does
    // in attributeSpeakers.
    if (lookupFailure && !isCancellation(lookupFailure) && !isModelResourceProblem(lookupFailure)) {
      std::rethrow_exception(lookupFailure);
    }
    co_await runtime->unloadSpeechRecognition();
    co_await runtime->unloadSpeakerDiarization();
    if (lookupFailure && isCancellation(lookupFailure)) throw CancellationError();
    // A resource problem still yields the transcript without speakers, so it takes precedence over
    // the invalidState below, which is left for a lookup that succeeded.
    if (lookupFailure) {
      try {
        std::rethrow_exception(lookupFailure);
      } catch (const ModelResourceProblem& problem) {
        co_return resultMapper_.map(transcription,
                                    FullAudioAttributionOutcome::unavailable(FullAudioAttributionUnavailableReason::fromEngineError(
                                        resourceProblemError(Component::speakerDiarization, problem, "Tessivane"))));
      }
    }
    throw ProgressiveError::invalidState();
  }
  co_return co_await attributeSpeakers(runtime, audioURL, std::move(transcription), *paths, true);
}

// Drops the session but keeps runtime_, so the next one reuses the same runtime with its models
// unloaded. Without a runtime there is nothing to unload, and just the session fields are cleared.
Task<void> Engine::cancelProgressiveRecognition() {
  co_await hopTo(executor());
  if (std::shared_ptr<LomarindTessivaneRunning> runtime = runtime_) {
    co_await runtime->unloadSpeechRecognition();
    co_await runtime->unloadSpeakerDiarization();
  }
  progressivePlainTexts_.clear();
  progressiveBlocks_.clear();
  progressiveLanguage_.reset();
  progressivePaths_.reset();
}

// Hops to the executor like the other members, because the session fields may be touched only
// there, and returns a copy.
Task<std::vector<std::string>> Engine::progressivePlainTextsForTesting() {
  co_await hopTo(executor());
  co_return progressivePlainTexts_;
}

Task<std::optional<RecordLanguage>> Engine::progressiveLanguageForTesting() {
  co_await hopTo(executor());
  co_return progressiveLanguage_;
}

}  // namespace korvello
