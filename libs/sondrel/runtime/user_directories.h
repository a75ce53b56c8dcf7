// The user's directories as the library uses them. The home directory comes
// from the user database (not the environment), so every program of the user
// agrees on it. Any thread.
#pragma once

#include <filesystem>
#include <optional>

namespace sondrel {

// The home directory of the real user; none when the user database has no entry.
std::optional<std::filesystem::path> homeDirectory();
// <home>/.local/share: where the library keeps data that would go to
// Application Support elsewhere.
std::optional<std::filesystem::path> applicationSupportDirectory();
// $TMPDIR when set and not empty, else "/tmp".
std::filesystem::path temporaryDirectory();

}  // namespace sondrel
