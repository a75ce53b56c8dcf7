/*
 * Swaps the override in on construction and keeps the value it replaced, which the destructor puts
 * back.
 */
#include "libs/sondrel/testing/application_support_override.h"

#include "libs/sondrel/runtime/user_directories.h"

namespace sondrel::testing {

// The outer optional is always set, so an empty `folder` still counts as an override.
ApplicationSupportOverride::ApplicationSupportOverride(std::optional<std::filesystem::path> folder)
    : previous_(exchangeApplicationSupportOverride(std::optional<std::optional<std::filesystem::path>>(
          std::move(folder)))) {}

ApplicationSupportOverride::~ApplicationSupportOverride() { exchangeApplicationSupportOverride(std::move(previous_)); }

}  // namespace sondrel::testing
