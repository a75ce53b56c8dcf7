// Test fixture of a progressive job over the real processor and the real
// feed: the job queue's fixture with the processor's test harness, a record
// about to record with a feed that reports its terminal failure to the queue
// as the recorder's hook does, the session's snapshot, and the recorder's
// steps (capture, stop). `watchActivity` notes every change of the record's
// activity as a line of text in `seen`.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/scratch_files.h"
#include "platform/store/observation.h"
#include "transcription/audio/progressive_audio_feed.h"
#include "transcription/processor/testing/processor_test_harness.h"
#include "transcription/queue/testing/queue_test_fixture.h"

namespace korvello::testing {

class ProgressiveRunEndToEnd : public QueueTest {
protected:
  void SetUp() override;

  // The queue over the harness's processor; call after choosing the engine.
  void makeQueue();
  // A saved record in English for the test catalog's model, and its feed.
  void prepareRecording();
  void startRecording();
  // Mono samples at 48 kHz as the mixer delivers them: stereo, in
  // tenth-of-a-second chunks.
  void capture(const std::vector<float>& mono);
  std::int64_t capturedFrames();
  // The stop: the recorder seals the feed and the finished file is handed over.
  bool stopRecording();

  // Notes the record's activity at every change: its case, the stage while
  // processing, and how far the published transcript got.
  void watchActivity();
  static std::string describe(const std::optional<PostRecordingProcessingActivity>& activity);

  // Drives the main loop until the queue is idle, checking its invariants
  // on the way.
  void runQueueToIdle(std::chrono::seconds limit);
  // The samples of an audio file, mono at 48 kHz.
  std::vector<float> decodeMono(const std::string& audio);
  // Nothing of the recording or of the job is left behind in the feed's
  // spool, the processor's input staging or its temporary directory.
  void expectNoLeftovers();

  PrivateScratchDirectory scratch = PrivateScratchDirectory::create("queue-progressive-e2e");
  ProcessorTestHarness harness{scratch.path()};
  std::shared_ptr<Record> record;
  Uuid attempt;
  std::shared_ptr<ProgressiveAudioFeed> feed;
  RecordingRecordSnapshot session;
  store::ObservationToken watching;
  std::vector<std::string> seen;
};

}  // namespace korvello::testing
