// How a transcription is handed out: `WordTiming` (one timed word),
// `TranscriptionSegment` (one recognized segment), `TranscriptionResult`
// (the shared result object) and its plain twin `TranscriptionResultStruct`.
//
//   auto result = std::make_shared<TranscriptionResult>("Hi", segments, "en", timings);
//   result->setSeekTime(12.5f);  // the voice-activity chunker's offset
//   for (const WordTiming& word : result->allWords()) ...
//
// Thread rule: `TranscriptionResult` guards each of its five properties with
// a lock of its own, held only to copy the value in or out; there is no lock
// over the whole object, and an in-place change is a read and a later write.
// Segments and word timings are plain values. JSON forms are in
// transcription_result_json.h.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "libs/brintholm_core/property_lock.h"
#include "libs/lomarind/models/transcription_timings.h"

namespace lomarind {

struct WordTiming {
  std::string word;
  std::vector<std::int64_t> tokens;
  float start = 0;
  float end = 0;
  float probability = 0;

  float duration() const { return end - start; }  // negative when end precedes start
  friend bool operator==(const WordTiming&, const WordTiming&) = default;
};

struct TranscriptionSegment {
  std::int64_t id = 0;
  std::int64_t seek = 0;
  float start = 0;
  float end = 0;
  std::string text;
  std::vector<std::int64_t> tokens;
  std::vector<std::map<std::int64_t, float>> tokenLogProbs;
  float temperature = 0;
  float avgLogprob = 0;
  float compressionRatio = 0;
  float noSpeechProb = 0;
  std::optional<std::vector<WordTiming>> words;  // absent without word timestamps

  float duration() const { return end - start; }
  friend bool operator==(const TranscriptionSegment&, const TranscriptionSegment&) = default;
};

class TranscriptionResult {
public:
  TranscriptionResult(std::string text, std::vector<TranscriptionSegment> segments, std::string language,
                      TranscriptionTimings timings, std::optional<float> seekTime = std::nullopt)
      : text_(std::move(text)),
        segments_(std::move(segments)),
        language_(std::move(language)),
        timings_(std::move(timings)),
        seekTime_(seekTime) {}
  virtual ~TranscriptionResult() = default;
  TranscriptionResult(const TranscriptionResult&) = delete;
  TranscriptionResult& operator=(const TranscriptionResult&) = delete;

  std::string text() const { return text_.get(); }
  void setText(std::string value) { text_.set(std::move(value)); }
  template <class Change>
  void modifyText(Change&& change) { text_.modify(std::forward<Change>(change)); }

  std::vector<TranscriptionSegment> segments() const { return segments_.get(); }
  void setSegments(std::vector<TranscriptionSegment> value) { segments_.set(std::move(value)); }
  template <class Change>
  void modifySegments(Change&& change) { segments_.modify(std::forward<Change>(change)); }

  std::string language() const { return language_.get(); }
  void setLanguage(std::string value) { language_.set(std::move(value)); }
  template <class Change>
  void modifyLanguage(Change&& change) { language_.modify(std::forward<Change>(change)); }

  TranscriptionTimings timings() const { return timings_.get(); }
  void setTimings(TranscriptionTimings value) { timings_.set(std::move(value)); }
  template <class Change>
  void modifyTimings(Change&& change) { timings_.modify(std::forward<Change>(change)); }

  std::optional<float> seekTime() const { return seekTime_.get(); }
  void setSeekTime(std::optional<float> value) { seekTime_.set(value); }
  template <class Change>
  void modifySeekTime(Change&& change) { seekTime_.modify(std::forward<Change>(change)); }

  // The words of every segment, in order; segments without words add none.
  std::vector<WordTiming> allWords() const;
  // One debug line per segment, numbered by position:
  // "[Segment 0] [0.00 --> 2.50] text".
  virtual void logSegments() const;
  // The timing report of the timings and the segments' token count, at info.
  virtual void logTimings() const;

private:
  brintholm::PropertyLock<std::string> text_;
  brintholm::PropertyLock<std::vector<TranscriptionSegment>> segments_;
  brintholm::PropertyLock<std::string> language_;
  brintholm::PropertyLock<TranscriptionTimings> timings_;
  brintholm::PropertyLock<std::optional<float>> seekTime_;
};

// The same five values without locks; only built and read through its JSON form.
struct TranscriptionResultStruct {
  std::string text;
  std::vector<TranscriptionSegment> segments;
  std::string language;
  TranscriptionTimings timings;
  std::optional<float> seekTime;

  friend bool operator==(const TranscriptionResultStruct&, const TranscriptionResultStruct&) = default;
};

}  // namespace lomarind
