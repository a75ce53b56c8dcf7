// The Whisper encoder and decoder over a loaded model file. The encoder turns
// one window of 2·nAudioCtx mel frames into nAudioCtx states and prepares the
// cross-attention keys and values of every decoder layer; the decoder runs
// tokens of one or more sequences, each with its own key-value cache.
//
// One object per computation: it uses the pool and scratch it is given and is
// not thread-safe itself.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/whisper/whisper_compute.h"
#include "platform/whisper/whisper_model_file.h"

namespace korvello::whisper {

struct EncoderState {
  std::vector<float> out;                  // nAudioCtx × nAudioState
  std::vector<std::vector<float>> crossK;  // per decoder layer, nAudioCtx × nTextState
  std::vector<std::vector<float>> crossV;
};

struct KvCache {
  std::vector<float> k, v;  // per layer nTextCtx × nTextState
  int n = 0;                // positions filled
};

class WhisperTransformer {
public:
  // `model` and `pool` outlive this object.
  WhisperTransformer(const WhisperModelFile& model, ThreadPool& pool);

  // `mel` points at frame 0 of the window in bin 0; bins are `stride` floats
  // apart. False when `aborted` said so between two layers.
  bool encode(const float* mel, int64_t stride, EncoderState& state, const std::function<bool()>& aborted);

  KvCache newCache() const;
  void copyCache(const KvCache& from, KvCache& to) const;

  struct Sequence {
    const int32_t* tokens;
    int n;
    KvCache* cache;
  };
  // Appends each sequence's tokens to its cache and gives the logits after
  // its last token: logits[i · nVocab ...]. False when a sequence would pass
  // the text context.
  bool decode(const std::vector<Sequence>& sequences, const EncoderState& encoder, std::vector<float>& logits);

private:
  void attend(const float* q, int64_t rows, const float* k, const float* v, int64_t nKv, int64_t nState, int nHead,
              float* out);

  const WhisperModelFile& model_;
  ThreadPool& pool_;
  Scratch scratch_;
  Scratch attention_;
  // Encoder working buffers, kept between windows to spare allocation and page faults.
  std::vector<float> cols_, y1_, x_, h_, q_, k_, v_, a_, f_;
};

}  // namespace korvello::whisper
