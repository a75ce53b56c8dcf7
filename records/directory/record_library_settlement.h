// `RecordLibrarySettlement`: the library's launch settlement over the record
// directory coordinator (interrupted directory operations, placements and
// record edits, the meeting-access catalog) and the recording area's interrupted audio
// preparations.
//
//   auto settlement = RecordLibrarySettlement::make(directory, preparations);
//   co_await settlement->settleLibrary(windowLibrary);
//
// Main actor only. Ownership rule: create with `make`; the owner (the
// composition root) must keep the coordinator's store alive while it holds
// the settlement. A run shares the coordinator and the preparations and
// begins no step once the settlement is gone.
#pragma once

#include <memory>

#include "records/interrupted_audio_preparations.h"
#include "records/library_settlement.h"

namespace korvello {

class RecordDirectoryCoordinator;

class RecordLibrarySettlement final : public LibrarySettlement,
                                      public std::enable_shared_from_this<RecordLibrarySettlement> {
public:
  // Neither may be null.
  static std::shared_ptr<RecordLibrarySettlement> make(std::shared_ptr<RecordDirectoryCoordinator> directory,
                                                       std::shared_ptr<InterruptedAudioPreparations> preparations);
  RecordLibrarySettlement(std::shared_ptr<RecordDirectoryCoordinator> directory,
                          std::shared_ptr<InterruptedAudioPreparations> preparations);

  Task<void> settleLibrary(std::weak_ptr<LibraryUnderSettlement> library) override;

private:
  std::shared_ptr<RecordDirectoryCoordinator> directory_;
  std::shared_ptr<InterruptedAudioPreparations> preparations_;
};

}  // namespace korvello
