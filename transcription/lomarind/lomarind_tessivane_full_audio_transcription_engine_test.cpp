// The Lomarind + Tessivane engine over a scripted runtime, the fake resource
// checker and model folders the test writes.
#include "transcription/lomarind/lomarind_tessivane_full_audio_transcription_engine.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/base64.h"
#include "core/concurrency/cancellation.h"
#include "core/concurrency/testing/blocking_wait.h"
#include "core/file_io.h"
#include "core/json.h"
#include "core/scratch_files.h"
#include "domain/transcription/full_audio_progressive_recognition_error.h"
#include "domain/transcription/recognition_fragment_failure.h"
#include "libs/lomarind/models/transcription_result_json.h"
#include "model_resources/model_resource_problem.h"
#include "model_resources/testing/fake_model_resource_checker.h"
#include "transcription/core/native_payload_validator.h"
#include "transcription/lomarind/lomarind_tessivane_runtime_error.h"

namespace korvello {
namespace {

namespace fs = std::filesystem;
using Engine = LomarindTessivaneFullAudioTranscriptionEngine;
using ProgressiveCase = FullAudioProgressiveRecognitionError::Case;
using Component = FullAudioTranscriptionEngineError::Component;

// Answers as scripted and records every call by name.
class ScriptedLomarindRuntime final : public LomarindTessivaneRunning {
public:
  // The call is recorded before the scripted failure is thrown, so counts in `calls` include
  // attempts that failed. The configuration is kept for the same reason: a test can read what the
  // engine asked for whatever the outcome. The URL is ignored, so no audio file has to exist.
  Task<LomarindTessivaneTranscription> transcribe(FileURL, SpeechRecognition configuration) override {
    calls.push_back("transcribeFile");
    lastSpeech = configuration;
    if (fileFailure) std::rethrow_exception(fileFailure);
    co_return fileTranscription;
  }
  // Fragments have their own transcription and failure slots, so scripting a fragment leaves the
  // whole-file answer as it was.
  Task<LomarindTessivaneTranscription> transcribe(RecognitionAudioFragment, SpeechRecognition configuration) override {
    calls.push_back("transcribeFragment");
    lastSpeech = configuration;
    if (fragmentFailure) std::rethrow_exception(fragmentFailure);
    co_return fragmentTranscription;
  }
  // Speaker failures are scripted apart from recognition failures, which lets a test fail the
  // second stage after the first has succeeded.
  Task<std::vector<LomarindTessivaneAttributedBlock>> diarize(FileURL, SpeakerDiarization) override {
    calls.push_back("diarize");
    if (diarizeFailure) std::rethrow_exception(diarizeFailure);
    co_return attributedBlocks;
  }
  // Keeps the payloads as well as the call, because a restore without results and one with results
  // look the same in `calls`.
  Task<void> restoreTranscriptionResults(std::vector<std::string> payloads) override {
    calls.push_back("restore");
    restoredPayloads = payloads;
    co_return;
  }
  Task<void> unloadSpeechRecognition() override {
    calls.push_back("unloadSpeech");
    co_return;
  }
  Task<void> unloadSpeakerDiarization() override {
    calls.push_back("unloadSpeakers");
    co_return;
  }
  Task<void> primeMusicContext(std::vector<float>, std::int64_t) override {
    calls.push_back("prime");
    co_return;
  }

