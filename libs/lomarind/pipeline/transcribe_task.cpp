/*
 * Carries a recording from raw samples to one finished transcription, window by window. For each
 * clip the run pads a window, takes it through spectrogram and encoder, lets decodeWindow try
 * rising temperatures, and asks the segment seeker where the next window begins. The decoder
 * inputs are prepared once before the loop and handed on from window to window by reference, as is
 * the language, so what one window stores there reaches the next. Tokens and segments pile up in
 * order until finalizeTranscriptionResult makes the text from them, and the stages add their times
 * and counts to the shared timings_ on the way.
 */
#include "libs/lomarind/pipeline/transcribe_task.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string_view>

#include "core/concurrency/cancellation.h"
#include "core/date.h"
#include "core/text/text.h"
#include "libs/brintholm_core/logging.h"
#include "libs/lomarind/audio/audio_processor.h"
#include "libs/lomarind/decoding/token_sampling.h"
#include "libs/lomarind/decoding/whisper_error.h"
#include "libs/lomarind/models/constants.h"
#include "libs/lomarind/pipeline/pipeline_utilities.h"

namespace lomarind {

using brintholm::Float16;
using brintholm::Logging;
using korvello::Task;

namespace {

using TaskClock = std::chrono::steady_clock;

// The integer and the float must hold the same rate. The seeker gets the integer, while the window
// times and the seek after word timings use the float, so a difference would make times and sample
// positions disagree.
constexpr std::int64_t kTaskSampleRate = 16000;
constexpr float kTaskSampleRateFloat = 16000.0f;
// Seconds from 1970-01-01 to 2001-01-01, the epoch of the timings' absolute times.
constexpr double kTaskAbsoluteTimeEpochOffset = 978307200.0;

// A point on the wall clock, comparable with a pipelineStart that was set before the run. The
// decodingLoop and fullPipeline times are differences of two such points.
double taskAbsoluteTimeNow() {
  return korvello::secondsSince1970(std::chrono::system_clock::now()) - kTaskAbsoluteTimeEpochOffset;
}

// Stage times use the steady clock, so setting the system clock during a stage does not distort
// them.
double secondsSinceTaskStep(TaskClock::time_point start) {
  return std::chrono::duration<double>(TaskClock::now() - start).count();
}

// The shortest decimal that reads back as the same half value, with a
// fraction always shown ("0.2", "1.0").
std::string halfText(Float16 value) {
  // Infinity and NaN leave before the search below, since a NaN never compares equal to itself and
  // has no decimal to find.
  const float f = value.toFloat();
  if (!std::isfinite(f)) return fmt::format("{}", f);
  std::string text;
  // Nine significant digits identify any float, so a match is found by then at the latest. The
  // half nearest 0.2 is 0.199951171875; one digit gives "0.2", which rounds back to the same half
  // and ends the loop.
  for (int precision = 1; precision <= 9; ++precision) {
    text = fmt::format("{:.{}g}", f, precision);
    if (Float16::fromFloat(std::stof(text)) == value) break;
  }
  // One digit of 1.0 prints as "1" and becomes "1.0". A text with an exponent, such as "1e+03" for
  // 1000, stays as it is, because ".0" after it would not be a number.
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

// An id without a token is shown as an empty pair of quotes, so the list keeps one entry for each
// id.
std::string quotedTokenTexts(const WhisperTokenizer& tokenizer, const std::vector<std::int64_t>& ids) {
  std::string text = "[";
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i > 0) text += ", ";
    text += "\"" + tokenizer.convertIdToToken(ids[i]).value_or("") + "\"";
  }
  return text + "]";
}

std::string clipsText(const std::vector<SeekClip>& clips) {
  std::string text = "[";
  for (std::size_t i = 0; i < clips.size(); ++i) {
    if (i > 0) text += ", ";
    text += fmt::format("({}, {})", clips[i].first, clips[i].second);
  }
  return text + "]";
}

std::string temperaturesText(const std::vector<Float16>& temperatures) {
  std::string text = "[";
  for (std::size_t i = 0; i < temperatures.size(); ++i) {
    if (i > 0) text += ", ";
    text += halfText(temperatures[i]);
  }
  return text + "]";
}

// Three significant digits, as a word time is shown in the verbose log.
std::string threeSignificantDigits(float value) {
  // Zero has no finite logarithm, and infinity or NaN has no digit count, so these are printed
  // directly.
  if (value == 0 || !std::isfinite(value)) return fmt::format("{}", value);
  // digits counts the places before the decimal point. For 12.345 it is 2, the scale is 0.1 and
  // the result is "12.3"; for 0.5 it is 0 and three decimals give "0.500"; for 1234 it is 4 and
  // the result is "1230".
  const int digits = static_cast<int>(std::floor(std::log10(std::fabs(value)))) + 1;
  const double scale = std::pow(10.0, digits - 3);
  const double rounded = std::round(static_cast<double>(value) / scale) * scale;
  std::string text = fmt::format("{:.{}f}", rounded, std::max(0, 3 - digits));
  // Trailing zeros go only when there is a decimal point: "0.500" becomes "0.5" and "2.00" becomes
  // "2", but the zero of "120" is part of the value and must stay.
  if (text.find('.') != std::string::npos) {
    text.erase(text.find_last_not_of('0') + 1);
    if (text.back() == '.') text.pop_back();
  }
  return text;
}

// Works on whole code points, so a space that takes several bytes in UTF-8 is recognised and never
// cut in half.
std::string trimmedOfHorizontalSpace(const std::string& text) {
  std::u32string characters = korvello::text::toUtf32(text);
  auto isSpace = [](char32_t c) { return korvello::text::isHorizontalWhitespace(c); };
  const auto first = std::find_if_not(characters.begin(), characters.end(), isSpace);
  const auto last = std::find_if_not(characters.rbegin(), characters.rend(), isSpace).base();
  // In a text of nothing but blanks, first stops at the end and last at the beginning. The range
  // would run backwards, so this case returns before the string is built.
  if (first >= last) return "";
  return korvello::text::fromUtf32(std::u32string(first, last));
}

// Called for every attempt that reports timings, including those rejected for a higher
// temperature, so the sums show the work really done. The first token time is a moment, not a
// duration: the earliest one is kept instead of a sum.
void addDecodingTimings(TranscriptionTimings& into, const TranscriptionTimings& attempt) {
  into.firstTokenTime = std::min(into.firstTokenTime, attempt.firstTokenTime);
  into.decodingNonPrediction += attempt.decodingNonPrediction;
  into.decodingPredictions += attempt.decodingPredictions;
  into.decodingFiltering += attempt.decodingFiltering;
  into.decodingSampling += attempt.decodingSampling;
  into.decodingKvCaching += attempt.decodingKvCaching;
  into.totalDecodingLoops += attempt.totalDecodingLoops;
  into.totalKVUpdateRuns += attempt.totalKVUpdateRuns;
}

}  // namespace

