/*
 * Swaps in a home directory for the object's lifetime; a given folder of none still counts as an
 * override, thanks to the outer optional.
 */
#include "libs/sondrel/testing/home_directory_override.h"

#include "libs/sondrel/runtime/user_directories.h"

namespace sondrel::testing {

HomeDirectoryOverride::HomeDirectoryOverride(std::optional<std::filesystem::path> folder)
    : previous_(exchangeHomeDirectoryOverride(std::optional<std::optional<std::filesystem::path>>(std::move(folder)))) {}

HomeDirectoryOverride::~HomeDirectoryOverride() { exchangeHomeDirectoryOverride(std::move(previous_)); }

}  // namespace sondrel::testing
