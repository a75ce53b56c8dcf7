// `DataTransitionBackupError`: why a backup of the application's data could
// not be made, read or trusted. Start-up's data-transition backups throw it,
// and so does the progress journal, which may rewrite a legacy file only once
// such a backup exists. Immutable value.
#pragma once

#include "core/error.h"

namespace korvello {

class DataTransitionBackupError : public Error {
public:
  enum class Kind { recoveryPackageMissing = 0, invalidSource = 1, invalidManifest = 2 };
  explicit DataTransitionBackupError(Kind kind);
  Kind kind() const { return kind_; }

private:
  Kind kind_;
};

}  // namespace korvello
