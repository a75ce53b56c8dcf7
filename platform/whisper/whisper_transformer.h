// The Whisper encoder and decoder over a loaded model file. The encoder turns
// one window of 2·nAudioCtx mel frames into nAudioCtx states and prepares the
// cross-attention keys and values of every decoder layer; the decoder runs
// tokens of one or more sequences, each with its own key-value cache.
//
// One computation at a time: it uses the pool and scratch it is given and is
// not thread-safe itself. Its working buffers outlive a computation, so that
// the next one on the same object finds them grown (see usePool).
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/whisper/whisper_compute.h"
#include "platform/whisper/whisper_model_file.h"

namespace korvello::whisper {

struct EncoderState {
  std::vector<float> out;  // nAudioCtx × nAudioState
  // Cross-attention keys and values per decoder layer, in float16 as the
  // decoder reads them at every step: per head, keys in tiles of 32
  // positions and values as rows (see attendF16 in whisper_kernels.h).
  std::vector<std::vector<uint16_t>> crossK;
  std::vector<std::vector<uint16_t>> crossV;
  int64_t crossKHead = 0;  // values per head in crossK[l]
  int64_t crossVHead = 0;
};

struct KvCache {
  std::vector<float> k, v;  // per layer nTextCtx × nTextState
  int n = 0;                // positions filled
};

class WhisperTransformer {
public:
  // `model` outlives this object, and `pool` its computations until usePool names another.
  WhisperTransformer(const WhisperModelFile& model, ThreadPool& pool);

  // Runs the next computations on `pool` (which outlives them), keeping the
  // working buffers. Nothing computed before is read again: every buffer is
  // written before it is read within each computation.
  void usePool(ThreadPool& pool);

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
  // `decode` of one sequence that also gives the logits after its token at
  // `index`: logits[0 ...] after that token, logits[nVocab ...] after the last.
  bool decodeWithRowAt(const Sequence& sequence, int index, const EncoderState& encoder, std::vector<float>& logits);

  // A decoder layer and one of its heads.
  struct Head {
    int layer;
    int head;
  };
  // `decode` of one sequence over an empty cache that keeps the
  // cross-attention weights of `heads` for its rows [firstRow, firstRow +
  // rowCount): weights[(h · rowCount + r) · nAudioCtx + t].
  bool decodeCapturing(const Sequence& sequence, const EncoderState& encoder, const std::vector<Head>& heads,
                       int firstRow, int rowCount, std::vector<float>& weights);

private:
  // `decode`, giving first the row after token `extraIndex` of the first
  // sequence when that is not negative.
  bool decodeRows(const std::vector<Sequence>& sequences, int extraIndex, const EncoderState& encoder,
                  std::vector<float>& logits);
  void decodeFewRows(const std::vector<Sequence>& sequences, const std::vector<int64_t>& firstRow, int64_t m,
                     const EncoderState& encoder);
  void decodeManyRows(const std::vector<Sequence>& sequences, const std::vector<int64_t>& firstRow, int64_t m,
                      const EncoderState& encoder);
  void crossAttention(size_t layer, const float* q, int64_t m, const EncoderState& encoder, float* out);
  // Keeps what the capture asks of the weights of rows [r0, r0 + rows) of one head.
  void capture(size_t layer, int64_t head, int64_t r0, int64_t rows, const float* scores);

  struct Capture {
    const std::vector<Head>* heads = nullptr;
    int64_t firstRow = 0;
    int64_t rowCount = 0;
    std::vector<float>* weights = nullptr;
  };
  Capture capture_;
  void attend(const float* q, int64_t rows, const float* k, const float* v, int64_t nKv, int64_t nState, int nHead,
              float* out);

  const WhisperModelFile& model_;
  ThreadPool* pool_;
  Scratch scratch_;
  Scratch attention_;
  // Working buffers, kept between windows and steps to spare allocation and page faults.
  std::vector<float> cols_, y1_, x_, h_, q_, k_, v_, a_, f_;
  std::vector<float> dx_, dh_, dq_, dk_, dv_, da_, df_, dlast_;
};

}  // namespace korvello::whisper
