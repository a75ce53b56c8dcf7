// The engine's only contact with whisper.cpp: the C functions it calls, as a
// table that tests replace with fakes, and the few steps that fill the
// library's parameter structs and read its results back.
//
// This header and whisper_library.cpp use nothing of platform/whisper but its
// C header, so an installed whisper.cpp can stand in for our implementation
// unchanged (a compile-only target checks it). Every call is synchronous and
// runs on the caller's thread; a context is used by one call at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/whisper/whisper.h"

namespace korvello {

struct WhisperLibrary {
  decltype(&whisper_context_default_params) contextDefaultParams = &whisper_context_default_params;
  decltype(&whisper_init_from_file_with_params) initFromFile = &whisper_init_from_file_with_params;
  decltype(&whisper_free) free = &whisper_free;
  decltype(&whisper_full_default_params) fullDefaultParams = &whisper_full_default_params;
  decltype(&whisper_full) full = &whisper_full;
  decltype(&whisper_full_n_segments) fullSegmentCount = &whisper_full_n_segments;
  decltype(&whisper_full_get_segment_t0) segmentT0 = &whisper_full_get_segment_t0;
  decltype(&whisper_full_get_segment_t1) segmentT1 = &whisper_full_get_segment_t1;
  decltype(&whisper_full_get_segment_text) segmentText = &whisper_full_get_segment_text;
  decltype(&whisper_full_n_tokens) tokenCount = &whisper_full_n_tokens;
  decltype(&whisper_full_get_token_text) tokenText = &whisper_full_get_token_text;
  decltype(&whisper_full_get_token_data) tokenData = &whisper_full_get_token_data;
  decltype(&whisper_token_eot) eotToken = &whisper_token_eot;
  decltype(&whisper_vad_default_context_params) vadContextDefaultParams = &whisper_vad_default_context_params;
  decltype(&whisper_vad_default_params) vadDefaultParams = &whisper_vad_default_params;
  decltype(&whisper_vad_init_from_file_with_params) vadInitFromFile = &whisper_vad_init_from_file_with_params;
  decltype(&whisper_vad_segments_from_samples) vadSegmentsFromSamples = &whisper_vad_segments_from_samples;
  decltype(&whisper_vad_segments_n_segments) vadSegmentCount = &whisper_vad_segments_n_segments;
  decltype(&whisper_vad_segments_get_segment_t0) vadSegmentT0 = &whisper_vad_segments_get_segment_t0;
  decltype(&whisper_vad_segments_get_segment_t1) vadSegmentT1 = &whisper_vad_segments_get_segment_t1;
  decltype(&whisper_vad_free_segments) vadFreeSegments = &whisper_vad_free_segments;
  decltype(&whisper_vad_free) vadFree = &whisper_vad_free;
};

// The library as linked.
const WhisperLibrary& nativeWhisperLibrary();

// One recognition's settings, already decided by the caller.
struct WhisperRecognitionSettings {
  std::string language;                // a code, or "auto"
  std::optional<std::string> prompt;   // trimmed and not empty, or none
  bool noContext = true;
  bool tokenTimestamps = false;
  bool timestamps = true;
  bool carryInitialPrompt = false;
  int threads = 2;
  // Polled by the abort callback: returns true to stop. Null: never stops.
  bool (*shouldAbort)(void* data) = nullptr;
  void* shouldAbortData = nullptr;
};

// Context parameters: GPU use and flash attention on, tokens aligned to the
// audio with the alignment heads of the model size the file's name shows
// (the large turbo model's when it shows none).
whisper_context_params whisperBatchContextParams(const WhisperLibrary& library, const std::string& modelPath);

// Runs one recognition; returns whisper_full's status.
int runWhisperRecognition(const WhisperLibrary& library, whisper_context* context,
                          const WhisperRecognitionSettings& settings, const std::vector<float>& samples);

// A text token of a segment: its raw bytes and, when timed, hundredths of a
// second from the start of the audio.
struct WhisperRawToken {
  std::string text;
  std::optional<std::int64_t> t0;
  std::optional<std::int64_t> t1;
};

// A recognized segment as the library reports it: hundredths of a second,
// the raw UTF-8 bytes of its text, its text tokens. Segments without text
// are left out.
struct WhisperRawSegment {
  std::int64_t t0 = 0;
  std::int64_t t1 = 0;
  std::string text;
  std::vector<WhisperRawToken> tokens;
};

// A word of tokens: raw bytes and hundredths of a second.
struct WhisperRawWord {
  std::string text;
  std::int64_t t0 = 0;
  std::int64_t t1 = 0;
};
// The words of a segment's tokens: a token that begins with a space begins a
// word, other tokens (pieces of a word, punctuation) belong to the word
// before, and so does a spaced token of punctuation alone. None unless every
// token is timed.
std::vector<WhisperRawWord> whisperWords(const std::vector<WhisperRawToken>& tokens);
std::vector<WhisperRawSegment> readWhisperSegments(const WhisperLibrary& library, whisper_context* context);

// Loads the Silero model on the processor with `threads` threads; null when it does not load.
whisper_vad_context* loadWhisperVad(const WhisperLibrary& library, const std::string& path, int threads);

struct WhisperVadRawSegment {
  float t0 = 0;  // hundredths of a second
  float t1 = 0;
};
// The speech segments of a buffer, the segment list freed on every path;
// none when the library returns no list.
std::optional<std::vector<WhisperVadRawSegment>> whisperVadSegments(const WhisperLibrary& library,
                                                                    whisper_vad_context* context,
                                                                    const whisper_vad_params& params,
                                                                    const std::vector<float>& samples);

}  // namespace korvello
