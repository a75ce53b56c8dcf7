// Where a user's data and settings live, by the desktop's convention for
// per-user directories. One rule for the application, its meeting-library
// server and the settings, so that each finds the same library and the
// settings made with it, whichever of them the environment starts.
// Stateless; any thread.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace korvello {

// What the rules read: the environment and the user database. Tests give
// their own.
struct UserEnvironment {
  // getenv's stand-in: the variable's value, or nullptr when it is unset.
  std::function<const char*(const char*)> variable;
  // The effective user's home directory as the user database records it.
  std::optional<std::string> accountHome;

  // The process's own environment and user database.
  static UserEnvironment current();
};

// The effective user's home directory from the user database, standardized;
// nothing when there is no entry or its home is not an absolute path.
std::optional<std::string> accountHomeDirectory();

// `$XDG_DATA_HOME` when it is an absolute path, else "<home>/.local/share"
// with the home from `$HOME` when that is absolute, else from the user
// database; nothing without any of them.
std::optional<std::string> userDataHome(const UserEnvironment& environment);
// The same with `$XDG_CONFIG_HOME` and "<home>/.config".
std::optional<std::string> userConfigHome(const UserEnvironment& environment);

// The application's data root, "Korvello" in the data home. Earlier versions
// kept it in "<account home>/.local/share/Korvello" whatever the environment
// said; a library found there is used where it is while the data home has
// none, as long as the launch is the account's own: `$HOME` is unset or names
// the account's home, or the settings of this environment ("Korvello" in the
// config home) exist, which those versions used with that library. A launch
// under another home with no settings of its own starts a library of its own.
// Nothing when there is no data home. Creates nothing.
std::optional<std::string> applicationDataRoot(const UserEnvironment& environment);

}  // namespace korvello
