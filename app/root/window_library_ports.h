// The ports of the window's library operations over the root's objects: the
// new-work gate, the meeting-title coordinator's deletion marks and the
// summary generator's part in a deletion. Where the build has no
// termination bookkeeping, meeting titles or summaries, these offer nothing.
//
// Main actor only. Ownership rule: the title coordinator is held weakly, the
// summary generator shared (a deletion waits for its cancel).
#pragma once

#include <memory>

#include "presentation/window_library_operations.h"

namespace korvello {

class MeetingTitleCoordinator;
class RecordSummaryGenerator;
class WindowRecordingTermination;

// `termination` null: new work is always accepted.
std::shared_ptr<const NewWorkGate> windowLibraryNewWork(std::shared_ptr<const WindowRecordingTermination> termination);
// Null: no marks.
std::shared_ptr<RecordTitleDeletionMarks> windowLibraryTitleMarks(std::weak_ptr<MeetingTitleCoordinator> titles);
// Null: not offered.
std::shared_ptr<RecordSummaryDeletion> windowLibrarySummaries(std::shared_ptr<RecordSummaryGenerator> generator);

}  // namespace korvello
