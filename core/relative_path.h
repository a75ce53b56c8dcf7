// The relative-path rule for paths that come from outside (a catalog, a
// model hub's listing): a path that passes it stays inside the folder it is
// joined to, whatever that folder holds.
#pragma once

#include <string_view>

namespace korvello {

// Not empty, not absolute, no backslash or NUL, and no empty, "." or ".."
// component.
bool isValidModelResourceRelativePath(std::string_view path);

}  // namespace korvello