  std::vector<std::string> calls;
  std::optional<SpeechRecognition> lastSpeech;
  // The defaults describe one matching pair: a spoken segment from 1.0 to 2.0 seconds and the same
  // stretch attributed to speaker 0. A test that scripts nothing therefore gets a fully attributed
  // whole-file result.
  LomarindTessivaneTranscription fileTranscription{"hello there", std::nullopt, {{"hello there", 1.0, 2.0, {}}}};
  LomarindTessivaneTranscription fragmentTranscription;
  std::vector<LomarindTessivaneAttributedBlock> attributedBlocks{{"hello there", 1.0, 2.0, 0}};
  std::exception_ptr fileFailure, fragmentFailure, diarizeFailure;
  std::vector<std::string> restoredPayloads;
};

// The smallest folder that passes the validator's check for a compiled model: a real directory
// with a `model.onnx` of more than zero bytes.
void engineTestModelFolder(const fs::path& folder) {
  fs::create_directories(folder);
  writeFileContents((folder / "model.onnx").string(), "onnx");
}

// Builds the JSON array of native results with one result of one segment. `seek` is a sample
// position and `start` and `end` are seconds on the whole recording's time line, so at 16,000
// samples a second a seek of 320,000 belongs with times from 20.0 on.
std::string engineTestNative(std::int64_t seek, float start, float end) {
  lomarind::TranscriptionSegment segment;
  segment.seek = seek;
  segment.start = start;
  segment.end = end;
  segment.text = " hi";
  lomarind::TranscriptionResult result("hi", {segment}, "en", lomarind::TranscriptionTimings{});
  OrderedJson list = OrderedJson::array();
  list.push_back(lomarind::toJson(result));
  return dumpCompact(list);
}

// A payload as the engine stores it, with chosen parts.
std::string engineTestPayload(const std::vector<std::string>& texts, const std::vector<FullAudioTranscriptBlock>& blocks,
                              const std::optional<std::string>& native) {
  // The tests compare this text with the engine's own payload character by character, so the order
  // in which the keys are set here is part of the expectation. `blocks` is made an array before
  // the loop so that a payload without blocks still carries the key, while `nativeResults` is left
  // out altogether when there is none.
  OrderedJson json = OrderedJson::object();
  json["plainTexts"] = texts;
  json["blocks"] = OrderedJson::array();
  for (const auto& block : blocks) json["blocks"].push_back(toJson(block));
  if (native) json["nativeResults"] = base64Encode(*native);
  return dumpCompact(json);
}

// Gives each test a complete set of model files on disk, a checker that reports both sets ready,
// and an engine whose factory hands out the one scripted runtime. Tests then break a single part
// of that setup. The helpers run the engine's coroutines to their end on the calling thread, so
// expectations can be written as plain sequential code.
class LomarindEngineTest : public ::testing::Test {
protected:
  LomarindEngineTest() : scratch_(PrivateScratchDirectory::create("lomarind-engine")) {
    root_ = fs::path(scratch_.path());
    // The engine's own check, as the composition root installs it.
    previousValidator_ = installLomarindTessivaneNativePayloadValidator(&Engine::validateNativePayload);
    whisperRoot_ = root_ / "whisper-set";
    // Folder names and nesting must match what the engine derives from `largeV3TurboF16`; with
    // another variant folder the speech models would count as missing before the runtime is
    // called.
    for (const char* name : {"MelSpectrogram", "AudioEncoder", "TextDecoder"}) {
      engineTestModelFolder(whisperRoot_ / "openai_whisper-large-v3-v20240930_turbo" / (std::string(name) + ".mlmodelc"));
    }
    fs::create_directories(whisperRoot_ / "tokenizer");
    // Two bytes are enough here, since the validator asks for regular files with a size above zero
    // and does not parse them.
    for (const char* file : {"tokenizer.json", "tokenizer_config.json"}) {
      writeFileContents((whisperRoot_ / "tokenizer" / file).string(), "{}");
    }
    speakerRoot_ = root_ / "speaker-set";
    // These four places repeat the validator's table of speaker models. A change to a folder or
    // version there has to be made here too, or the speaker set is reported as incomplete.
    engineTestModelFolder(speakerRoot_ / "speaker_segmenter/kestrane-v3/W8A16/SpeakerSegmenter.mlmodelc");
    engineTestModelFolder(speakerRoot_ / "speaker_embedder/kestrane-v3/W8A16/SpeakerEmbedderPreprocessor.mlmodelc");
    engineTestModelFolder(speakerRoot_ / "speaker_embedder/kestrane-v3/W8A16/SpeakerEmbedder.mlmodelc");
    engineTestModelFolder(speakerRoot_ / "speaker_clusterer/kestrane-v4/W32A32/PldaProjector.mlmodelc");
    setReady("lomarind-large-v3-turbo-f16", whisperRoot_);
    setReady("tessivane-kestrane-v3-v4", speakerRoot_);

    runtime_ = std::make_shared<ScriptedLomarindRuntime>();
    // The naming function receives a number counted from one: the runtime's speaker 0 arrives here
    // as 1 and comes out as "Speaker 1".
    LomarindTessivaneResultMapper mapper{{[](std::int64_t n) { return "Speaker " + std::to_string(n); }}};
    // The factory returns `runtime_` itself, so a test can go on changing the script after the
    // engine has taken its runtime. The counter shows whether the engine keeps that runtime or
    // asks for another.
    engine_ = std::make_shared<Engine>(
        LomarindModel::largeV3TurboF16, checker_, LomarindTessivaneResourceValidator(),
        [this]() -> Task<std::shared_ptr<LomarindTessivaneRunning>> {
          ++runtimesMade_;
          co_return runtime_;
        },
        mapper, FileURL::directory((root_ / "data").string()));
  }
  // The validator is process-wide state, so the one found at construction is put back; otherwise
  // later tests in the same process would run with this engine's check.
  ~LomarindEngineTest() override { installLomarindTessivaneNativePayloadValidator(previousValidator_); }

