// The library's default model cache folder: "Sondrel/Models" under the
// user's data directory (<home>/.local/share, the home taken from the user
// database), and a repository's folder below it. Creates nothing; any thread.
#pragma once

#include <filesystem>
#include <optional>

#include "libs/sondrel/hub/repo.h"

namespace sondrel {

// Throws HubFileError (ENOENT) "No home directory for this user: the model
// cache has no place" when the user has no data directory: a shared
// temporary folder would let another user plant the models that run here.
std::filesystem::path defaultModelsRootDirectory();

namespace MLModelConfigurationUtils {

// The default folder, and the repository's folder below it when one is given.
std::filesystem::path defaultModelsDirectory(std::optional<Repo> repo = std::nullopt);

}  // namespace MLModelConfigurationUtils

}  // namespace sondrel
