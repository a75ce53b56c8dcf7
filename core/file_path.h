// Lexical path forms used wherever the system compares or derives paths:
// the standardized form (no ".", "..", doubled or trailing slashes) and the
// form with symbolic links resolved. Stateless, thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace korvello {

// Removes "." components and empty components, resolves ".." against the
// preceding component and drops a trailing slash. Purely textual: symbolic
// links are not consulted, so "a/link/.." becomes "a". ".." at the root of an
// absolute path stays at the root; a relative path keeps its leading "..".
std::string standardizedPath(std::string_view path);

// The standardized path with every symbolic link of its existing leading part
// resolved; the components below the first missing one are appended as they
// stand. Never fails: an unresolvable path is returned standardized.
std::string resolvingSymlinksInPath(std::string_view path);

// The components of a path as written, "." and ".." included, without the
// empty ones doubled, leading and trailing slashes make. Views into `path`.
std::vector<std::string_view> pathComponents(std::string_view path);

}  // namespace korvello
