// `PostRecordingTranscriptFollowUp`: the work a committed transcript starts
// outside the queue (its meeting title, its metrics).
//
// Main actor only. Ownership rule: the queue shares it.
#pragma once

#include <memory>

#include "core/concurrency/task.h"

namespace korvello {

class Record;

class PostRecordingTranscriptFollowUp {
public:
  virtual ~PostRecordingTranscriptFollowUp() = default;

  // Told at once when the record's job committed; must not wait.
  virtual void transcriptionCompleted(const std::shared_ptr<Record>& record) = 0;
  // Awaited next, for what the saved transcript is counted as.
  virtual Task<void> transcriptSaved(std::shared_ptr<Record> record) = 0;

protected:
  PostRecordingTranscriptFollowUp() = default;
  PostRecordingTranscriptFollowUp(const PostRecordingTranscriptFollowUp&) = default;
  PostRecordingTranscriptFollowUp& operator=(const PostRecordingTranscriptFollowUp&) = default;
};

}  // namespace korvello