std::vector<Float16> fallbackTemperatures(const DecodingOptions& options) {
  const float start = Float16::fromFloat(options.temperature).toFloat();
  const float step = Float16::fromFloat(options.temperatureIncrementOnFallback).toFloat();
  std::vector<Float16> temperatures;
  // The bound is inclusive because the first attempt is not a fallback: a count of 2 with start 0
  // and step 0.2 gives 0, 0.199951171875 and 0.39990234375. A negative count gives an empty list,
  // and decodeWindow then throws.
  for (std::int64_t i = 0; i <= options.temperatureFallbackCount; ++i) {
    const float product = Float16::fromFloat(Float16::fromFloat(static_cast<float>(i)).toFloat() * step).toFloat();
    temperatures.push_back(Float16::fromFloat(start + product));
  }
  return temperatures;
}

// Only the progress and the audio processor have a replacement when absent. The run dereferences
// the other stages and the tokenizer without a check, so they must not be null. The given timings
// are the starting values that the run adds to.
TranscribeTask::TranscribeTask(TranscriptionTimings currentTimings, std::shared_ptr<korvello::Progress> progress,
                               std::shared_ptr<AudioProcessing> audioProcessor,
                               std::shared_ptr<AudioEncoding> audioEncoder,
                               std::shared_ptr<FeatureExtracting> featureExtractor,
                               std::shared_ptr<SegmentSeeking> segmentSeeker,
                               std::shared_ptr<TextDecoding> textDecoder,
                               std::shared_ptr<const WhisperTokenizer> tokenizer)
    : timings_(currentTimings),
      progress_(progress ? std::move(progress) : korvello::Progress::make(0)),
      audioEncoder_(std::move(audioEncoder)),
      featureExtractor_(std::move(featureExtractor)),
      segmentSeeker_(std::move(segmentSeeker)),
      textDecoder_(std::move(textDecoder)),
      audioProcessor_(audioProcessor ? std::move(audioProcessor) : std::make_shared<AudioProcessor>()),
      tokenizer_(std::move(tokenizer)) {}

