// What a failed record's progress journal proves of its audio, read without
// a queue: the meeting-access projection tells a partial transcript by it,
// the same rule the queue's readout shows the unresolved ranges by.
//
// Reads the record and its journal's file, and no state of the queue.
#pragma once

#include <vector>

#include "core/file_url.h"
#include "domain/transcription/recognition_audio_range.h"

namespace korvello {

class Record;

// The ranges the journal of a failed record under `recordsRoot` proves
// unresolved for the record's own job identity; empty when it proves nothing
// or cannot be read.
std::vector<RecognitionAudioRange> confirmedIncompleteRanges(const Record& record, const FileURL& recordsRoot);

}  // namespace korvello
