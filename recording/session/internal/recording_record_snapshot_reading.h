// How a recording's start reads its record: the checked copy of the record's
// settings (`recordingRecordSnapshot`), which refuses a record that cannot be
// captured into, before anything of the recording is made.
//
// Main actor only, where the record lives. Plain functions; the record is
// read, never changed.
#pragma once

#include "core/error.h"
#include "transcription/queue/recording_record_snapshot.h"

namespace korvello {

class Record;

class RecordingRecordSnapshotError : public Error {
public:
  enum class Case { importedFileCannotStartCapture = 0 };
  RecordingRecordSnapshotError();
  Case errorCase() const { return Case::importedFileCannotStartCapture; }
  friend bool operator==(const RecordingRecordSnapshotError&, const RecordingRecordSnapshotError&) { return true; }
};

// The record's settings as a recording starts. Throws, in this order: the
// record's local transcription configuration error, its audio source error,
// then `RecordingRecordSnapshotError` for audio that is not captured or
// names no recording engine. An absent audio path is no error here.
RecordingRecordSnapshot recordingRecordSnapshot(const Record& record);

}  // namespace korvello
