// The user's directories as the library uses them. The home directory comes
// from the user database (not the environment), so every program of the user
// agrees on it. Any thread.
#pragma once

#include <filesystem>
#include <optional>

namespace sondrel {

// The home directory of the real user; none when the user database has no
// entry. The override's value while one is set.
std::optional<std::filesystem::path> homeDirectory();
// Replaces the answer of `homeDirectory` process-wide (a folder, or none), or
// restores the real one with nullopt; returns the override it replaced. Only
// the scoped guard of the library's test support calls it.
std::optional<std::optional<std::filesystem::path>> exchangeHomeDirectoryOverride(
    std::optional<std::optional<std::filesystem::path>> replacement);
// <home>/.local/share: where the library keeps data that would go to
// Application Support elsewhere; the override's value while one is set.
std::optional<std::filesystem::path> applicationSupportDirectory();
// Replaces the answer of `applicationSupportDirectory` process-wide (a
// folder, or none), or restores the real one with nullopt; returns the
// override it replaced. Only the scoped guard of the library's test support
// calls it, so that tests never write under the real home.
std::optional<std::optional<std::filesystem::path>> exchangeApplicationSupportOverride(
    std::optional<std::optional<std::filesystem::path>> replacement);
// $TMPDIR when set and not empty, else "/tmp".
std::filesystem::path temporaryDirectory();

}  // namespace sondrel
