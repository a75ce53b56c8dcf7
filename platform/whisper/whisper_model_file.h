// A Whisper model read from a ggml model file: hyper-parameters, the mel
// filterbank, the vocabulary and the weight tensors. The file is mapped
// read-only and the tensors point into it, each in its file type. The
// matrices that only the encoder's products read are also copied into
// panels at load, which the model owns: q8_0 and q5_0 ones always, as
// integer panels (whisper_integer_kernels.h), float16 and float32 ones on
// processors whose widest kernels are AVX2 (whisper_encoder_kernels.h).
//
// Immutable after loading, shareable between threads.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/mapped_file.h"
#include "platform/whisper/ggml_tensor_types.h"

namespace korvello::whisper {

struct WhisperHParams {
  int32_t nVocab = 0;
  int32_t nAudioCtx = 0;
  int32_t nAudioState = 0;
  int32_t nAudioHead = 0;
  int32_t nAudioLayer = 0;
  int32_t nTextCtx = 0;
  int32_t nTextState = 0;
  int32_t nTextHead = 0;
  int32_t nTextLayer = 0;
  int32_t nMels = 0;
  int32_t ftype = 0;
};

// A weight matrix in its file type: `rows` rows of `cols` values each
// (a convolution kernel [out][in][3] is out rows of in·3 values).
struct Matrix {
  GgmlType type = GgmlType::f32;
  int64_t rows = 0;
  int64_t cols = 0;
  const uint8_t* data = nullptr;
  // The same weights in panels for the encoder's kernels, or null.
  const uint8_t* panels = nullptr;

  int64_t rowBytes() const { return whisper::rowBytes(type, cols); }
  const uint8_t* row(int64_t i) const { return data + i * rowBytes(); }
};

using Vector = std::vector<float>;  // small tensors, expanded once at load

struct AttentionWeights {
  Vector lnW, lnB;
  Matrix q, k, v, o;
  Vector qB, vB, oB;
};

struct MlpWeights {
  Vector lnW, lnB;
  Matrix fc1, fc2;
  Vector fc1B, fc2B;
};

struct EncoderLayer {
  AttentionWeights attn;
  MlpWeights mlp;
};

struct DecoderLayer {
  AttentionWeights attn;
  AttentionWeights cross;
  MlpWeights mlp;
};

class WhisperModelFile {
public:
  // Reads and checks the whole file; the error text says what is wrong with
  // it. Memory that runs short is not the file's fault and throws instead:
  // `std::bad_alloc`, or the `FileError` of a mapping refused with ENOMEM.
  // While a model read from the same unchanged file (at the vector level in
  // use) is held or being read, waits for it and returns that one instead.
  static std::expected<std::shared_ptr<const WhisperModelFile>, std::string> load(const std::string& path);

  ~WhisperModelFile();
  WhisperModelFile(const WhisperModelFile&) = delete;
  WhisperModelFile& operator=(const WhisperModelFile&) = delete;

  WhisperHParams hparams;
  int32_t nFft = 0;
  std::vector<float> melFilters;    // nMels × nFft
  std::vector<std::string> vocab;   // nVocab entries; special tokens named "[_...]"
  int32_t fileVocabSize = 0;        // entries the file listed

  Vector encPositional;  // nAudioCtx × nAudioState
  Matrix conv1, conv2;
  Vector conv1B, conv2B, encLnW, encLnB;
  std::vector<EncoderLayer> encoder;
  Vector decPositional;   // nTextCtx × nTextState
  Matrix tokenEmbedding;  // nVocab × nTextState
  Vector decLnW, decLnB;
  std::vector<DecoderLayer> decoder;

private:
  WhisperModelFile() = default;
  static std::expected<std::shared_ptr<const WhisperModelFile>, std::string> read(const std::string& path);
  void packEncoderPanels();
  void touchMappedWeights() const;

  MappedFile mapping_;
  std::unique_ptr<uint8_t[]> panels_;
};

}  // namespace korvello::whisper