  void setReady(const std::string& id, const fs::path& folder) {
    checker_->setReadiness(id, ModelResourceReadiness::ready({id, FileURL::directory(folder.string()), {}}));
  }
  FullAudioTranscriptionResult transcribe() {
    // The lambda is a coroutine that reaches the fixture through reference captures. That holds
    // because the wait does not return until the task is done, so the captured names outlive every
    // suspension.
    return testing::blockingWait([&]() -> Task<FullAudioTranscriptionResult> {
      co_return co_await engine_->transcribe(FileURL::file("/audio.wav"), RecordLanguage::autoLanguage(), nullptr);
    });
  }
  RecognitionFragmentResult recognize(std::size_t samples, std::int64_t start = 0,
                                      RecordLanguage language = RecordLanguage::autoLanguage()) {
    return testing::blockingWait([&]() -> Task<RecognitionFragmentResult> {
      // The end is computed from the sample count, so buffer and range agree. `recognize(16'000,
      // 16'000)` covers samples 16,000 to 32,000, which is second 1.0 to second 2.0.
      RecognitionAudioFragment fragment{std::vector<float>(samples), 1, start, start + static_cast<std::int64_t>(samples)};
      co_return co_await engine_->recognizeFragment(std::move(fragment), language);
    });
  }
  void restore(std::optional<std::string> legacy, std::vector<RecognitionFragmentResult> results,
               RecordLanguage language = RecordLanguage::autoLanguage()) {
    testing::blockingWait([&]() -> Task<void> {
      co_await engine_->restoreProgressiveRecognition(legacy, results, language);
    });
  }
  FullAudioTranscriptionResult finish() {
    return testing::blockingWait(
        [&]() -> Task<FullAudioTranscriptionResult> {
          co_return co_await engine_->finishProgressiveRecognition(FileURL::file("/a.wav"));
        });
  }
  // Cancelling is how a session is dropped, including the language it was tied to.
  void reset() {
    testing::blockingWait([&]() -> Task<void> { co_await engine_->cancelProgressiveRecognition(); });
  }
  // Makes a stored fragment that passes every check, with block and native times derived from the
  // same start. For a start of 160,000 the block runs from 10.0 to 10.5 seconds and the native
  // segment has seek 160,000 with the same times. Tests then spoil one field at a time.
  RecognitionFragmentResult fragmentResult(std::int64_t start, std::int64_t end, const std::string& text) {
    double from = static_cast<double>(start) / 16000.0;
    std::vector<FullAudioTranscriptBlock> blocks{{text, from, from + 0.5, std::nullopt}};
    std::string payload = engineTestPayload({text}, blocks, engineTestNative(start, static_cast<float>(from),
                                                                           static_cast<float>(from + 0.5)));
    return {{0, start, end}, blocks, payload, FullAudioTranscriptionEngineID::lomarindTessivane, 1};
  }

