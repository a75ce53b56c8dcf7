// `LibrarySettlement`: the launch's settlement of the library on disk, as one
// operation: the directory operations a crash cut short, the records'
// placements, the meeting-access catalog and the interrupted audio
// preparations, in that order. `none()` stands in where nothing is settled.
//
//   co_await settlement.settleLibrary(windowLibrary);  // when the window first appears
//
// The caller lends its library through `LibraryUnderSettlement`, held
// weakly: once it is gone, no further step begins.
//
// Main actor only; the operation continues there whoever awaits it and
// throws nothing the caller must handle. Ownership rule: the composition
// root owns the settlement; a run in flight holds what it calls until it
// ends, and no step begins once the settlement itself is gone.
#pragma once

#include <exception>
#include <memory>
#include <optional>
#include <vector>

#include "core/concurrency/task.h"

namespace korvello {

class Record;
class RecordFolder;

// The library as the caller lists it: every record in its own order (the
// preparations resume in it) and every folder.
struct ListedLibrary {
  std::vector<std::shared_ptr<Record>> records;
  std::vector<std::shared_ptr<RecordFolder>> folders;
};

// What the settlement asks of its caller between steps; main actor.
class LibraryUnderSettlement {
public:
  virtual ~LibraryUnderSettlement() = default;
  // The library as listed now; none: the caller lists no library, and the
  // steps over its records are left out.
  virtual std::optional<ListedLibrary> listedLibrary() const = 0;
  // The interrupted directory operations could not be finished (never a
  // cancellation); the settlement goes on.
  virtual void directoryOperationsFailed(std::exception_ptr error) = 0;

protected:
  LibraryUnderSettlement() = default;
  LibraryUnderSettlement(const LibraryUnderSettlement&) = default;
  LibraryUnderSettlement& operator=(const LibraryUnderSettlement&) = default;
};

class LibrarySettlement {
public:
  virtual ~LibrarySettlement() = default;

  // Settles nothing and asks the caller nothing.
  static std::shared_ptr<LibrarySettlement> none();

  // 1. finishes the directory operations a crash cut short (a failure goes
  //    to `directoryOperationsFailed`);
  // 2. reconciles the placements of the listed records and folders, and
  //    finishes the edits a crash cut short of the records it placed;
  // 3. hands the records whose placement could not be settled to the
  //    meeting-access catalog;
  // 4. resumes the interrupted audio preparations of the other records,
  //    listed again, in their order.
  virtual Task<void> settleLibrary(std::weak_ptr<LibraryUnderSettlement> library) = 0;

protected:
  LibrarySettlement() = default;
  LibrarySettlement(const LibrarySettlement&) = default;
  LibrarySettlement& operator=(const LibrarySettlement&) = default;
};

}  // namespace korvello
