// The live transcript on a three-hour recording (offscreen): one progressive
// change applied in place, a full rebuild of the document, and the display
// builder over the timed source lines of the same length.
#include <benchmark/benchmark.h>

#include <QApplication>

#include <string>
#include <vector>

#include "domain/transcription/progressive_transcript_formatter.h"
#include "records/progressive_transcript_source.h"
#include "ui/record_detail/post_recording_transcript_view.h"
#include "presentation/record_detail/transcript_display_builder.h"

namespace korvello {
namespace {

// One application per process: another benchmark may have made it.
QApplication& liveBenchApplication() {
  if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance())) return *existing;
  // QApplication keeps a reference to argc and uses argv for its whole life, so these are static
  // rather than locals of this function.
  static int argc = 1;
  static char name[] = "live_transcript_bench";
  static char* argv[] = {name, nullptr};
  // The lambda runs once, on the first call that finds no application. The object is never
  // deleted, so it stays valid for benchmarks that run later.
  static QApplication* app = [] {
    // Must come before the constructor below, which picks and loads the platform plugin.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return new QApplication(argc, argv);
  }();
  return *app;
}

// 10,800 seconds / 6 = 1800 blocks, numbered 0 to 1799; the last one starts at 10,794 s.
constexpr int kLiveBenchBlocks = 3 * 3600 / 6;  // a block every six seconds

// Text and times depend only on the block's index, so a later call carries on the same timeline:
// block 1800 starts at 10,800.0 s and ends at 10,805.5 s.
std::vector<FullAudioTranscriptBlock> liveBenchBlocks(int first, int count) {
  std::vector<FullAudioTranscriptBlock> blocks;
  for (int i = first; i < first + count; ++i) {
    blocks.push_back({"Sentence number " + std::to_string(i) + " of the meeting, said by someone in the room.",
                      i * 6.0, i * 6.0 + 5.5, std::nullopt});
  }
  return blocks;
}

// Holds one transcript under one cycle and a rising revision. The inputs point at this object's
// own source, so a copied or moved document would still refer to the old one.
struct LiveBenchDocument {
  ProgressiveTranscriptFormatter formatter;
  ProgressiveTranscriptSource source;
  Uuid cycle = Uuid::random();
  std::int64_t revision = 1;
  PostRecordingTranscriptInputs inputs;

  explicit LiveBenchDocument(TranscriptFormat format) {
    source.apply(formatter.makeChange(ProgressiveTranscriptUpdate::reset(revision, liveBenchBlocks(0, kLiveBenchBlocks), format),
                                      cycle));
    inputs.recordID = Uuid::random();
    inputs.source = &source;
    inputs.transcriptChange = source.change();
  }
  // The revision is raised before use, so the first append after the constructor's reset carries
  // revision 2. The inputs hold the change themselves and must be refreshed after each apply.
  void append(TranscriptFormat format, int block) {
    source.apply(formatter.makeChange(ProgressiveTranscriptUpdate::append(++revision, liveBenchBlocks(block, 1), format),
                                      cycle));
    inputs.transcriptChange = source.change();
  }
};

void BM_LiveTranscriptIncrementalChange(benchmark::State& state) {
  liveBenchApplication();
  const auto format = static_cast<TranscriptFormat>(state.range(0));
  LiveBenchDocument document(format);
  PostRecordingTranscriptDocumentView view;
  view.resize(640, 480);
  // The first full load happens here, outside the timed loop.
  view.updateTranscript(document.inputs, true, {});
  int block = kLiveBenchBlocks;
  for (auto _ : state) {
    // Formatting the new block and applying it to the source stay out of the measurement; only the
    // view's update is timed. The document grows by one block per iteration.
    state.PauseTiming();
    document.append(format, block++);
    state.ResumeTiming();
    view.updateTranscript(document.inputs, true, {});
  }
  // Looks at the last update only. Any other way of updating would make the reported time
  // meaningless, so the run is marked as an error.
  if (view.lastUpdate() != PostRecordingTranscriptDocumentView::LastUpdate::incrementalEdit) {
    state.SkipWithError("the change was not applied in place");
  }
}
BENCHMARK(BM_LiveTranscriptIncrementalChange)
    ->Arg(static_cast<int>(TranscriptFormat::frequentTimecodes))
    ->Arg(static_cast<int>(TranscriptFormat::largeFragments))
    ->Unit(benchmark::kMillisecond);

void BM_LiveTranscriptFullRebuild(benchmark::State& state) {
  liveBenchApplication();
  LiveBenchDocument document(TranscriptFormat::frequentTimecodes);
  PostRecordingTranscriptDocumentView view;
  view.resize(640, 480);
  for (auto _ : state) {
    document.inputs.recordID = Uuid::random();  // another record: a rebuild
    view.updateTranscript(document.inputs, true, {});
  }
}
BENCHMARK(BM_LiveTranscriptFullRebuild)->Unit(benchmark::kMillisecond);

// The source text is built once, untimed. Block 1 spans seconds 6 to 11 and goes to "Я"; every
// third line, from 0, goes to "Собеседники".
void BM_TranscriptDisplayBuilder(benchmark::State& state) {
  std::string text;
  for (int i = 0; i < kLiveBenchBlocks; ++i) {
    const int start = i * 6;
    const char* speaker = i % 3 == 0 ? "Собеседники" : "Я";
    text += "[" + TranscriptDisplayBuilder::timeText(start) + " - " + TranscriptDisplayBuilder::timeText(start + 5) +
            "] [" + speaker + "] Sentence number " + std::to_string(i) + " of the meeting.\n";
  }
  const TranscriptDisplayBuilder builder{"Я", "Собеседники", 5};
  for (auto _ : state) {
    benchmark::DoNotOptimize(TranscriptDisplayBuilder::attributedText(builder.blocks(text)));
  }
}
BENCHMARK(BM_TranscriptDisplayBuilder)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace korvello
