// The library store with 10,000 records: fetching them all sorted by date,
// saving one changed record, and opening the store.
#include <benchmark/benchmark.h>

#include "core/posix_file.h"
#include "platform/store/model_container.h"
#include "records/record.h"
#include "records/record_schema.h"

namespace korvello {
namespace {

constexpr int kRecords = 10000;

// A store filled once in a scratch directory and then opened by path. The scratch member has to
// stay declared before path, whose initializer uses it, and it lives as long as the library does.
struct Library {
  PrivateScratchDirectory scratch = PrivateScratchDirectory::create("record-store-bench");
  std::string path = joinPath(scratch.path(), kRecordsStoreFileName);

  Library() {
    // This container is local to the constructor; the benchmarks open their own on the same path.
    auto container = store::ModelContainer::open(recordsSchema(), path);
    auto& context = container->mainContext();
    auto folder = std::make_shared<RecordFolder>(RecordFolder::InitialValues{.id = Uuid::random(), .name = "Team"});
    context.insert(folder);
    // The dates are scattered so that insertion order is not date order: record 1 lies 7919 hours
    // after the base and record 2 lies 5838 (15838 modulo 10000). As 7919 and 10000 share no
    // factor, no two records get the same date. Every third record has a summary and every second
    // one is in the folder.
    for (int i = 0; i < kRecords; ++i) {
      std::string base = "/home/user/.local/share/Korvello/records/Meeting " + std::to_string(i) + "/Meeting";
      context.insert(std::make_shared<Record>(Record::InitialValues{
          .id = Uuid::random(),
          .title = "Meeting " + std::to_string(i),
          .meetingTitleState = MeetingTitleState::eligible,
          .date = dateFromSecondsSince1970(1700000000.0 + (i * 7919 % kRecords) * 3600.0),
          .duration = 1800,
          .hasSummary = i % 3 == 0,
          .recordLanguage = RecordLanguage::locale(AppLanguage::en),
          .transcriptFormat = TranscriptFormat::frequentTimecodes,
          .transcriptionMode = RecordTranscriptionMode::realtimeLocal,
          .realtimeWhisperModel = WhisperModel::largeV3TurboQ5_0,
          .fullAudioTranscriptionEngine = FullAudioTranscriptionEngineID::whisperCppSondrel,
          .fullAudioWhisperCppModel = WhisperModel::largeV3TurboQ8_0,
          .fullAudioLomarindModel = std::nullopt,
          .audioOrigin = RecordAudioOrigin::captured,
          .audioRecordingEngine = AudioRecordingEngineID::directCaptureStreamingAAC,
          .audioPreparationStatus = AudioPreparationStatus::ready,
          .audioPreparationHandoffState = AudioPreparationHandoffState::cleanupComplete,
          .audioPreparationArtifactPath = std::nullopt,
          .audioPreparationErrorMessage = std::nullopt,
          .cloudAPIBaseURL = std::nullopt,
          .notesFilePath = FileURL::file(base + "-notes.md"),
          .transcriptFilePath = FileURL::file(base + "-transcript.md"),
          .summaryFilePath = FileURL::file(base + "-summary.md"),
          .recordFilePath = FileURL::file(base + "-record.md"),
          .audioFilePath = FileURL::file(base + "-audio.m4a"),
          .postRecordingStatus = PostRecordingStatus::completed,
          .postRecordingJobIdentity = Uuid::random(),
          .speakerDataFilePath = FileURL::file(base + "-speakers.json"),
          .folder = i % 2 == 0 ? folder : nullptr}));
    }
    // One save writes the folder and all the records together.
    context.save();
  }
};

// Built on the first call and shared by all the benchmarks here, so they work on one file. The
// saving benchmark changes only a duration, which leaves the record count and the date order as
// the others expect them.
Library& library() {
  static Library shared;
  return shared;
}

const store::FetchDescriptor& byDate() {
  static const store::FetchDescriptor descriptor{.sortBy = {{"date"}}};
  return descriptor;
}

// Every record is read from the store and made anew: the records of the
// previous pass are gone, the context and its connection stay (as the
// application's main context does). Dropping the records is not timed.
void BM_FetchAllRecordsSortedByDate(benchmark::State& state) {
  // The call to library() may build the whole store, so it has to stay ahead of the timed loop.
  auto container = store::ModelContainer::open(recordsSchema(), library().path);
  for (auto _ : state) {
    auto records = container->mainContext().fetch<Record>(byDate());
    state.PauseTiming();
    if (records.size() != kRecords) state.SkipWithError("wrong count");
    // Cleared by hand while the clock is stopped; left to the end of the scope, the records would
    // be destroyed after timing resumes.
    records.clear();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_FetchAllRecordsSortedByDate)->Unit(benchmark::kMillisecond);

// The same, then reading what a row of the library list shows for every
// record: the cost of decoding the values that the fetch leaves undecoded.
void BM_FetchAllRecordsSortedByDateAndReadListFields(benchmark::State& state) {
  auto container = store::ModelContainer::open(recordsSchema(), library().path);
  for (auto _ : state) {
    auto records = container->mainContext().fetch<Record>(byDate());
    // The summed lengths give the strings a use, so that the compiler cannot drop the reads; a
    // missing status counts as empty.
    std::size_t characters = 0;
    for (const auto& record : records) {
      characters += record->title().size();
      benchmark::DoNotOptimize(record->date());
      benchmark::DoNotOptimize(record->duration());
      characters += record->audioPreparationStatusRawValue().value_or("").size();
    }
    benchmark::DoNotOptimize(characters);
    state.PauseTiming();
    records.clear();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_FetchAllRecordsSortedByDateAndReadListFields)->Unit(benchmark::kMillisecond);

// The same through a new context each time: a cold connection and cache.
void BM_FetchAllRecordsSortedByDateNewContext(benchmark::State& state) {
  auto container = store::ModelContainer::open(recordsSchema(), library().path);
  for (auto _ : state) {
    state.PauseTiming();
    auto context = std::make_unique<store::ModelContext>(*container);
    state.ResumeTiming();
    auto records = context->fetch<Record>(byDate());
    state.PauseTiming();
    // The records go before the context they were fetched through, and both go while the clock is
    // stopped, so the timed part is the fetch alone.
    records.clear();
    context.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_FetchAllRecordsSortedByDateNewContext)->Unit(benchmark::kMillisecond);

// Fetching again while the records are held (the library list refreshing).
void BM_RefetchHeldRecordsSortedByDate(benchmark::State& state) {
  auto container = store::ModelContainer::open(recordsSchema(), library().path);
  // Not read again: it keeps the first fetch's records alive through the loop. The vector made in
  // each pass is destroyed with the clock running, so its release is part of the figure.
  auto held = container->mainContext().fetch<Record>(byDate());
  for (auto _ : state) {
    auto records = container->mainContext().fetch<Record>(byDate());
    benchmark::DoNotOptimize(records.data());
  }
}
BENCHMARK(BM_RefetchHeldRecordsSortedByDate)->Unit(benchmark::kMillisecond);

void BM_SaveOneChangedRecord(benchmark::State& state) {
  auto container = store::ModelContainer::open(recordsSchema(), library().path);
  auto& context = container->mainContext();
  auto records = context.fetch<Record>(byDate());
  double duration = 0;
  for (auto _ : state) {
    // Changes the record in the middle of the date order, index 5000. The value grows by one each
    // pass (1, 2, 3), so no pass repeats the value set just before it and each save has a change
    // to write.
    records[records.size() / 2]->setDuration(duration += 1);
    context.save();
  }
}
BENCHMARK(BM_SaveOneChangedRecord)->Unit(benchmark::kMillisecond);

void BM_OpenStore(benchmark::State& state) {
  // Builds the store ahead of the loop; otherwise the first timed pass would include making and
  // saving 10,000 records.
  library();
  for (auto _ : state) {
    // The container is released at the end of each pass, so the time covers closing as well as
    // opening.
    auto container = store::ModelContainer::open(recordsSchema(), library().path);
    benchmark::DoNotOptimize(container.get());
  }
}
BENCHMARK(BM_OpenStore)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace korvello
