/*
 * Exercises the PLDA transform against small generated ONNX models whose "rho" is simply a slice
 * of the input, so expected values can be read off the embeddings. Each test builds a model from a
 * spec, writes it to a scratch folder, loads it and runs the coroutine to completion on the test
 * thread. Restricting the batch sizes a model accepts makes wrong batching fail visibly. Captured
 * log lines show whether the warm-up ran and failed, since that failure never reaches the caller.
 */
#include "libs/sondrel/diarization/offline/plda_transform.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/concurrency/cancellation.h"
#include "core/concurrency/run_blocking.h"
#include "core/concurrency/task_handle.h"
#include "core/concurrency/testing/blocking_wait.h"
#include "core/concurrency/testing/event.h"
#include "core/posix_file.h"
#include "core/testing/capturing_log_sink.h"
#include "core/testing/starting_values.h"
#include "libs/sondrel/diarization/offline/offline_diarization_error.h"
#include "libs/sondrel/testing/offline_diarizer_test_models.h"

namespace sondrel {
namespace {

namespace fs = std::filesystem;
using korvello::LogLevel;
using korvello::Task;
using korvello::testing::blockingWait;
using korvello::testing::OnnxModelSpec;
using korvello::testing::OnnxType;

// "rho" is the first `rhoWidth` values of each embedding (a split of the 256
// into 256 / rhoWidth parts), optionally cast; `accepted` lists the only
// batch sizes the input takes.
OnnxModelSpec splittingPlda(std::int64_t rhoWidth, std::vector<std::int64_t> accepted = {},
                            std::string outputName = "rho", OnnxType type = OnnxType::float32) {
  OnnxModelSpec spec;
  spec.inputs = {{"embeddings", OnnxType::float32, {std::string("batch"), std::int64_t{256}}}};
  std::vector<std::string> parts;
  // A width of 128 splits the 256 values into 2 parts and a width of 64 into 4. Only part0 becomes
  // the named output.
  for (std::int64_t i = 0; i < 256 / rhoWidth; ++i) parts.push_back("part" + std::to_string(i));
  spec.nodes.push_back({"Split", {"embeddings"}, parts, {{"axis", 1}}});
  if (type == OnnxType::float32) {
    spec.nodes.push_back({"Identity", {"part0"}, {outputName}, {}});
  } else {
    spec.nodes.push_back({"Cast", {"part0"}, {outputName}, {{"to", static_cast<std::int64_t>(type)}}});
  }
  spec.outputs = {{outputName, type, {std::string("batch"), rhoWidth}}};
  // The remaining parts are declared as outputs of their own, so the model returns more than the
  // one value the transform reads.
  for (std::size_t i = 1; i < parts.size(); ++i) {
    spec.outputs.push_back({parts[i], OnnxType::float32, {std::string("batch"), rhoWidth}});
  }
  if (!accepted.empty()) {
    std::string shapes;
    // Joins the sizes with semicolons: {32, 6} becomes "32x256;6x256". With no sizes given the
    // metadata entry is left out, and a batch of one passes too.
    for (auto b : accepted) shapes += (shapes.empty() ? "" : ";") + std::to_string(b) + "x256";
    spec.metadata["embeddings.enumeratedShapes"] = shapes;
  }
  return spec;
}

std::vector<std::vector<float>> numberedEmbeddings(std::size_t count) {
  std::vector<std::vector<float>> embeddings(count, std::vector<float>(256));
  for (std::size_t i = 0; i < count; ++i) {
    // Each value encodes its place: embedding 69 holds 69000 to 69255, so a swapped row or a
    // shifted column shows at once. Whole numbers this small are exact in float, which permits the
    // exact comparisons in the tests.
    for (std::size_t j = 0; j < 256; ++j) embeddings[i][j] = static_cast<float>(i * 1000 + j);
  }
  return embeddings;
}

// Gives each test its own scratch folder and log capture. The log level is global state: the
// constructor lowers it to debug, because the warm-up reports its failure at that level, and the
// destructor puts the earlier level back.
class PLDATransformTest : public ::testing::Test {
protected:
  PLDATransformTest()
      : scratch_(korvello::PrivateScratchDirectory::create("sondrel-plda-test")), previous_(korvello::minimumLogLevel()) {
    korvello::setStandardErrorLogging(false);
    korvello::setMinimumLogLevel(LogLevel::debug);
  }
  ~PLDATransformTest() override {
    korvello::setMinimumLogLevel(previous_);
    korvello::setStandardErrorLogging(true);
  }

