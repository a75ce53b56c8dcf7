// Threads meet here (the thread sanitizer runs this file): segmentation
// workers predicting at once while another thread unloads the model.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <thread>

#include "core/concurrency/task_handle.h"
#include "core/concurrency/testing/blocking_wait.h"
#include "core/scratch_files.h"
#include "libs/lomarind/testing/captured_log.h"
#include "libs/tessivane/models/speaker_segmenter_model.h"
#include "libs/tessivane/testing/segmenter_stand_ins.h"

namespace tessivane {
namespace {

using korvello::Task;

// Twelve full chunks for four workers leave chunks waiting after each worker has taken its first,
// so work is still queued when the slot can be emptied.
TEST(SpeakerSegmenterConcurrencyTest, AnUnloadDuringPredictionStopsNoWorker) {
  const auto folder = korvello::PrivateScratchDirectory::create("tessivane-segmenter-threads");
  const std::filesystem::path url = std::filesystem::path(folder.path()) / "Segmenter.mlmodelc";
  testing::writeSegmenterStandIn(url);
  auto model = std::make_shared<SpeakerSegmenterModel>(url, korvello::MLComputeUnits::cpuOnly, 4, false);
  korvello::testing::blockingWait([model] { return model->loadModel(false); });

  // Capture starts before the prediction does, so no worker line is missed. The split line reads
  // "[SpeakerSegmenter] split" and does not match the prefix waited for below, which needs a
  // worker number in brackets.
  lomarind::testing::SharedCapturedLog log;
  const std::vector<float> samples(12 * 480000, 0.25f);
  auto [stream, continuation] = SegmenterOutputStream::makeStream();
  auto predicting = korvello::spawn(korvello::TaskPriority::medium, korvello::globalExecutor(),
                                    [&, c = continuation]() -> Task<void> {
                                      Task<void> predicting = model->predict(samples, c, 0);
                                      co_await std::move(predicting);
                                    });
  // Once a worker runs, the prediction holds its model: unloading now must not stop it.
  ASSERT_TRUE(log.waitFor("[SpeakerSegmenter][", 1));
  std::thread unloader([model] { model->unloadModel(); });
  // Joining first means the slot is already empty while the rest of the prediction is awaited.
  unloader.join();
  korvello::testing::blockingWait([predicting] { return predicting.value(); });

  // Outputs come in completion order, so the indices are gathered as a set: twelve entries mean
  // twelve different chunks arrived.
  std::set<std::int64_t> chunks;
  korvello::testing::blockingWait([&, s = stream]() -> Task<void> {
    while (auto output = co_await s.next()) {
      // A failed chunk yields a placeholder without feature names, so a non-empty list shows that
      // the model really ran.
      EXPECT_FALSE((*output)->featureNames().empty()) << (*output)->chunkIndex;
      chunks.insert((*output)->chunkIndex);
    }
  });
  EXPECT_EQ(chunks.size(), 12u);
  // Finishing the prediction must not put the model back into the slot.
  EXPECT_EQ(model->model(), nullptr);
}

}  // namespace
}  // namespace tessivane