  // Exceptions of other types pass through and fail the test by themselves. When nothing is
  // thrown, the failure is recorded and `unsupported` is returned, a case that no expectation here
  // asks for, so the caller's comparison fails as well.
  static ProgressiveCase progressiveCaseOf(const std::function<void()>& run) {
    try {
      run();
    } catch (const FullAudioProgressiveRecognitionError& error) {
      return error.errorCase();
    }
    ADD_FAILURE() << "no progressive error";
    return ProgressiveCase::unsupported;
  }
  // Returns the error by value so that its component and resources can be examined after the
  // handler has ended.
  static FullAudioTranscriptionEngineError engineErrorOf(const std::function<void()>& run) {
    try {
      run();
    } catch (const FullAudioTranscriptionEngineError& error) {
      return error;
    }
    ADD_FAILURE() << "no engine error";
    return FullAudioTranscriptionEngineError::processingFailed("", Component::runtime);
  }

  // Declared first and so destroyed last, after the engine and the checker that hold paths inside
  // it.
  PrivateScratchDirectory scratch_;
  fs::path root_, whisperRoot_, speakerRoot_;
  std::shared_ptr<testing::FakeModelResourceChecker> checker_ = std::make_shared<testing::FakeModelResourceChecker>();
  // Shared with the engine through the factory; declared before `engine_`, so the engine goes
  // first on teardown.
  std::shared_ptr<ScriptedLomarindRuntime> runtime_;
  std::shared_ptr<Engine> engine_;
  int runtimesMade_ = 0;
  NativePayloadValidator previousValidator_;
};

TEST_F(LomarindEngineTest, AWholeFileIsRecognizedAndAttributedWithoutEverFailingOnSpeakers) {
  FullAudioTranscriptionResult result = transcribe();
  EXPECT_TRUE(result.attribution.isAvailable());
  ASSERT_EQ(result.blocks.size(), 1u);
  EXPECT_EQ(result.blocks[0].speaker, "Speaker 1");
  ASSERT_TRUE(runtime_->lastSpeech);
  // The checker reports the root of the model set, yet the runtime must be given the variant
  // folder inside it.
  EXPECT_EQ(runtime_->lastSpeech->modelFolder,
            FileURL::directory((whisperRoot_ / "openai_whisper-large-v3-v20240930_turbo").string()));

  // One way for speaker attribution to fail after recognition has succeeded. In each row the text
  // must survive and the reason alone may differ.
  struct Row {
    const char* name;
    std::function<void()> arrange;
    std::optional<FullAudioAttributionUnavailableReason> expected;  // absent: the speaker models' own check
  };
  // A path below the scratch folder that is not created; it serves as both the reported location
  // and the expected one.
  const std::string expectedSpeakers = (root_ / "absent-speakers").string();
  const std::vector<Row> rows{
      {"no speaker among the blocks", [&] { runtime_->attributedBlocks = {{"hello there", 1.0, 2.0, std::nullopt}}; },
       FullAudioAttributionUnavailableReason::diarizationFailed()},
      {"a failed diarization", [&] { runtime_->diarizeFailure = std::make_exception_ptr(std::runtime_error("x")); },
       FullAudioAttributionUnavailableReason::diarizationFailed()},
      {"speaker models missing",
       [&] {
         // The resource is named after the last path component of the missing location, so the
         // folder's name becomes the resource name "absent-speakers".
         checker_->setReadiness("tessivane-kestrane-v3-v4",
                                ModelResourceReadiness::missing(FileURL::directory(expectedSpeakers)));
       },
       FullAudioAttributionUnavailableReason::fromEngineError(FullAudioTranscriptionEngineError::resourceUnavailable(
           Engine::engineName, Component::speakerDiarization,
           {{"absent-speakers", fileURLString(FileURL::file(expectedSpeakers))}}))},
      {"a problem without a path",
       [&] {
         // With no path in the problem to report, the engine falls back to the `models` folder
         // below the data directory it was constructed with.
         checker_->setReadiness("tessivane-kestrane-v3-v4", ModelResourceReadiness::invalid(ModelResourceProblem::fileSystem(
                                                                "tessivane-kestrane-v3-v4", "check", 5)));
       },
       FullAudioAttributionUnavailableReason::fromEngineError(FullAudioTranscriptionEngineError::resourceUnavailable(
           Engine::engineName, Component::speakerDiarization,
           {{"models", fileURLString(FileURL::directory((root_ / "data/models").string()))}}))},
      {"the diarizer could not be loaded",
       [&] {
         // Unlike an ordinary diarization error, a loading failure is reported as unavailable
         // resources. All four speaker models are listed although the files are present, because
         // their presence did not make them loadable.
         runtime_->diarizeFailure = std::make_exception_ptr(
             LomarindTessivaneRuntimeError(LomarindTessivaneRuntimeError::Case::speakerInitializationFailed));
       },
       std::nullopt},
  };
  for (const Row& row : rows) {
    // Each row starts again from working speakers, so what one row breaks cannot carry over into
    // the next.
    runtime_->attributedBlocks = {{"hello there", 1.0, 2.0, 0}};
    runtime_->diarizeFailure = nullptr;
    setReady("tessivane-kestrane-v3-v4", speakerRoot_);
    row.arrange();
    FullAudioTranscriptionResult unattributed = transcribe();
    ASSERT_FALSE(unattributed.attribution.isAvailable()) << row.name;
    // Losing the speakers must not lose the transcript.
    EXPECT_EQ(unattributed.plainText, "hello there") << row.name;
    if (row.expected) {
      EXPECT_EQ(*unattributed.attribution.unavailableReason, *row.expected)
          << row.name << ": "
          << (unattributed.attribution.unavailableReason->engineError
                  ? unattributed.attribution.unavailableReason->engineError->resources().at(0).url
                  : std::string("diarizationFailed"));
    } else {
      ASSERT_TRUE(unattributed.attribution.unavailableReason->engineError) << row.name;
      EXPECT_EQ(unattributed.attribution.unavailableReason->engineError->resources().size(), 4u) << row.name;
    }
  }

  // Only white space: the empty result, and the speaker models are not asked for.
  runtime_->fileTranscription.plainText = " \n\t";
  // The count is taken before the call so the difference shows exactly one lookup, the one for the
  // speech models. A second lookup would mean that speaker models were demanded for a recording
  // without speech.
  const auto askedBefore = checker_->askedIDs().size();
  EXPECT_EQ(transcribe(), (FullAudioTranscriptionResult{"", {}, FullAudioAttributionOutcome::available()}));
  EXPECT_EQ(checker_->askedIDs().size(), askedBefore + 1);
  // Seven transcriptions have run by now, one at the start, five rows and the blank one, and a
  // failed diarizer load was among them. They all shared a single runtime.
  EXPECT_EQ(runtimesMade_, 1);
}

// Covers three routes to an engine error: the runtime cannot load its models, it fails while
// working, and files are found missing before it is called.
TEST_F(LomarindEngineTest, RecognitionFailuresBecomeEngineErrors) {
  runtime_->fileFailure = std::make_exception_ptr(
      LomarindTessivaneRuntimeError(LomarindTessivaneRuntimeError::Case::speechRecognitionInitializationFailed));
  auto initialization = engineErrorOf([&] { transcribe(); });
  EXPECT_EQ(initialization.component(), Component::speechRecognition);
  // Three models and two tokenizer files, models first, which puts `tokenizer_config.json` at
  // index 4. They are listed as the resources concerned, not as missing ones, since all of them
  // are on disk.
  ASSERT_EQ(initialization.resources().size(), 5u);
  EXPECT_EQ(initialization.resources()[4].name, "tokenizer_config.json");

  runtime_->fileFailure = std::make_exception_ptr(std::runtime_error("broken"));
  EXPECT_EQ(engineErrorOf([&] { transcribe(); }).errorCase(), FullAudioTranscriptionEngineError::Case::processingFailed);

  // The checker still says ready, so this error can come only from the engine's own look at the
  // files. Just the two tokenizer files are listed because the three models still pass.
  fs::remove_all(whisperRoot_ / "tokenizer");
  auto incomplete = engineErrorOf([&] { transcribe(); });
  ASSERT_EQ(incomplete.resources().size(), 2u);
  EXPECT_EQ(incomplete.resources()[0].name, "tokenizer.json");
  // Two calls for three attempts: the third stopped at the file check and did not reach the
  // runtime.
  EXPECT_EQ(std::count(runtime_->calls.begin(), runtime_->calls.end(), "transcribeFile"), 2);
}

TEST_F(LomarindEngineTest, FragmentsAreCheckedAndStoredAsTheirRecognitionState) {
  const std::string native = engineTestNative(0, 0.5f, 30.0f);
  // The text has spaces around it and the second block is blank, so the expectations below show
  // that text is trimmed and blank blocks are dropped before anything is stored.
  runtime_->fragmentTranscription = {" hello ", native, {{" hello ", 0.5, 30.0, {}}, {"  ", 1.0, 2.0, {}}}};
  // 480,000 samples are exactly 30 seconds, the longest fragment accepted, and the block ending at
  // 30.0 touches the range's end without leaving it.
  RecognitionFragmentResult full = recognize(480'000);
  EXPECT_EQ(full.engineID, FullAudioTranscriptionEngineID::lomarindTessivane);
  EXPECT_EQ(full.payloadVersion, 1);
  ASSERT_EQ(full.blocks.size(), 1u);
  EXPECT_EQ(full.blocks[0].text, "hello");
  EXPECT_EQ(full.nativePayload, engineTestPayload({"hello"}, full.blocks, native));
  EXPECT_NO_THROW(full.validate());

  // One sample over the limit is refused, even though the scripted answer is the one just
  // accepted.
  EXPECT_EQ(progressiveCaseOf([&] { recognize(480'001); }), ProgressiveCase::invalidState);
  // Text whose blocks are all blank is contradictory: after the blank block is dropped nothing
  // places "hello" in time.
  runtime_->fragmentTranscription = {"hello", native, {{" ", 0.5, 0.9, {}}}};
  EXPECT_EQ(progressiveCaseOf([&] { recognize(16'000); }), ProgressiveCase::invalidState);
  // Recognized text must come with native results, since a stored fragment without them could not
  // restore the runtime later.
  runtime_->fragmentTranscription = {"hello", std::nullopt, {{"hello", 0.5, 0.9, {}}}};
  EXPECT_EQ(progressiveCaseOf([&] { recognize(16'000); }), ProgressiveCase::invalidState);
  // The fragment begins at sample 16,000, or 1.0 second, so a block starting at 0.9 lies before
  // it. Times are absolute in the recording, not relative to the fragment.
  runtime_->fragmentTranscription = {"hello", native, {{"hello", 0.9, 2.0, {}}}};
  EXPECT_EQ(progressiveCaseOf([&] { recognize(16'000, 16'000); }), ProgressiveCase::invalidTimeRange);

  // Silence is a valid outcome: no text, no blocks and an empty native list, stored in the same
  // payload form.
  runtime_->fragmentTranscription = {"", "[]", {}};
  RecognitionFragmentResult silent = recognize(16'000);
  EXPECT_TRUE(silent.blocks.empty());
  EXPECT_EQ(silent.nativePayload, engineTestPayload({}, {}, "[]"));

  // Fragment failures and cancellation must reach the caller with their own types; wrapping them
  // in a progressive error would hide from it which of the two happened.
  runtime_->fragmentFailure =
      std::make_exception_ptr(RecognitionFragmentFailure(RecognitionFragmentFailure::Case::decodingLogProbabilityThreshold));
  EXPECT_THROW(recognize(16'000), RecognitionFragmentFailure);
  runtime_->fragmentFailure = std::make_exception_ptr(CancellationError());
  EXPECT_THROW(recognize(16'000), CancellationError);
}

TEST_F(LomarindEngineTest, StoredPayloadsPassOnlyTheirChecks) {
  // The accepted range is samples 320,000 to 480,000, which is 20.0 to 30.0 seconds. Block and
  // native segment at 20.5 to 21.0 lie inside it.
  const FullAudioTranscriptBlock block{"hi", 20.5, 21.0, std::nullopt};
  const std::string good = engineTestNative(320'000, 20.5f, 21.0f);
  EXPECT_NO_THROW(Engine::validateNativePayload(engineTestPayload({"hi"}, {block}, good), 320'000, 480'000));
  // Without texts and blocks, missing native results are acceptable, because there is nothing they
  // would have to back up.
  EXPECT_NO_THROW(Engine::validateNativePayload(engineTestPayload({}, {}, std::nullopt), 320'000, 480'000));
  // Each payload breaks one rule: text without native results, a native segment at 31.0 seconds
  // beyond the range, and a block that starts at 19.0, a second too early.
  for (const std::string& bad : {engineTestPayload({"hi"}, {block}, std::nullopt),
                                 engineTestPayload({"hi"}, {block}, engineTestNative(480'000, 31.0f, 31.5f)),
                                 engineTestPayload({"hi"}, {{"hi", 19.0, 21.0, std::nullopt}}, good)}) {
    EXPECT_EQ(progressiveCaseOf([&] {
                // Goes through the shared entry point this time, which reaches the engine's check
                // by way of the validator installed in the fixture's constructor.
                validateNativePayload(FullAudioTranscriptionEngineID::lomarindTessivane, bad, 320'000, 480'000);
              }),
              ProgressiveCase::invalidState)
        << bad;
  }
  std::string badBase64 = engineTestPayload({}, {}, "[]");
  // "W10=" is the Base64 form of "[]". In "W11=" the last digit carries a set bit among those that
  // padding leaves unused, so strict decoding refuses it. The error is a `JsonError`, not a
  // progressive one, as the payload cannot be read at all.
  badBase64.replace(badBase64.find("W10="), 4, "W11=");
  EXPECT_THROW(validateNativePayload(FullAudioTranscriptionEngineID::lomarindTessivane, badBase64, 0, 16'000),
               JsonError);
}

TEST_F(LomarindEngineTest, RestoreReplacesTheSessionThatFinishAttributes) {
  // Nothing to restore: a runtime with no results, the language, no model lookup.
  restore(std::nullopt, {});
  EXPECT_EQ(runtime_->calls, std::vector<std::string>{"restore"});
  EXPECT_TRUE(runtime_->restoredPayloads.empty());
  EXPECT_TRUE(checker_->askedIDs().empty());

  // The older payload has a text but no native results, so it adds to the transcript and gives the
  // runtime nothing to restore.
  const std::string legacy = engineTestPayload({"first"}, {}, std::nullopt);
  // The fragments are passed in reverse on purpose: the texts must come out by start sample, after
  // the legacy text, and the runtime receives two payloads, one for each fragment.
  restore(legacy, {fragmentResult(160'000, 320'000, "third"), fragmentResult(0, 160'000, "second")});
  EXPECT_EQ(runtime_->restoredPayloads.size(), 2u);
  EXPECT_EQ(testing::blockingWait([&] { return engine_->progressivePlainTextsForTesting(); }),
            (std::vector<std::string>{"first", "second", "third"}));

  // A failed restore keeps the session; another engine's valid result fails too.
  auto version2 = fragmentResult(0, 160'000, "x");
  version2.payloadVersion = 2;
  RecognitionFragmentResult whisper{{0, 0, 160'000}, {}, "[]", FullAudioTranscriptionEngineID::whisperCppSondrel, 1};
  for (const auto& bad : {version2, whisper}) {
    EXPECT_EQ(progressiveCaseOf([&] { restore(std::nullopt, {bad}, RecordLanguage::detect()); }),
              ProgressiveCase::invalidState);
  }
  EXPECT_EQ(testing::blockingWait([&] { return engine_->progressiveLanguageForTesting(); }),
            RecordLanguage::autoLanguage());

  // A different language is refused until the session is reset.
  runtime_->fragmentTranscription = {"", "[]", {}};
  EXPECT_EQ(progressiveCaseOf([&] { recognize(16'000, 0, RecordLanguage::detect()); }), ProgressiveCase::invalidState);

  runtime_->calls.clear();
  FullAudioTranscriptionResult finished = finish();
  EXPECT_EQ(finished.plainText, "first\nsecond\nthird");
  // Speech recognition is unloaded before diarization starts, so the two model sets need not be in
  // memory together. The order of this list is the point of the check.
  EXPECT_EQ(runtime_->calls, (std::vector<std::string>{"unloadSpeech", "diarize"}));
  // Finishing consumes the session; its texts must not turn up in the next recording.
  EXPECT_TRUE(testing::blockingWait([&] { return engine_->progressivePlainTextsForTesting(); }).empty());

  // Only empty texts: both unloaded, the empty result.
  restore(engineTestPayload({}, {}, std::nullopt), {});
  runtime_->calls.clear();
  EXPECT_EQ(finish(), (FullAudioTranscriptionResult{"", {}, FullAudioAttributionOutcome::available()}));
  // Speech is unloaded once on the way to attribution, as in the case with text, and then again
  // together with the speakers when there turns out to be nothing to attribute. There is no
  // "diarize" call.
  EXPECT_EQ(runtime_->calls, (std::vector<std::string>{"unloadSpeech", "unloadSpeech", "unloadSpeakers"}));

  reset();
  // The language refused earlier is accepted after the reset. There is no expectation because an
  // exception would fail the test.
  recognize(16'000, 0, RecordLanguage::detect());
}

// Needs no fixture: nothing was recognized or restored, so finishing must give the empty result
// without creating a runtime merely to unload it. `made` staying at 0 proves that, and the default
// mapper is enough because there are no speakers to name.
TEST(LomarindEngineFreshTest, FinishWithoutARuntimeIsEmpty) {
  int made = 0;
  Engine engine(LomarindModel::largeV3F16, std::make_shared<testing::FakeModelResourceChecker>(),
                LomarindTessivaneResourceValidator(),
                [&made]() -> Task<std::shared_ptr<LomarindTessivaneRunning>> {
                  ++made;
                  co_return std::make_shared<ScriptedLomarindRuntime>();
                },
                {}, FileURL::directory("/data"));
  EXPECT_EQ(testing::blockingWait([&] { return engine.finishProgressiveRecognition(FileURL::file("/a.wav")); }),
            (FullAudioTranscriptionResult{"", {}, FullAudioAttributionOutcome::available()}));
  EXPECT_EQ(made, 0);
}

}  // namespace
}  // namespace korvello
