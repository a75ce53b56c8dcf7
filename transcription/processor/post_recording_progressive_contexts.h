// `PostRecordingProgressiveContexts`: where the job queue registers the
// progressive job of a recording for its record, so that record work asked
// for by that job is refused once another attempt replaced it, and where it
// forgets the record's job again together with the record's open journal
// and live transcript publication.
//
// Main actor only. Ownership rule: the queue shares it; an implementation
// outlives every job it registers.
#pragma once

#include "core/uuid.h"
#include "domain/transcription/post_recording_job_values.h"

namespace korvello {

class PostRecordingProgressiveContexts {
public:
  virtual ~PostRecordingProgressiveContexts() = default;

  // Replaces an earlier registration of the same record.
  virtual void registerProgressiveContext(const PostRecordingJobContext& context) = 0;
  // Forgetting a record with nothing registered does nothing.
  virtual void releasePublicationContext(const Uuid& recordID) = 0;

protected:
  PostRecordingProgressiveContexts() = default;
  PostRecordingProgressiveContexts(const PostRecordingProgressiveContexts&) = default;
  PostRecordingProgressiveContexts& operator=(const PostRecordingProgressiveContexts&) = default;
};

}  // namespace korvello
