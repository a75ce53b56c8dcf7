// `LibraryRenaming`: the renames of records and folders that the sidebar
// offers. The composition root implements it over the record directory
// coordinator and the folder actions; a window without them offers none.
//
// Main actor only.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "core/uuid.h"

namespace korvello {

class Record;

class LibraryRenaming {
public:
  virtual ~LibraryRenaming() = default;
  // False: the sidebar offers no rename.
  virtual bool offersRenames() const = 0;
  // Starts the rename of a record; `done` runs on the main actor with
  // whether it succeeded.
  virtual void renameRecord(const std::shared_ptr<Record>& record, std::string title,
                            std::function<void(bool)> done) = 0;
  // The rename of a folder, reported the same way.
  virtual void renameFolder(const Uuid& folderID, std::string name, std::function<void(bool)> done) = 0;
};

}  // namespace korvello
