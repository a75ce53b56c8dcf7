/*
 * Appends two fixed folder names to the user's data directory, and throws instead of falling back
 * when that directory is unknown.
 */
#include "libs/sondrel/engines/canary/default_models_root_directory.h"

#include <cerrno>

#include "libs/sondrel/hub/hub_errors.h"
#include "libs/sondrel/runtime/user_directories.h"

namespace sondrel {

std::filesystem::path defaultModelsRootDirectory() {
  if (auto support = applicationSupportDirectory()) return *support / "Sondrel" / "Models";
  throw HubFileError(ENOENT, "", "No home directory for this user: the model cache has no place");
}

}  // namespace sondrel