// An override can look at the window but not change it through this pointer. The run awaits it
// inside the audio processing time, so slow work here shows up in that figure.
Task<void> TranscribeTask::windowPreprocess(std::shared_ptr<const AudioProcessorOutputType> /*window*/,
                                            std::int64_t /*seek*/, std::int64_t /*segmentSize*/) {
  co_return;
}

// What an override returns goes to the segment callback and into the result, and the final text is
// made from the tokens of these segments. The next seek is already settled by then, so changed
// segment times do not move the following window.
Task<std::vector<TranscriptionSegment>> TranscribeTask::windowPostProcess(
    std::int64_t /*seek*/, std::int64_t /*segmentSize*/, std::vector<TranscriptionSegment> originalSegments) {
  co_return originalSegments;
}

Task<std::shared_ptr<TranscriptionResult>> TranscribeTask::run(std::span<const float> audioArray,
                                                               std::optional<DecodingOptions> decodeOptions,
                                                               TranscriptionCallback callback) {
  auto transcribeInterval = transcribeTaskSignposter().beginInterval("TranscribeAudio");
  // The smaller value wins, so a start the caller recorded earlier is kept and fullPipeline then
  // also covers the time before this call.
  timings_.pipelineStart = std::min(timings_.pipelineStart, taskAbsoluteTimeNow());
  Logging::debug("Starting pipeline at: " + korvello::formatIso8601(std::chrono::system_clock::now()));

  DecodingOptions options = decodeOptions.value_or(DecodingOptions());
  options.verbose = Logging::sharedLoggingEnabled();
  const auto sampleCount = static_cast<std::int64_t>(audioArray.size());
  // Only the first clip timestamp is taken off the length: 480,000 samples with a first clip at 10
  // s count as 20 s of input.
  const double firstClip =
      decodeOptions && !decodeOptions->clipTimestamps.empty() ? decodeOptions->clipTimestamps.front() : 0.0;
  timings_.inputAudioSeconds = static_cast<double>(sampleCount) / kTaskSampleRate - firstClip;

  std::optional<std::string> language;
  std::vector<TranscriptionSegment> allSegments;
  std::vector<std::int64_t> allTokens;
  const SpecialTokens& special = tokenizer_->specialTokens();

  const auto initStart = TaskClock::now();
  std::shared_ptr<DecodingInputsType> decoderInputs =
      textDecoder_->prepareDecoderInputs({special.startOfTranscriptToken});
  timings_.decodingInit = secondsSinceTaskStep(initStart);
  Logging::debug("Decoder init time:", timings_.decodingInit);
  // Prefilling may hand back another object, so its result has to take the place of the old
  // pointer.
  if (options.usePrefillPrompt) decoderInputs = co_await textDecoder_->prefillDecoderInputs(decoderInputs, options);
  Logging::debug("Prefill prompt: " + quotedTokenTexts(*tokenizer_, decoderInputs->initialPrompt()));

  const std::vector<SeekClip> clips = clipRanges(options, sampleCount);
  Logging::debug("Decoding seek clips: " + clipsText(clips));
  std::int64_t total = 0;
  for (const auto& [start, end] : clips) total += end - start;
  progress_->setTotalUnitCount(total);
  const double loopStart = taskAbsoluteTimeNow();
  // Converts seconds to samples: 1 s is 16,000. A clip's last samples up to this number start no
  // window of their own; in a clip ending at 1,200,000 the last window must start before
  // 1,184,000.
  const auto tailMargin = static_cast<std::int64_t>(options.windowClipTime * kTaskSampleRateFloat);

  for (const auto& [clipStart, clipEnd] : clips) {
    std::int64_t seek = clipStart;
    // Progress reached before this clip. The window's progress is added to it, so gaps between
    // clips do not count.
    const std::int64_t clipStartProgress = progress_->completedUnitCount();
    const std::optional<std::int64_t> windowSamples = featureExtractor_->windowSamples();
    const std::int64_t windowLength = windowSamples.value_or(Constants::defaultWindowSamples);

    while (seek < clipEnd - tailMargin) {
      // The window ends at whichever comes first: the clip's end, the recording's end or the
      // model's window. At seek 800,000 of 1,200,000 samples this is 400,000, and the rest of the
      // 480,000 is padding. It is zero or negative when the clip starts at or past the recording's
      // end.
      const std::int64_t segmentSize = std::min({clipEnd - seek, sampleCount - seek, windowLength});
      const float t0 = static_cast<float>(seek) / kTaskSampleRateFloat;
      const float t1 = static_cast<float>(seek + segmentSize) / kTaskSampleRateFloat;
      Logging::debug(fmt::format("Decoding Seek: {} ({:.2f}s)", seek, t0));
      Logging::debug(fmt::format("Decoding Window Size: {} ({:.2f}s)", segmentSize, t1 - t0));

      const auto processingStart = TaskClock::now();
      // The processor copies only the window's own samples into the padded
      // window. A window that does not lie inside the recording (a clip
      // before its start or past its end) hands it none, which it refuses.
      std::span<const float> windowSamplesView;
      // subspan has undefined behaviour for an offset or count outside the span, and a negative
      // number would turn into a huge unsigned one, hence the test before the call.
      if (seek >= 0 && segmentSize > 0) windowSamplesView = audioArray.subspan(seek, segmentSize);
      std::shared_ptr<AudioProcessorOutputType> window = audioProcessor_->padOrTrim(windowSamplesView, 0, windowLength);
      if (!window) throw WhisperError::transcriptionFailed("Audio samples are nil");
      co_await windowPreprocess(window, seek, segmentSize);
      timings_.audioProcessing += secondsSinceTaskStep(processingStart);
      timings_.totalAudioProcessingRuns += 1;
      korvello::checkCancellation();

      const auto melStart = TaskClock::now();
      std::shared_ptr<FeatureExtractorOutputType> mel = co_await featureExtractor_->logMelSpectrogram(window);
      if (!mel) throw WhisperError::transcriptionFailed("Mel output is nil");
      timings_.logmels += secondsSinceTaskStep(melStart);
      timings_.totalLogmelRuns += 1;
      korvello::checkCancellation();

      const auto encodingStart = TaskClock::now();
      std::shared_ptr<AudioEncoderOutputType> encoded = co_await audioEncoder_->encodeFeatures(mel);
      if (!encoded) throw WhisperError::transcriptionFailed("Encoder output is nil");
      timings_.encoding += secondsSinceTaskStep(encodingStart);
      timings_.totalEncodingRuns += 1;

      Logging::info(fmt::format("Decoding {:.2f}s - {:.2f}s", t0, t1));
      const auto windowId = static_cast<std::int64_t>(timings_.totalDecodingWindows - timings_.totalDecodingFallbacks);
      // Without a callback of the run the decoder gets none, which answers
      // nothing just as well and spares it the reporting.
      TranscriptionCallback windowCallback;
      if (callback) {
        // The lambda holds its own copy of the callback and stamps the window's number on a copy
        // of the progress, since the original is const. The caller's answer goes back to the
        // decoder unchanged.
        windowCallback = [callback, windowId](const TranscriptionProgress& progress) -> std::optional<bool> {
          TranscriptionProgress copy = progress;
          copy.windowId = windowId;
          return callback(copy);
        };
      }
      korvello::checkCancellation();

      const DecodingResult result = co_await decodeWindow(encoded, options, decoderInputs, language, windowCallback);
      const auto decodingEnd = TaskClock::now();

      auto [newSeek, segments] = segmentSeeker_->findSeekPointAndSegments(
          result, options, static_cast<std::int64_t>(allSegments.size()), seek, segmentSize, kTaskSampleRate,
          special.timeTokenBegin, special.specialTokenBegin, *tokenizer_);
      // The seeker can never send the run back before this window; a result equal to seek is dealt
      // with below, once the other adjustments are done.
      newSeek = std::max(newSeek, seek);

      // Word times need the alignment weights the decoder left in its cache. Without them the
      // segments go on without this step.
      if (options.wordTimestamps && result.cache && result.cache->alignmentWeights) {
        const auto wordsStart = TaskClock::now();
        segments = segmentSeeker_->addWordTimestamps(
            segments.value_or(std::vector<TranscriptionSegment>{}), *result.cache->alignmentWeights, *tokenizer_,
            seek, segmentSize, Constants::defaultPrependPunctuations, Constants::defaultAppendPunctuations,
            static_cast<float>(static_cast<double>(seek) / kTaskSampleRate), options, timings_);
        timings_.decodingWordTimestamps += secondsSinceTaskStep(wordsStart);
        timings_.totalTimestampAlignmentRuns += 1;
        if (segments) {
          // The negated comparison drops segments of zero length, reversed ones and any with a NaN
          // time.
          std::erase_if(*segments, [](const TranscriptionSegment& s) { return !(s.start < s.end); });
          if (!segments->empty()) {
            // Segment ends are seconds in the whole recording, so 12.5 s becomes sample 200,000.
            // The larger value is kept, so word times can only push the next window later.
            newSeek = std::max(newSeek, static_cast<std::int64_t>(segments->back().end * kTaskSampleRateFloat));
          }
        }
        if (options.verbose) {
          Logging::debug("Word timestamps:");
          for (const TranscriptionSegment& segment : segments.value_or(std::vector<TranscriptionSegment>{})) {
            for (const WordTiming& word : segment.words.value_or(std::vector<WordTiming>{})) {
              Logging::debug("[" + threeSignificantDigits(word.start) + " -> " + threeSignificantDigits(word.end) +
                             "] prob: " + brintholm::logging_detail::describeFloating(word.probability, true) +
                             ", word: " + word.word);
            }
          }
        }
      }
      // The cap comes after the word timings so that it limits their result too. With seek 80,000,
      // a cap of 160,000 and a found seek of 560,000, the next window starts at 240,000. A cap of
      // zero or less leads into the branch below.
      if (options.maxWindowSeek) newSeek = std::min(seek + *options.maxWindowSeek, newSeek);
      if (newSeek <= seek) {
        // Decoding the same samples again gives the same answer, so the
        // loop would never end; the window's own samples are passed over.
        Logging::info(fmt::format("Seek did not advance from {}; moving on by the window's {} samples", seek,
                                  segmentSize));
        newSeek = seek + segmentSize;
      }

      if (!segments) {
        seek = newSeek;
        continue;
      }
      std::vector<TranscriptionSegment> windowSegments =
          co_await windowPostProcess(seek, segmentSize, std::move(*segments));
      if (options.verbose) {
        Logging::debug("Segments for window:");
        for (const TranscriptionSegment& segment : windowSegments) {
          Logging::debug(fmt::format("[{:.2f} --> {:.2f}] {}", segment.start, segment.end, segment.text));
        }
      }
      // Must come before the loop below, which moves the segments out and would leave the callback
      // with emptied ones.
      if (segmentDiscoveryCallback_) segmentDiscoveryCallback_(windowSegments);
      for (TranscriptionSegment& segment : windowSegments) {
        // The tokens are copied before the segment is moved away on the next line.
        allTokens.insert(allTokens.end(), segment.tokens.begin(), segment.tokens.end());
        allSegments.push_back(std::move(segment));
      }
      timings_.decodingWindowing += secondsSinceTaskStep(decodingEnd);
      timings_.totalDecodingWindows += 1;
      // The same inputs serve the next window, so they are reset before it starts decoding.
      decoderInputs->reset(Constants::maxTokenContext);
      // Computed from the position rather than added up, so a window that skipped this line is
      // caught up by the next. With 160,000 done before a clip that starts at 320,000, a new seek
      // of 400,000 gives 240,000. The bound at clipEnd keeps a clip from counting more than its
      // length.
      progress_->setCompletedUnitCount(clipStartProgress + std::min(newSeek, clipEnd) - clipStart);
      seek = newSeek;
    }
  }

  // The tail margin and windows without segments can leave the count short, so it is set to the
  // full total here.
  progress_->setCompletedUnitCount(progress_->totalUnitCount());
  const double end = taskAbsoluteTimeNow();
  timings_.decodingLoop = end - loopStart;
  timings_.fullPipeline = end - timings_.pipelineStart;
  auto transcription = finalizeTranscriptionResult(allTokens, std::move(allSegments), language, timings_);
  transcribeInterval.end();
  co_return transcription;
}

