// `RecordingCommands`: what a window asks of the recordings: a new
// recording (`begin`, which answers the `RecordingRun` the window then holds
// and stops), and the readout it shows of every recording. The recording
// area implements it (`RecordingSessionCommands`); a build that records
// nothing has `none()`.
//
//   std::shared_ptr<RecordingRun> run = commands.begin({.language = language, ...});
//   if (run) registration = run->observe([&] { if (run->end()) forget(); });
//   run->stop();
//   co_await commands.letGoOf(recordID);  // before the record is deleted
//   commands.deletionEnded(recordID);      // after, whatever the outcome
//
// Main actor only: every member and every callback. Ownership rule: shared
// by the windows; a run keeps what it needs alive until it ends.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/concurrency/task.h"
#include "core/uuid.h"
#include "domain/languages/audio_recording_engine_id.h"
#include "domain/languages/full_audio_transcription_engine_id.h"
#include "domain/languages/record_language.h"
#include "domain/languages/transcript_format.h"
#include "platform/store/observation.h"
#include "recording/session/recording_readout.h"

namespace korvello {

class RecordingRun;

// What a new recording's record takes from the window: its language and the
// settings new records follow.
struct NewRecording {
  RecordLanguage language;
  TranscriptFormat transcriptFormat;
  FullAudioTranscriptionEngineID engine;
  AudioRecordingEngineID audioRecordingEngine;
  std::string cloudAPIBaseURL;
};

class RecordingCommands {
public:
  virtual ~RecordingCommands() = default;

  // Records nothing: no run begins and the readout shows no session.
  static RecordingCommands& none();
  // False for `none()`: the window offers no recording of its own.
  virtual bool offersRecording() const { return true; }

  // Makes the new record's directory and files and the record, registers
  // the recording with the termination bookkeeping, claims the session,
  // inserts and saves the record and starts the run in a task of its own.
  // Null, with nothing left behind, when the bookkeeping refuses; throws the
  // files' or the session's refusal (nothing inserted, nothing left behind).
  virtual std::shared_ptr<RecordingRun> begin(NewRecording recording) = 0;

  // ---- A record being deleted
  // Lets go of the record before its deletion: stops whatever recording
  // session it has (cancelling its follow-up work) while its finalization
  // is tombstoned, and ends once both are over. Never throws.
  virtual Task<void> letGoOf(Uuid recordID) = 0;
  // The deletion ended, whatever its outcome: the record may be finalized
  // again.
  virtual void deletionEnded(const Uuid& recordID) = 0;

  // ---- The readout (observed reads)
  virtual RecordingReadout readout() const = 0;
  // Whether the record's finalization runs.
  virtual bool isFinalizing(const Uuid& recordID) const = 0;
  // The record has a recording problem to report as feedback.
  virtual bool hasFeedbackIssue(const Uuid& recordID) const = 0;
  // The record's last audio preparation failed while its recorded audio is
  // kept in the recovery folder: a retry can work.
  virtual bool keepsRecordedAudio(const Uuid& recordID) const = 0;
  // `onChange` whenever the readout's session slots or the finalizations
  // change. Each runs inside the writer's notification until its token is
  // dropped.
  virtual std::vector<store::ObservationToken> observeReadout(std::function<void()> onChange) = 0;

protected:
  RecordingCommands() = default;
  RecordingCommands(const RecordingCommands&) = default;
  RecordingCommands& operator=(const RecordingCommands&) = default;
};

}  // namespace korvello
