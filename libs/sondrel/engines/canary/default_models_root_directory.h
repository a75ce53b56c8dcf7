// The library's default model cache folder: "Sondrel/Models" under the
// user's data directory (<home>/.local/share, the home taken from the user
// database). Creates nothing; any thread.
#pragma once

#include <filesystem>

namespace sondrel {

// Throws HubFileError (ENOENT) "No home directory for this user: the model
// cache has no place" when the user has no data directory: a shared
// temporary folder would let another user plant the models that run here.
std::filesystem::path defaultModelsRootDirectory();

}  // namespace sondrel
