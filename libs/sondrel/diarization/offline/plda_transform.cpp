/*
 * Runs speaker embeddings through the PldaRho model in bounded batches and compares the resulting
 * vectors. A transform checks all lengths first, warms the model up, then copies each slice of
 * embeddings into one input array, awaits the prediction and appends the rows in input order. The
 * single-embedding call goes through the same path as a list of one. Scoring is plain arithmetic
 * and needs no model.
 */
#include "libs/sondrel/diarization/offline/plda_transform.h"

#include <cmath>
#include <cstring>
#include <string>

#include <fmt/format.h>

#include "core/concurrency/cancellation.h"
#include "libs/sondrel/diarization/offline/offline_diarization_error.h"
#include "libs/sondrel/hub/download_types.h"
#include "libs/sondrel/runtime/ml_model_utilities.h"
#include "libs/sondrel/runtime/model_output_reader.h"
#include "libs/sondrel/runtime/zero_copy_feature_provider.h"

namespace sondrel {

using korvello::MLFeatureValue;
using korvello::MLMultiArrayDataType;

PLDATransform::PLDATransform(std::shared_ptr<const korvello::MLModel> model, std::vector<double> psiValues)
    : pldaRhoModel(std::move(model)), psi(std::move(psiValues)) {}

// Predicts on one zero row and discards the output without looking at it, so a model that lacks
// "rho" can still pass here and fail in the first real batch.
korvello::Task<void> PLDATransform::warmUp() const {
  std::exception_ptr failure;
  try {
    const auto buffer = memoryOptimizer->getPooledBuffer(
        "offline_plda_warmup_embedding_" + std::to_string(embeddingDimension), {1, embeddingDimension},
        MLMultiArrayDataType::float32);
    fill(*buffer, 0.0);
    const ZeroCopyDiarizerFeatureProvider input({{"embeddings", MLFeatureValue::multiArray(buffer)}});
    auto predicting = compatPrediction(*pldaRhoModel, input);
    (void)co_await std::move(predicting);
  } catch (const korvello::CancellationError&) {
    throw;
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) logger.debug("PLDA warmup skipped due to error: " + errorDescription(failure));
}

korvello::Task<std::vector<std::vector<double>>> PLDATransform::transformBatch(
    const std::vector<std::vector<float>>& embeddings, std::size_t begin, std::size_t end) const {
  // The signed difference lets an empty or reversed range end here: begin 5 and end 3 give -2 and
  // an empty result, before anything is allocated.
  const auto batch = static_cast<std::int64_t>(end - begin);
  if (batch <= 0) co_return std::vector<std::vector<double>>{};
  if (batch > maxBatchSize) {
    throw OfflineDiarizationError::invalidBatchSize(
        fmt::format("PldaRho batch size must be <= {}, got {}", maxBatchSize, batch));
  }
  const auto input = memoryOptimizer->createAlignedArray({batch, embeddingDimension}, MLMultiArrayDataType::float32);
  auto* base = static_cast<float*>(input->dataPointer());
  const std::int64_t rowStride = input->strides()[0];
  for (std::int64_t i = 0; i < batch; ++i) {
    const auto& embedding = embeddings[begin + static_cast<std::size_t>(i)];
    // Copies 256 floats without checking the embedding's size; transform has checked the lengths
    // beforehand, and a direct caller must do the same. The destination advances by the array's
    // own row stride, counted in floats, so the copy does not assume packed rows.
    std::memcpy(base + i * rowStride, embedding.data(), static_cast<std::size_t>(embeddingDimension) * sizeof(float));
  }
  const ZeroCopyDiarizerFeatureProvider provider({{"embeddings", MLFeatureValue::multiArray(input)}});
  auto predicting = compatPrediction(*pldaRhoModel, provider);
  const auto output = co_await std::move(predicting);
  const auto rho = output->featureValue("rho");
  if (!rho || !rho->multiArrayValue()) {
    throw OfflineDiarizationError::processingFailed("PldaRho model did not produce rho output");
  }
  // The expected count ties the output to the batch: 32 rows need 32 * 128 = 4096 values. Row i
  // then starts at i * 128 and is widened to double.
  const std::vector<float> values = readFloatOutput(*rho->multiArrayValue(), "rho", batch * rhoDimension,
                                                     OfflineDiarizationError::processingFailed);
  std::vector<std::vector<double>> rows(static_cast<std::size_t>(batch));
  for (std::int64_t i = 0; i < batch; ++i) {
    const float* row = values.data() + i * rhoDimension;
    rows[static_cast<std::size_t>(i)].assign(row, row + rhoDimension);
  }
  co_return rows;
}

// The list is taken by value so that the coroutine owns it across suspensions, while
// transformBatch only refers to it. The warm-up runs on every call with a non-empty list.
korvello::Task<std::vector<std::vector<double>>> PLDATransform::transform(
    std::vector<std::vector<float>> embeddings) const {
  std::vector<std::vector<double>> result;
  if (embeddings.empty()) co_return result;
  for (const auto& embedding : embeddings) {
    if (static_cast<std::int64_t>(embedding.size()) != embeddingDimension) {
      throw OfflineDiarizationError::invalidConfiguration(
          fmt::format("Expected {}-dim embeddings, got {}", embeddingDimension, embedding.size()));
    }
  }
  korvello::Task<void> warming = warmUp();
  co_await std::move(warming);
  result.reserve(embeddings.size());
  const auto step = static_cast<std::size_t>(maxBatchSize);
  // The last slice is cut at the list's end: 70 embeddings give the ranges 0–32, 32–64 and 64–70.
  // Cancellation is checked before each slice, the first included, so a cancelled call returns no
  // partial result.
  for (std::size_t start = 0; start < embeddings.size(); start += step) {
    korvello::checkCancellation();
    auto batching = transformBatch(embeddings, start, std::min(start + step, embeddings.size()));
    auto rows = co_await std::move(batching);
    for (auto& row : rows) result.push_back(std::move(row));
  }
  co_return result;
}

// Checks the length before wrapping the embedding in a list, so the error speaks of one embedding.
// The model then sees a batch of one.
korvello::Task<std::vector<double>> PLDATransform::transformOne(std::vector<float> embedding) const {
  if (static_cast<std::int64_t>(embedding.size()) != embeddingDimension) {
    throw OfflineDiarizationError::invalidConfiguration(
        fmt::format("Expected {}-dim embedding, got {}", embeddingDimension, embedding.size()));
  }
  auto transforming = transform({std::move(embedding)});
  auto rows = co_await std::move(transforming);
  if (rows.empty()) co_return std::vector<double>{};
  co_return std::move(rows.front());
}

double PLDATransform::score(const std::vector<double>& a, const std::vector<double>& b) const {
  if (static_cast<std::int64_t>(a.size()) != rhoDimension || b.size() != a.size()) return 0;
  double dot = 0;
  double na = 0;
  double nb = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    dot += a[i] * b[i];
    na += a[i] * a[i];
    nb += b[i] * b[i];
  }
  // Taking the roots before multiplying keeps large inputs in range: two squared norms of 1e200
  // would overflow as a product, while their roots multiply to 1e200. A zero vector makes the
  // denominator 0 and the score 0.
  const double denominator = std::sqrt(na) * std::sqrt(nb);
  return denominator > 0 ? dot / denominator : 0;
}

}  // namespace sondrel