std::shared_ptr<TranscriptionResult> TranscribeTask::finalizeTranscriptionResult(
    const std::vector<std::int64_t>& tokens, std::vector<TranscriptionSegment> segments,
    const std::optional<std::string>& language, const TranscriptionTimings& timings) const {
  std::vector<std::int64_t> textTokens;
  const std::int64_t specialTokenBegin = tokenizer_->specialTokens().specialTokenBegin;
  // In Whisper's vocabulary the ids from specialTokenBegin up are markers such as end of text and
  // the time stamps. Leaving them out keeps them from showing up in the text, which is decoded
  // from all tokens at once rather than joined from the segments' texts.
  std::copy_if(tokens.begin(), tokens.end(), std::back_inserter(textTokens),
               [specialTokenBegin](std::int64_t token) { return token < specialTokenBegin; });
  return std::make_shared<TranscriptionResult>(trimmedOfHorizontalSpace(tokenizer_->decode(textTokens)),
                                               std::move(segments),
                                               language.value_or(std::string(Constants::defaultLanguageCode)),
                                               timings, std::nullopt);
}

// The options, the decoder inputs and the language are references held across suspensions, so the
// caller must keep them alive until the await ends. A new prompt or language stored in them stays
// for the following windows.
Task<DecodingResult> TranscribeTask::decodeWindow(std::shared_ptr<const AudioEncoderOutputType> encoderOutput,
                                                  const DecodingOptions& options,
                                                  std::shared_ptr<DecodingInputsType>& decoderInputs,
                                                  std::optional<std::string>& language,
                                                  TranscriptionCallback callback) {
  auto decodeInterval = transcribeTaskSignposter().beginInterval("Decode");
  const std::vector<Float16> temperatures = fallbackTemperatures(options);
  Logging::debug("Decoding with temperatures " + temperaturesText(temperatures));
  const SpecialTokens& special = tokenizer_->specialTokens();

  std::optional<DecodingResult> result;
  // Stops at the first result that asks for no fallback. If every attempt asks for one, the last
  // result is still in place after the loop and is returned.
  for (std::size_t i = 0; i < temperatures.size(); ++i) {
    const Float16 temperature = temperatures[i];
    Logging::info("Decoding Temperature: " + halfText(temperature));
    const auto attemptStart = TaskClock::now();
    auto sampler = std::make_shared<GreedyTokenSampler>(temperature.toFloat(), special.endToken, options);
    // The detected language goes into this copy only. The caller's options stay without one, so
    // detection runs again for the next attempt and the next window.
    DecodingOptions attemptOptions = options;

    if (textDecoder_->isModelMultilingual() && !options.language && options.detectLanguage) {
      std::optional<DecodingResult> detection;
      try {
        detection = co_await textDecoder_->detectLanguage(encoderOutput, decoderInputs, sampler, options, temperature);
      } catch (const korvello::CancellationError&) {
        throw;
      } catch (...) {
        // A window whose language cannot be told is still decoded.
      }
      // A failed detection clears a language found earlier, and the decoded result then supplies
      // it further down.
      language = detection ? std::optional<std::string>(detection->language) : std::nullopt;
      attemptOptions.language = language;
      if (options.usePrefillPrompt) {
        // The prompt made before the loop did not know the detected language, so it is filled in
        // again with it.
        decoderInputs = co_await textDecoder_->prefillDecoderInputs(decoderInputs, attemptOptions);
      }
      Logging::debug("Prefill prompt updated to: " + quotedTokenTexts(*tokenizer_, decoderInputs->initialPrompt()));
      if (detection && detection->timings) {
        timings_.decodingPredictions += detection->timings->decodingPredictions;
        timings_.decodingSampling += detection->timings->decodingSampling;
      }
    }

    result = co_await textDecoder_->decodeText(encoderOutput, decoderInputs, sampler, attemptOptions, callback);
    if (!language) language = result->language;
    if (result->timings) addDecodingTimings(timings_, *result->timings);

    if (result->fallback && result->fallback->needsFallback) {
      timings_.decodingFallback += secondsSinceTaskStep(attemptStart);
      timings_.totalDecodingFallbacks = static_cast<double>(i);
      // The rejected attempt used the same inputs, so they are reset before the next temperature
      // starts.
      decoderInputs->reset(Constants::maxTokenContext);
      Logging::info(fmt::format("Fallback #{} ({})", i + 1, result->fallback->fallbackReason));
      continue;
    }
    break;
  }
  // Reached without a result only when the temperature list was empty, as with a negative fallback
  // count.
  if (!result) throw WhisperError::decodingFailed("Decoding failed");
  co_return std::move(*result);
}

}  // namespace lomarind
