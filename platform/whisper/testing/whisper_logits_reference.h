// What the reference comparison of tools/whisper_logits_reference needs of a
// whisper_full call: every decoding step recorded through the logits filter
// callback, and a run of the reference script over those steps.
//
// The steps file holds the vocabulary size (int32), then per step the number
// of tokens the candidate sampled so far in its window (int32), those tokens
// (int32 each) and the step's logits as the callback received them (float32
// each), little-endian. The script rebuilds the windows from it, so the
// recorded call must decode greedily at one temperature (one candidate).
//
// A recorder is used by one whisper_full call at a time. With one candidate
// the callback runs on the calling thread, one step after another.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "platform/whisper/whisper.h"

namespace korvello::whisper::test {

class LogitsRecorder {
public:
  // Writes to `path`, rows of `nVocab` logits.
  LogitsRecorder(const std::string& path, int nVocab);
  ~LogitsRecorder();
  LogitsRecorder(const LogitsRecorder&) = delete;
  LogitsRecorder& operator=(const LogitsRecorder&) = delete;

  // Points the parameters' logits filter at this recorder.
  void attach(whisper_full_params& params);
  // Closes the file; false when a write failed.
  bool finish();
  int steps() const { return steps_; }

private:
  static void record(whisper_context* ctx, whisper_state* state, const whisper_token_data* tokens, int n,
                     float* logits, void* self);

  std::FILE* file_;
  int nVocab_;
  int steps_ = 0;
  bool ok_;
};

struct ReferenceRun {
  std::string python;      // .deps/whisper-reference-venv/bin/python
  std::string script;      // tools/whisper_logits_reference/teacher_forced_logits.py
  std::string checkpoint;  // the Hugging Face checkpoint the ggml model was converted from
  std::string audio;       // the recognized samples, raw float32
  std::string steps;       // a LogitsRecorder's file
  std::string report;      // where the script writes its JSON report
  std::vector<std::string> options;  // more of the script's options
};

// Runs the script; returns its exit status (0: every step agreed) and puts
// what it printed in `output`.
int runLogitsReference(const ReferenceRun& run, std::string& output);

}  // namespace korvello::whisper::test
