// The typed error of the store. `domain()` is "StoreError", `code()` the
// case's position; `path()` names the store file and `detail()` the reason
// (SQLite's message or the errno text).
#pragma once

#include <string>

#include "core/error.h"
#include "core/out_of_space.h"

namespace korvello::store {

class StoreError : public Error, public OutOfSpaceCause {
public:
  enum class Kind {
    unreadable = 0,     // the file cannot be opened or read, or is not a regular file
    corrupt = 1,        // the file is not a store database, or its pages are damaged
    unknownSchema = 2,  // a database whose model version hashes are missing or not this model's
    readFailed = 3,     // a fetch failed
    writeFailed = 4,    // creating the store or saving changes failed; nothing was written
  };

  // `outOfSpace`: SQLite found the disk full.
  StoreError(Kind kind, std::string path, std::string detail, bool outOfSpace = false);

  Kind kind() const { return kind_; }
  const std::string& path() const { return path_; }
  const std::string& detail() const { return detail_; }
  bool isOutOfSpace() const noexcept override { return outOfSpace_; }

private:
  Kind kind_;
  std::string path_;
  std::string detail_;
  bool outOfSpace_ = false;
};

}  // namespace korvello::store
