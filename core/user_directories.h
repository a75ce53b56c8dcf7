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

// `$HOME` when it is an absolute path, else the user database's home;
// nothing without either.
std::optional<std::string> userHome(const UserEnvironment& environment);

// `$XDG_DATA_HOME` when it is an absolute path, else "<home>/.local/share"
// with `userHome`; nothing without any of them.
std::optional<std::string> userDataHome(const UserEnvironment& environment);
// The same with `$XDG_CONFIG_HOME` and "<home>/.config".
std::optional<std::string> userConfigHome(const UserEnvironment& environment);

// The application's data root, "Korvello" in the data home. Earlier versions
// kept it in "<account home>/.local/share/Korvello" whatever the environment
// said; that library stays in use exactly when neither `$XDG_DATA_HOME` nor
// `$HOME` points elsewhere, for then the data home is the account's own. An
// absolute `$XDG_DATA_HOME`, or a `$HOME` other than the account's, is the
// user's word and is followed, whatever lies at the earlier place or in the
// config home. Nothing when there is no data home. Creates nothing.
std::optional<std::string> applicationDataRoot(const UserEnvironment& environment);

}  // namespace korvello
