// The rule for a relative path that comes from outside (a listing, an
// archive, a manifest) before it is joined to a folder of ours: it must name
// something inside that folder and nothing else.
//
// Stateless; any thread.
#pragma once

#include <string_view>

namespace korvello {

// False for an empty path, an absolute one, one with an empty, "." or ".."
// component (so "a//b" and "a/" too), or one holding NUL.
bool isSafeRelativePath(std::string_view path);

}  // namespace korvello
