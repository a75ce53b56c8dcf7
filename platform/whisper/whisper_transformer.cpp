/*
 * Runs the Whisper network on the CPU: encode turns a mel window into encoder output and
 * cross-attention keys and values for each decoder layer, and the decode calls turn tokens into
 * logits against that state. encode must have returned true before its EncoderState is used for
 * decoding. The decode entry points meet in decodeRows, which checks the input, embeds the tokens,
 * picks one of two layer loops by row count, then advances the caches and projects the chosen rows
 * onto the vocabulary. Work buffers, per-thread scratch and the capture request are members, so
 * one object serves one call at a time.
 */
#include "platform/whisper/whisper_transformer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "platform/accelerate/blas.h"
#include "platform/accelerate/half.h"
#include "platform/whisper/whisper_cpu.h"
#include "platform/whisper/whisper_encoder_kernels.h"
#include "platform/whisper/whisper_kernels.h"

namespace korvello::whisper {

using accelerate::sgemm;
using accelerate::Transpose;

WhisperTransformer::WhisperTransformer(const WhisperModelFile& model, ThreadPool& pool)
    : model_(model), pool_(&pool), scratch_(pool.size()), attention_(pool.size()) {}

// Scratch buffers are indexed by the pool's thread number, so both sets need a slot for each
// thread of the new pool before work runs on it. Only the pointer is kept: the pool must outlive
// its use here.
void WhisperTransformer::usePool(ThreadPool& pool) {
  pool_ = &pool;
  scratch_.ensureThreads(pool.size());
  attention_.ensureThreads(pool.size());
}

// Scaled dot-product attention without a mask: softmax(q · kᵀ / √d) · v for each head. Heads lie
// side by side in a row, so head h owns columns h · d to h · d + d of q, k, v and out, and threads
// working on different heads write separate parts of out. nState must be a multiple of nHead.
void WhisperTransformer::attend(const float* q, int64_t rows, const float* k, const float* v, int64_t nKv,
                                int64_t nState, int nHead, float* out) {
  const int64_t d = nState / nHead;
  const float scale = 1.0f / std::sqrt(static_cast<float>(d));
  if (rows <= 8) {
    // Decoding: one row per sequence. Products of single rows read the keys
    // and values straight, where a matrix product would first pack them; one
    // thread takes every row of a head, so that head's keys and values come
    // from memory once and stay in its cache for the other rows.
    pool_->parallelFor(nHead, [&](int64_t h, int thread) {
      // One row of nKv scores is enough, since each row is finished before the next one overwrites
      // it.
      float* s = attention_.get(thread, static_cast<size_t>(nKv));
      for (int64_t r = 0; r < rows; ++r) {
        accelerate::sgemv(Transpose::no, static_cast<int>(nKv), static_cast<int>(d), scale, k + h * d,
                          static_cast<int>(nState), q + r * nState + h * d, 0.0f, s);
        softmaxRow(s, nKv);
        accelerate::sgemv(Transpose::yes, static_cast<int>(nKv), static_cast<int>(d), 1.0f, v + h * d,
                          static_cast<int>(nState), s, 0.0f, out + r * nState + h * d);
      }
    });
    return;
  }
  // With AVX2 or AVX-512 the encoder's attention runs fused, head by head.
  if (rows == nKv && ownFloatKernels() && d % kPanelWidth == 0) {
    return fusedAttention(*pool_, attention_, q, k, v, nKv, nState, nHead, out);
  }
  // Long inputs are cut into blocks of 128 rows, which bounds the score buffer and gives the
  // threads more items to share. 1500 rows make 12 blocks, the last one holding 1500 - 11 · 128 =
  // 92 rows.
  const int64_t block = rows >= 256 ? 128 : rows;
  const int64_t blocks = (rows + block - 1) / block;
  pool_->parallelFor(blocks * nHead, [&](int64_t item, int thread) {
    // The head varies fastest: with 8 heads, item 19 is head 3 of block 2, which starts at row
    // 256.
    const int64_t h = item % nHead, b = item / nHead;
    const int64_t r0 = b * block, n = std::min(block, rows - r0);
    float* s = attention_.get(thread, static_cast<size_t>(n * nKv));
    sgemm(Transpose::no, Transpose::yes, static_cast<int>(n), static_cast<int>(nKv), static_cast<int>(d), scale,
          q + r0 * nState + h * d, static_cast<int>(nState), k + h * d, static_cast<int>(nState), 0.0f, s,
          static_cast<int>(nKv));
    for (int64_t r = 0; r < n; ++r) softmaxRow(s + r * nKv, nKv);
    sgemm(Transpose::no, Transpose::no, static_cast<int>(n), static_cast<int>(d), static_cast<int>(nKv), 1.0f, s,
          static_cast<int>(nKv), v + h * d, static_cast<int>(nState), 0.0f, out + r0 * nState + h * d,
          static_cast<int>(nState));
  });
}

// Returns false when aborted says so. It is polled before each layer and once after the last, and
// state is first written after that final poll, so an aborted run leaves state as it was. An empty
// function means no polling. mel is channel-major with stride values per channel and must hold 2 ·
// nAudioCtx frames.
bool WhisperTransformer::encode(const float* mel, int64_t stride, EncoderState& state,
                                const std::function<bool()>& aborted) {
  const WhisperHParams& hp = model_.hparams;
  const int64_t nCtx = hp.nAudioCtx, nState = hp.nAudioState, nFrames = 2 * nCtx, nMels = hp.nMels;

  // Convolutions as products: each output frame reads three neighbouring
  // input frames of every channel (columns ordered channel-major, tap-minor).
  std::vector<float>& cols = cols_;
  cols.resize(static_cast<size_t>(nFrames * nMels * 3));
  pool_->parallelFor(nFrames, [&](int64_t t, int) {
    float* row = cols.data() + t * nMels * 3;
    for (int64_t i = 0; i < nMels; ++i) {
      for (int64_t k = 0; k < 3; ++k) {
        const int64_t src = t + k - 1;
        // Frames before the start and past the end count as zero, the convolution's padding of
        // one. This also keeps the read inside the channel, as stride may be larger than nFrames.
        row[i * 3 + k] = src >= 0 && src < nFrames ? mel[i * stride + src] : 0.0f;
      }
    }
  });
  std::vector<float>& y1 = y1_;
  y1.resize(static_cast<size_t>(nFrames * nState));
  // The last flag applies the GELU within the product; the flag before it, set on the residual
  // products further down, adds the result to the output instead of replacing it.
  const LinearTarget conv1{&model_.conv1, model_.conv1B.data(), y1.data(), false, true};
  linear(*pool_, scratch_, cols.data(), nFrames, {&conv1, 1});

  // cols can be reused because the first product has already been written to y1.
  cols.resize(static_cast<size_t>(nCtx * nState * 3));
  pool_->parallelFor(nCtx, [&](int64_t t, int) {
    float* row = cols.data() + t * nState * 3;
    for (int64_t k = 0; k < 3; ++k) {
      // The second convolution has stride 2 and so halves the frames: output 0 reads inputs -1, 0
      // and 1, output 1 reads 1, 2 and 3. Only input -1 falls outside, and it is zero.
      const int64_t src = 2 * t + k - 1;
      if (src < 0 || src >= nFrames) {
        for (int64_t i = 0; i < nState; ++i) row[i * 3 + k] = 0.0f;
        continue;
      }
      const float* in = y1.data() + src * nState;
      for (int64_t i = 0; i < nState; ++i) row[i * 3 + k] = in[i];
    }
  });
  std::vector<float>& x = x_;
  x.resize(static_cast<size_t>(nCtx * nState));
  const LinearTarget conv2{&model_.conv2, model_.conv2B.data(), x.data(), false, true};
  linear(*pool_, scratch_, cols.data(), nCtx, {&conv2, 1});
  addInPlace(*pool_, x.data(), model_.encPositional.data(), static_cast<int64_t>(x.size()));
  std::vector<float>&h = h_, &q = q_, &k = k_, &v = v_, &a = a_, &f = f_;
  // k and v are resized on each call because the cross-attention step at the end leaves them at
  // the decoder's width.
  for (auto* b : {&h, &q, &k, &v, &a}) b->resize(x.size());
  f.resize(static_cast<size_t>(nCtx * 4 * nState));
  // Each layer waits on its threads seven times: the products that read
  // the same input run as one job, and the bias, the GELU and the residual
  // sum go with the product that feeds them.
  for (const EncoderLayer& layer : model_.encoder) {
    if (aborted && aborted()) return false;
    layerNorm(*pool_, x.data(), nCtx, nState, layer.attn.lnW.data(), layer.attn.lnB.data(), h.data());
    const LinearTarget qkv[] = {{&layer.attn.q, layer.attn.qB.data(), q.data()},
                                {&layer.attn.k, nullptr, k.data()},
                                {&layer.attn.v, layer.attn.vB.data(), v.data()}};
    linear(*pool_, scratch_, h.data(), nCtx, qkv);
    attend(q.data(), nCtx, k.data(), v.data(), nCtx, nState, hp.nAudioHead, a.data());
    // The attention output is added straight into x. That is possible because the layer norm has
    // already put its result in h, so nothing still needs the old x.
    const LinearTarget out{&layer.attn.o, layer.attn.oB.data(), x.data(), true};
    linear(*pool_, scratch_, a.data(), nCtx, {&out, 1});
    layerNorm(*pool_, x.data(), nCtx, nState, layer.mlp.lnW.data(), layer.mlp.lnB.data(), h.data());
    const LinearTarget fc1{&layer.mlp.fc1, layer.mlp.fc1B.data(), f.data(), false, true};
    linear(*pool_, scratch_, h.data(), nCtx, {&fc1, 1});
    const LinearTarget fc2{&layer.mlp.fc2, layer.mlp.fc2B.data(), x.data(), true};
    linear(*pool_, scratch_, f.data(), nCtx, {&fc2, 1});
  }
  // Last chance to stop before state is overwritten.
  if (aborted && aborted()) return false;
  state.out.resize(x.size());
  layerNorm(*pool_, x.data(), nCtx, nState, model_.encLnW.data(), model_.encLnB.data(), state.out.data());

  // Cross-attention keys and values, computed once per window and read at
  // every decoding step: stored in float16, keys transposed in tiles.
  const int64_t nText = hp.nTextState, nHead = hp.nTextHead, d = nText / nHead;
  // Keys are padded to whole tiles of 32 positions, values are not. With nCtx = 1500 there are 47
  // tiles, so a head has 1504 key positions, the last 4 of them zero, and 1500 value positions.
  const int64_t tiles = (nCtx + 31) / 32;
  state.crossKHead = tiles * 32 * d;
  state.crossVHead = nCtx * d;
  state.crossK.resize(model_.decoder.size());
  state.crossV.resize(model_.decoder.size());
  k.resize(static_cast<size_t>(nCtx * nText));
  v.resize(static_cast<size_t>(nCtx * nText));
  for (size_t l = 0; l < model_.decoder.size(); ++l) {
    const AttentionWeights& cross = model_.decoder[l].cross;
    const LinearTarget kv[] = {{&cross.k, nullptr, k.data()}, {&cross.v, cross.vB.data(), v.data()}};
    linear(*pool_, scratch_, state.out.data(), nCtx, kv);
    std::vector<uint16_t>& ck = state.crossK[l];
    std::vector<uint16_t>& cv = state.crossV[l];
    ck.resize(static_cast<size_t>(nHead * state.crossKHead));
    cv.resize(static_cast<size_t>(nHead * state.crossVHead));
    pool_->parallelFor(nHead * tiles, [&](int64_t item, int) {
      const int64_t head = item / tiles, t = item % tiles;
      // Within a tile the 32 positions of one key component lie together: component c of position
      // t · 32 + i is at tile[c · 32 + i]. attendF16 reads this layout, so the two must change
      // together.
      uint16_t* tile = ck.data() + head * state.crossKHead + t * 32 * d;
      float column[32];
      for (int64_t c = 0; c < d; ++c) {
        for (int64_t i = 0; i < 32; ++i) {
          const int64_t pos = t * 32 + i;
          column[i] = pos < nCtx ? k[static_cast<size_t>(pos * nText + head * d + c)] : 0.0f;
        }
        accelerate::convertFloatToHalf(column, tile + c * 32, 32);
      }
      // The same work item converts the values of its positions. The bound stops the last tile at
      // nCtx, since the value array has no padding: tile 46 of 1500 positions covers 1472 to 1499.
      for (int64_t pos = t * 32; pos < std::min(nCtx, t * 32 + 32); ++pos) {
        accelerate::convertFloatToHalf(v.data() + pos * nText + head * d,
                                       cv.data() + head * state.crossVHead + pos * d, static_cast<size_t>(d));
      }
    });
  }
  return true;
}

// A cache holds nTextCtx rows of nTextState floats for each decoder layer, one layer after the
// other, with the heads side by side in each row as in attend.
KvCache WhisperTransformer::newCache() const {
  const size_t size = model_.decoder.size() * static_cast<size_t>(model_.hparams.nTextCtx * model_.hparams.nTextState);
  KvCache cache;
  cache.k.assign(size, 0.0f);
  cache.v.assign(size, 0.0f);
  return cache;
}

// Copies only the first from.n positions of each layer. Whatever lies beyond them in the target is
// stale but harmless, because attention reads no position that was not filled before it. A target
// of another size is replaced by a new cache first.
void WhisperTransformer::copyCache(const KvCache& from, KvCache& to) const {
  const size_t layerSize = static_cast<size_t>(model_.hparams.nTextCtx * model_.hparams.nTextState);
  const size_t used = static_cast<size_t>(from.n * model_.hparams.nTextState);
  if (to.k.size() != from.k.size()) to = newCache();
  for (size_t l = 0; l < model_.decoder.size(); ++l) {
    std::copy_n(from.k.begin() + static_cast<std::ptrdiff_t>(l * layerSize), used,
                to.k.begin() + static_cast<std::ptrdiff_t>(l * layerSize));
    std::copy_n(from.v.begin() + static_cast<std::ptrdiff_t>(l * layerSize), used,
                to.v.begin() + static_cast<std::ptrdiff_t>(l * layerSize));
  }
  to.n = from.n;
}

// Cross-attention for a long prompt: each work item is one head over at most kFewRows rows, the
// size attendF16 is also given by decodeFewRows. q and out are nState wide, and an item touches
// only its own head's columns and its own rows.
void WhisperTransformer::crossAttention(size_t layer, const float* q, int64_t m, const EncoderState& encoder,
                                        float* out) {
  const WhisperHParams& hp = model_.hparams;
  const int64_t nState = hp.nTextState, nHead = hp.nTextHead, d = nState / nHead, n = hp.nAudioCtx;
  const float scale = 1.0f / std::sqrt(static_cast<float>(d));
  const int64_t chunk = kFewRows, chunks = (m + chunk - 1) / chunk;
  pool_->parallelFor(nHead * chunks, [&](int64_t item, int thread) {
    const int64_t head = item % nHead, r0 = item / nHead * chunk;
    const int rows = static_cast<int>(std::min(chunk, m - r0));
    float* scores = attention_.get(thread, static_cast<size_t>(rows * n));
    attendF16(encoder.crossK[layer].data() + head * encoder.crossKHead,
              encoder.crossV[layer].data() + head * encoder.crossVHead, n, d, q + r0 * nState + head * d, nState, rows,
              scale, out + r0 * nState + head * d, nState, scores);
    capture(layer, head, r0, rows, scores);
  });
}

// Copies the scores of the requested heads and rows while they are still in the thread's buffer;
// r0 is the batch row of the first score row. Does nothing unless decodeCapturing has set a
// request. It runs on pool threads without a lock, as each head and row has its own place in the
// target.
void WhisperTransformer::capture(size_t layer, int64_t head, int64_t r0, int64_t rows, const float* scores) {
  if (!capture_.heads) return;
  const int64_t n = model_.hparams.nAudioCtx;
  for (size_t h = 0; h < capture_.heads->size(); ++h) {
    const Head& wanted = (*capture_.heads)[h];
    if (static_cast<size_t>(wanted.layer) != layer || wanted.head != head) continue;
    // Intersects the rows at hand with the wanted range, which may span several chunks. For the
    // target, take firstRow 4, rowCount 10 and list entry h = 1: batch row 6 goes to row 1 · 10 +
    // 6 - 4 = 12 of the weights.
    for (int64_t r = std::max(r0, capture_.firstRow); r < std::min(r0 + rows, capture_.firstRow + capture_.rowCount);
         ++r) {
      std::copy_n(scores + (r - r0) * n, n,
                  capture_.weights->data() + (static_cast<int64_t>(h) * capture_.rowCount + r - capture_.firstRow) * n);
    }
  }
}

// A few rows (decoding steps, short prompts): the weights stream once per
// product, and the projections that feed attention run head by head inside
// the attention's own work item, so a layer waits on its threads six times.
void WhisperTransformer::decodeFewRows(const std::vector<Sequence>& sequences, const std::vector<int64_t>& firstRow,
                                       int64_t m, const EncoderState& encoder) {
  const WhisperHParams& hp = model_.hparams;
  const int64_t nState = hp.nTextState, nCtx = hp.nTextCtx, nHead = hp.nTextHead, d = nState / nHead;
  const int64_t nAudio = hp.nAudioCtx;
  const size_t layerSize = static_cast<size_t>(nCtx * nState);
  const float scale = 1.0f / std::sqrt(static_cast<float>(d));
  float *x = dx_.data(), *h = dh_.data(), *q = dq_.data(), *k = dk_.data(), *v = dv_.data(), *a = da_.data();
  float* f = df_.data();

  // Rows c0 .. c0 + d of `w` for every input row: out[g · nState + r] = h[g] · w[r] (+ bias[r]).
  auto project = [&](const Matrix& w, const float* bias, int64_t c0, float* out, float* expand) {
    // Row c0 + r of the weights yields output column c0 + r, so a head can compute just its own d
    // columns of q, k and v. The bias is shifted by c0 to match.
    const RowBlock rows{w.type, w.row(c0), w.rowBytes(), d, nState};
    dotRowBlock(rows, h, nState, static_cast<int>(m), bias ? bias + c0 : nullptr, false, out + c0, nState, expand);
  };

  for (size_t l = 0; l < model_.decoder.size(); ++l) {
    const DecoderLayer& layer = model_.decoder[l];
    layerNormRows(x, m, nState, layer.attn.lnW.data(), layer.attn.lnB.data(), h);
    // Self-attention: each new token sees the cached positions and itself.
    pool_->parallelFor(nHead, [&](int64_t head, int thread) {
      const int64_t c0 = head * d;
      float* expand = scratch_.get(thread, static_cast<size_t>(nState));
      project(layer.attn.q, layer.attn.qB.data(), c0, q, expand);
      project(layer.attn.k, nullptr, c0, k, expand);
      project(layer.attn.v, layer.attn.vB.data(), c0, v, expand);
      float* scores = attention_.get(thread, static_cast<size_t>(nCtx));
      for (size_t si = 0; si < sequences.size(); ++si) {
        const Sequence& s = sequences[si];
        // The new keys and values go into the cache before any row attends, since each token also
        // attends to itself and to the earlier tokens of this call. s.cache->n stays fixed through
        // the layers, so each layer fills the same positions.
        float* ck = s.cache->k.data() + l * layerSize;
        float* cv = s.cache->v.data() + l * layerSize;
        for (int i = 0; i < s.n; ++i) {
          const int64_t row = firstRow[si] + i, pos = s.cache->n + i;
          std::copy_n(k + row * nState + c0, d, ck + pos * nState + c0);
          std::copy_n(v + row * nState + c0, d, cv + pos * nState + c0);
        }
        for (int i = 0; i < s.n; ++i) {
          // The causal mask is just a length: with 5 cached positions, the third new token (i = 2)
          // reads positions 0 to 7, and later ones are not scored.
          const int64_t row = firstRow[si] + i, total = s.cache->n + i + 1;
          const float* qr = q + row * nState + c0;
          // The cached keys of this head are treated as a float matrix of total rows, d wide and
          // nState apart, so one product with the query gives all the scores.
          const RowBlock keys{GgmlType::f32, reinterpret_cast<const uint8_t*>(ck + c0),
                              static_cast<int64_t>(nState * sizeof(float)), total, d};
          dotRowBlock(keys, qr, 0, 1, nullptr, false, scores, 0, expand);
          for (int64_t j = 0; j < total; ++j) scores[j] *= scale;
          softmaxRow(scores, total);
          float* o = a + row * nState + c0;
          // The weighted sum below accumulates, and the buffer still holds values from earlier
          // work.
          std::fill(o, o + d, 0.0f);
          for (int64_t j = 0; j < total; ++j) {
            const float sj = scores[j];
            const float* vr = cv + j * nState + c0;
            for (int64_t c = 0; c < d; ++c) o[c] += sj * vr[c];
          }
        }
      }
    });
    LinearTarget out{&layer.attn.o, layer.attn.oB.data(), x, true, false};
    linear(*pool_, scratch_, a, m, {&out, 1});

    layerNormRows(x, m, nState, layer.cross.lnW.data(), layer.cross.lnB.data(), h);
    pool_->parallelFor(nHead, [&](int64_t head, int thread) {
      const int64_t c0 = head * d;
      project(layer.cross.q, layer.cross.qB.data(), c0, q, scratch_.get(thread, static_cast<size_t>(nState)));
      // Here the buffer holds m rows of nAudio scores, because capture reads them all after the
      // attention has finished.
      float* scores = attention_.get(thread, static_cast<size_t>(m * nAudio));
      attendF16(encoder.crossK[l].data() + head * encoder.crossKHead,
                encoder.crossV[l].data() + head * encoder.crossVHead, nAudio, d, q + c0, nState, static_cast<int>(m),
                scale, a + c0, nState, scores);
      capture(l, head, 0, m, scores);
    });
    LinearTarget crossOut{&layer.cross.o, layer.cross.oB.data(), x, true, false};
    linear(*pool_, scratch_, a, m, {&crossOut, 1});

    layerNormRows(x, m, nState, layer.mlp.lnW.data(), layer.mlp.lnB.data(), h);
    LinearTarget fc1{&layer.mlp.fc1, layer.mlp.fc1B.data(), f, false, true};
    linear(*pool_, scratch_, h, m, {&fc1, 1});
    LinearTarget fc2{&layer.mlp.fc2, layer.mlp.fc2B.data(), x, true, false};
    linear(*pool_, scratch_, f, m, {&fc2, 1});
  }
}

// Long prompts: the same layer computation as decodeFewRows, but with whole-matrix products that
// are split over the threads. Both must keep giving the same result and the same cache contents,
// since a sequence can start with a long prompt here and continue with single tokens there.
void WhisperTransformer::decodeManyRows(const std::vector<Sequence>& sequences, const std::vector<int64_t>& firstRow,
                                        int64_t m, const EncoderState& encoder) {
  const WhisperHParams& hp = model_.hparams;
  const int64_t nState = hp.nTextState, nCtx = hp.nTextCtx, nHead = hp.nTextHead, d = nState / nHead;
  const size_t layerSize = static_cast<size_t>(nCtx * nState);
  const float scale = 1.0f / std::sqrt(static_cast<float>(d));
  float *x = dx_.data(), *h = dh_.data(), *q = dq_.data(), *k = dk_.data(), *v = dv_.data(), *a = da_.data();
  float* f = df_.data();
  const int64_t size = m * nState;
  for (size_t l = 0; l < model_.decoder.size(); ++l) {
    const DecoderLayer& layer = model_.decoder[l];
    layerNorm(*pool_, x, m, nState, layer.attn.lnW.data(), layer.attn.lnB.data(), h);
    const LinearTarget qkv[] = {{&layer.attn.q, layer.attn.qB.data(), q},
                                {&layer.attn.k, nullptr, k},
                                {&layer.attn.v, layer.attn.vB.data(), v}};
    linear(*pool_, scratch_, h, m, qkv);
    for (size_t si = 0; si < sequences.size(); ++si) {
      const Sequence& s = sequences[si];
      // All rows of a sequence enter the cache before attention starts, so the product below can
      // read old and new keys as one matrix.
      std::copy_n(k + firstRow[si] * nState, s.n * nState, s.cache->k.data() + l * layerSize + s.cache->n * nState);
      std::copy_n(v + firstRow[si] * nState, s.n * nState, s.cache->v.data() + l * layerSize + s.cache->n * nState);
    }
    // Self-attention: each new token sees the cached positions and the new ones before it.
    pool_->parallelFor(static_cast<int64_t>(sequences.size()) * nHead, [&](int64_t item, int thread) {
      // Each item is one head of one sequence. Sequences may differ in both cached length and
      // number of new tokens.
      const size_t si = static_cast<size_t>(item / nHead);
      const int64_t head = item % nHead;
      const Sequence& s = sequences[si];
      const int64_t past = s.cache->n, total = past + s.n;
      const float* ck = s.cache->k.data() + l * layerSize;
      const float* cv = s.cache->v.data() + l * layerSize;
      float* scores = attention_.get(thread, static_cast<size_t>(s.n * total));
      sgemm(Transpose::no, Transpose::yes, s.n, static_cast<int>(total), static_cast<int>(d), scale,
            q + firstRow[si] * nState + head * d, static_cast<int>(nState), ck + head * d, static_cast<int>(nState),
            0.0f, scores, static_cast<int>(total));
      for (int i = 0; i < s.n; ++i) {
        float* row = scores + i * total;
        // The product scores every new token against all new positions, later ones included.
        // Softmax over the allowed prefix and zeros after it act as the causal mask: with 2 cached
        // and 3 new positions, row 0 keeps 3 columns and clears 2. Without the zeros, the next
        // product would mix in raw scores of later tokens.
        softmaxRow(row, past + i + 1);
        std::fill(row + past + i + 1, row + total, 0.0f);
      }
      sgemm(Transpose::no, Transpose::no, s.n, static_cast<int>(d), static_cast<int>(total), 1.0f, scores,
            static_cast<int>(total), cv + head * d, static_cast<int>(nState), 0.0f,
            a + firstRow[si] * nState + head * d, static_cast<int>(nState));
    });
    // h is free again once q, k and v are computed, so it takes the projected output before the
    // residual sum.
    linear(*pool_, scratch_, a, m, layer.attn.o, layer.attn.oB.data(), h);
    addInPlace(*pool_, x, h, size);

    layerNorm(*pool_, x, m, nState, layer.cross.lnW.data(), layer.cross.lnB.data(), h);
    linear(*pool_, scratch_, h, m, layer.cross.q, layer.cross.qB.data(), q);
    crossAttention(l, q, m, encoder, a);
    linear(*pool_, scratch_, a, m, layer.cross.o, layer.cross.oB.data(), h);
    addInPlace(*pool_, x, h, size);

    layerNorm(*pool_, x, m, nState, layer.mlp.lnW.data(), layer.mlp.lnB.data(), h);
    linear(*pool_, scratch_, h, m, layer.mlp.fc1, layer.mlp.fc1B.data(), f);
    gelu(*pool_, f, m * 4 * nState);
    linear(*pool_, scratch_, f, m, layer.mlp.fc2, layer.mlp.fc2B.data(), h);
    addInPlace(*pool_, x, h, size);
  }
}

// Gives one row of nVocab logits per sequence, for its last token, in the order of sequences.
bool WhisperTransformer::decode(const std::vector<Sequence>& sequences, const EncoderState& encoder,
                                std::vector<float>& logits) {
  return decodeRows(sequences, -1, encoder, logits);
}

// Gives two rows of logits: first the row of token index, then that of the last token. They are
// equal when index is sequence.n - 1. An index outside the sequence returns false and leaves the
// cache alone.
bool WhisperTransformer::decodeWithRowAt(const Sequence& sequence, int index, const EncoderState& encoder,
                                         std::vector<float>& logits) {
  if (index < 0 || index >= sequence.n) return false;
  return decodeRows({sequence}, index, encoder, logits);
}

// Decodes the sequence and keeps cross-attention weights, laid out as heads × rowCount ×
// nAudioCtx. firstRow counts from the first token of this call, not from the start of the cache.
// The tokens are appended to the cache as in any decode, and the logits are dropped.
bool WhisperTransformer::decodeCapturing(const Sequence& sequence, const EncoderState& encoder,
                                         const std::vector<Head>& heads, int firstRow, int rowCount,
                                         std::vector<float>& weights) {
  if (firstRow < 0 || rowCount <= 0 || firstRow + rowCount > sequence.n) return false;
  weights.assign(heads.size() * static_cast<size_t>(rowCount) * static_cast<size_t>(model_.hparams.nAudioCtx), 0.0f);
  capture_ = {&heads, firstRow, rowCount, &weights};
  // capture_ points at the caller's heads and weights, so it has to be cleared on each way out, an
  // exception included; otherwise the next decode would write through old pointers.
  struct Reset {
    Capture& c;
    ~Reset() { c = {}; }
  } reset{capture_};
  std::vector<float> logits;
  return decodeRows({sequence}, -1, encoder, logits);
}

// Shared body of the decode calls. Each sequence must have its own cache, as its rows are written
// from cache->n onwards. extraIndex, if not negative, asks for one more row of logits from the
// first sequence.
bool WhisperTransformer::decodeRows(const std::vector<Sequence>& sequences, int extraIndex,
                                    const EncoderState& encoder, std::vector<float>& logits) {
  const WhisperHParams& hp = model_.hparams;
  const int64_t nState = hp.nTextState, nCtx = hp.nTextCtx;
  int64_t m = 0;
  std::vector<int64_t> firstRow;
  for (const Sequence& s : sequences) {
    // All sequences are checked before anything is written, so a false return leaves caches and
    // logits unchanged. Empty sequences, token ids outside the vocabulary and sequences that would
    // overrun nTextCtx are refused.
    if (s.n <= 0 || s.cache->n + s.n > nCtx) return false;
    for (int i = 0; i < s.n; ++i) {
      if (s.tokens[i] < 0 || s.tokens[i] >= hp.nVocab) return false;
    }
    // The tokens of all sequences are stacked into one batch: lengths 4 and 1 give firstRow 0 and
    // 4, and m = 5.
    firstRow.push_back(m);
    m += s.n;
  }
  const size_t size = static_cast<size_t>(m * nState);
  for (auto* b : {&dx_, &dh_, &dq_, &dk_, &dv_, &da_}) {
    // The buffers only grow, so single-token steps after a long prompt allocate nothing here.
    // Their size can therefore exceed m · nState, and the layer loops go by m.
    if (b->size() < size) b->resize(size);
  }
  if (df_.size() < 4 * size) df_.resize(4 * size);

  for (size_t si = 0; si < sequences.size(); ++si) {
    const Sequence& s = sequences[si];
    for (int i = 0; i < s.n; ++i) {
      float* row = dx_.data() + (firstRow[si] + i) * nState;
      expandRow(model_.tokenEmbedding.type, model_.tokenEmbedding.row(s.tokens[i]), row, nState);
      // Positions continue from the cached length: with 5 tokens cached, the first new one takes
      // position 5.
      const float* pos = model_.decPositional.data() + (s.cache->n + i) * nState;
      for (int64_t c = 0; c < nState; ++c) row[c] += pos[c];
    }
  }
  if (m <= kFewRows) {
    decodeFewRows(sequences, firstRow, m, encoder);
  } else {
    decodeManyRows(sequences, firstRow, m, encoder);
  }
  // The caches advance only after the last layer, because each layer uses the old n to place its
  // keys and values. The pointer in Sequence makes this visible to the caller.
  for (const Sequence& s : sequences) s.cache->n += s.n;

  std::vector<int64_t> rows;
  // The extra row comes first. For lengths 4 and 1 without it, the batch rows read are 3 and 4;
  // for one sequence of 4 with extraIndex 0, they are 0 and 3.
  if (extraIndex >= 0) rows.push_back(firstRow[0] + extraIndex);
  for (size_t si = 0; si < sequences.size(); ++si) rows.push_back(firstRow[si] + sequences[si].n - 1);
  const int64_t nRows = static_cast<int64_t>(rows.size());
  dlast_.resize(static_cast<size_t>(nRows * nState));
  for (int64_t r = 0; r < nRows; ++r) {
    std::copy_n(dx_.data() + rows[static_cast<size_t>(r)] * nState, nState, dlast_.data() + r * nState);
  }
  layerNormRows(dlast_.data(), nRows, nState, model_.decLnW.data(), model_.decLnB.data(), dlast_.data());
  logits.resize(static_cast<size_t>(nRows * hp.nVocab));
  // The token embedding doubles as the output projection, without a bias. Only the selected rows
  // go through it, which spares a product with the whole vocabulary for the other prompt tokens.
  linear(*pool_, scratch_, dlast_.data(), nRows, model_.tokenEmbedding, nullptr, logits.data());
  return true;
}

}  // namespace korvello::whisper
