// The library's default model cache folder: "Sondrel/Models" under the
// user's data directory (<home>/.local/share, the home taken from the user
// database), or under the temporary directory when there is no home.
// Creates nothing; never fails; any thread.
#pragma once

#include <filesystem>

namespace sondrel {

std::filesystem::path defaultModelsRootDirectory();

}  // namespace sondrel
