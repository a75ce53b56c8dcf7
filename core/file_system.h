// Paths and directories: lstat, creation, removal without following links,
// listing, and joining path texts. Every failure throws `FileError`; all
// functions are thread-safe.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvello {

std::optional<struct stat> lstatPath(const std::string& path);  // nullopt when it does not exist
bool pathExists(const std::string& path);                       // lstat-based: a dangling link exists
void createDirectories(const std::string& path, mode_t mode = 0755);
void removeTree(const std::string& path);                       // rm -r without following links; missing is fine
// The names in a directory, without "." and "..", in directory order.
std::vector<std::string> directoryEntryNames(const std::string& path);
// The same through an open directory descriptor, read through a duplicate so
// the caller's descriptor and its offset stay untouched.
std::vector<std::string> directoryEntryNames(int dirFd, const std::string& pathForErrors);

std::string parentPath(std::string_view path);
std::string lastPathComponent(std::string_view path);
std::string joinPath(std::string_view base, std::string_view name);

}  // namespace korvello
