// Test fixture of the queue's progressive jobs: the job queue's fixture plus
// recordings under way, each with its record, a real progressive feed over
// the library's staging directory and the session's snapshot, and the steps
// a recorder takes with them (capture, a broken feed, a spoiled clean-up,
// the stop's hand-off).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/file_system.h"
#include "transcription/audio/progressive_audio_feed.h"
#include "transcription/audio/progressive_audio_feed_activity_snapshot.h"
#include "transcription/postrecording/progressive_recording_handoff.h"
#include "transcription/queue/testing/queue_test_fixture.h"

namespace korvello::testing {

// A recording under way: its record, its feed and the session's snapshot.
struct Recording {
  std::shared_ptr<Record> record;
  std::shared_ptr<ProgressiveAudioFeed> feed;
  Uuid attempt;
  RecordingRecordSnapshot snapshot;
};

class ProgressiveJobTest : public QueueTest {
protected:
  // A saved record about to record, without a durable intent yet.
  Recording recording(std::string_view title = "Standup");
  std::shared_ptr<ProgressiveAudioFeed> newFeed(const Record& record, const Uuid& attempt);

  void start(const Recording& r);
  void start(const Recording& r, const std::shared_ptr<ProgressiveAudioFeed>& feed);

  // Seconds of a tone as the mixer delivers it, in tenth-of-a-second chunks.
  void capture(ProgressiveAudioFeed& feed, double seconds);
  // Ends the feed with a terminal error at the append step.
  void breakFeed(ProgressiveAudioFeed& feed);
  // Leaves the feed with only a spool clean-up error: its spool path names
  // another file when it is detached.
  void spoilCleanup(ProgressiveAudioFeed& feed);

  ProgressiveAudioFeedActivitySnapshot feedSnapshotOf(ProgressiveAudioFeed& feed);
  ProgressiveAudioFeed::State stateOf(ProgressiveAudioFeed& feed);
  ProgressiveRecordingHandoff::State stateOf(ProgressiveRecordingHandoff& handoff);

  // The stop's hand-off of the record's finished recording.
  bool markReady(const Recording& r);

  std::vector<PostRecordingFailureDiagnostic::Step> steps() const;

  // A failed job's run ends on its own, after hops through the feed and the
  // hand-off that the main loop does not see.
  void awaitRunEnd();

  bool awaitsStop(const Record& record) const;

  std::string staging = joinPath(library.recordsDirectory(), ".recording-staging");
};

}  // namespace korvello::testing