  PLDATransform transform(const OnnxModelSpec& spec) {
    // The counter gives each model of a test its own folder, plda1 and then plda2, so several can
    // exist side by side.
    const fs::path folder = fs::path(scratch_.path()) / ("plda" + std::to_string(++models_) + ".mlmodelc");
    testing::writeTestModel(folder, spec);
    return PLDATransform(korvello::MLModel::load(folder), std::vector<double>(128, 0.5));
  }
  static std::vector<std::vector<double>> run(const PLDATransform& plda, std::vector<std::vector<float>> embeddings) {
    // The lambda captures by reference, which holds because blockingWait returns only after the
    // coroutine has finished. transform receives its own copy of the embeddings.
    return blockingWait([&]() -> Task<std::vector<std::vector<double>>> {
      auto transforming = plda.transform(embeddings);
      co_return co_await std::move(transforming);
    });
  }
  // Counts over all lines captured since the fixture was built, so the number adds up across
  // transforms and tests compare totals.
  int warmupFailures() const {
    int count = 0;
    for (const auto& line : log_.lines()) {
      if (line.category == "OfflinePLDA" && line.message.starts_with("PLDA warmup skipped due to error: ")) ++count;
    }
    return count;
  }

  korvello::PrivateScratchDirectory scratch_;
  LogLevel previous_;
  korvello::testing::CapturingLogSink log_;
  int models_ = 0;
};

TEST_F(PLDATransformTest, SeventyEmbeddingsRunAsOneWarmUpThen32And32And6InOrder) {
  // The model accepts batches of 32 and 6 only: the warm-up's batch of one
  // fails (and says so once), any other batching would fail the transform.
  const auto plda = transform(splittingPlda(128, {32, 6}));
  const auto rho = run(plda, numberedEmbeddings(70));
  ASSERT_EQ(rho.size(), 70u);
  for (std::size_t i = 0; i < rho.size(); ++i) {
    ASSERT_EQ(rho[i].size(), 128u);
    // The first and last value of each row pin down both order and width: row 69 must run from
    // 69000 to 69127.
    EXPECT_EQ(rho[i][0], static_cast<double>(i * 1000)) << i;
    EXPECT_EQ(rho[i][127], static_cast<double>(i * 1000 + 127)) << i;
  }
  EXPECT_EQ(warmupFailures(), 1);
  EXPECT_TRUE(run(plda, {}).empty());
  EXPECT_EQ(warmupFailures(), 1);  // nothing at all for an empty list
  EXPECT_EQ(plda.phiParameters().size(), 128u);
}

TEST_F(PLDATransformTest, RefusesBadEmbeddingsAndMissingOrShortOutputs) {
  const auto strict = transform(splittingPlda(128, {32, 6}));
  auto embeddings = numberedEmbeddings(3);
  // The short embedding is the second of three, so a check of the first one alone would miss it.
  embeddings[1].pop_back();
  const auto message = [&](const PLDATransform& plda, std::vector<std::vector<float>> input) -> std::string {
    try {
      run(plda, std::move(input));
    } catch (const OfflineDiarizationError& e) {
      return e.what();
    }
    return "no error";
  };
  EXPECT_EQ(message(strict, embeddings), "Invalid configuration: Expected 256-dim embeddings, got 255");
  EXPECT_EQ(warmupFailures(), 0);  // refused before any prediction

  // The model runs but names its output "projection", so the failure comes from the lookup of
  // "rho" after the prediction.
  EXPECT_EQ(message(transform(splittingPlda(128, {}, "projection")), numberedEmbeddings(2)),
            "Processing failed: PldaRho model did not produce rho output");
  // Two rows of 64 values make 128, while the transform expects 2 * 128 = 256.
  EXPECT_EQ(message(transform(splittingPlda(64)), numberedEmbeddings(2)),
            "Processing failed: Model output rho holds 128 values, expected 256");
  // The shape is right here and only the element type is wrong, so the refusal comes from the
  // output reader.
  EXPECT_EQ(message(transform(splittingPlda(128, {}, "rho", OnnxType::int32)), numberedEmbeddings(1)),
            "Processing failed: Model output rho has element type Int32, expected Float32 or Float16");

  // Float16 output is converted (these values are exact in half precision).
  std::vector<std::vector<float>> small(2, std::vector<float>(256, 0.5f));
  small[1][0] = -2.0f;
  const auto half = run(transform(splittingPlda(128, {}, "rho", OnnxType::float16)), small);
  EXPECT_EQ(half[1][0], -2.0);
  EXPECT_EQ(half[0][5], 0.5);

  const auto one = transform(splittingPlda(128));
  // Three values are refused by transformOne's own length check, before the model is used.
  EXPECT_THROW(blockingWait([&]() -> Task<std::vector<double>> {
                 auto transforming = one.transformOne(std::vector<float>(3, 1.0f));
                 co_return co_await std::move(transforming);
               }),
               OfflineDiarizationError);
  const auto single = blockingWait([&]() -> Task<std::vector<double>> {
    auto transforming = one.transformOne(numberedEmbeddings(1)[0]);
    co_return co_await std::move(transforming);
  });
  EXPECT_EQ(single.size(), 128u);
}

TEST_F(PLDATransformTest, CancellationEndsTheTransformBeforeItsNextBatch) {
  const auto plda = transform(splittingPlda(128, {32, 6}));
  korvello::testing::Event release;
  auto handle = korvello::spawn(korvello::TaskPriority::medium, [&]() -> Task<std::vector<std::vector<double>>> {
    // Holds the task back until it has been cancelled. Without the event, the transform could
    // finish a batch before cancel() is called.
    co_await korvello::runBlocking([&] { release.wait(); });
    auto transforming = plda.transform(numberedEmbeddings(40));
    co_return co_await std::move(transforming);
  });
  // The cancel must come before the release, so that the request is already pending when transform
  // starts. The warm-up still makes its attempt, and the check ahead of the first batch then
  // throws.
  handle.cancel();
  release.set();
  EXPECT_THROW(blockingWait([&]() -> Task<std::vector<std::vector<double>>> { co_return co_await handle.value(); }),
               korvello::CancellationError);
  EXPECT_EQ(warmupFailures(), 1);  // the warm-up ran; no batch did
}

TEST_F(PLDATransformTest, CosineScore) {
  const auto plda = transform(splittingPlda(128));
  std::vector<double> a(128);
  // The offset keeps the first component away from zero, as sin(0) + 0.1 is 0.1. The vector is
  // clearly non-zero, so its cosine with itself is defined.
  for (std::size_t i = 0; i < a.size(); ++i) a[i] = std::sin(static_cast<double>(i)) + 0.1;
  EXPECT_NEAR(plda.score(a, a), 1.0, 1e-12);
  std::vector<double> negative = a;
  for (double& x : negative) x = -x;
  EXPECT_NEAR(plda.score(a, negative), -1.0, 1e-12);
  EXPECT_EQ(plda.score(a, std::vector<double>(128, 0.0)), 0.0);
  // Two equal vectors would have a cosine of 1, so the 0 shows that the required length of 128 is
  // checked and not just that the sizes match.
  EXPECT_EQ(plda.score(std::vector<double>(127, 1.0), std::vector<double>(127, 1.0)), 0.0);
  EXPECT_EQ(plda.score(a, std::vector<double>(129, 1.0)), 0.0);
}

KORVELLO_STARTING_VALUE_PROBE("sondrel", "PLDATransform", answers) {
  // The constructor only stores its arguments, so a null model and an empty psi are enough to read
  // the default field values. Nothing here may predict.
  const PLDATransform plda(nullptr, {});
  answers.text("logger.subsystem", plda.logger.subsystem());
  answers.text("logger.category", plda.logger.category());
  answers.value("embeddingDimension", plda.embeddingDimension);
  answers.value("maxBatchSize", plda.maxBatchSize);
  answers.value("rhoDimension", plda.rhoDimension);
}

}  // namespace
}  // namespace sondrel
