/*
 * Builds the model cache path below the application support directory and appends a repository's
 * folder name when one is given. The second function calls the first, so both throw the same error
 * when that directory is unknown.
 */
#include "libs/sondrel/hub/default_models_root_directory.h"

#include <cerrno>

#include "libs/sondrel/hub/hub_errors.h"
#include "libs/sondrel/runtime/user_directories.h"

namespace sondrel {

std::filesystem::path defaultModelsRootDirectory() {
  if (auto support = applicationSupportDirectory()) return *support / "Sondrel" / "Models";
  throw HubFileError(ENOENT, "", "No home directory for this user: the model cache has no place");
}

namespace MLModelConfigurationUtils {

std::filesystem::path defaultModelsDirectory(std::optional<Repo> repo) {
  std::filesystem::path directory = defaultModelsRootDirectory();
  if (repo) directory /= folderName(*repo);
  return directory;
}

}  // namespace MLModelConfigurationUtils

}  // namespace sondrel
