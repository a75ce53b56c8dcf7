/*
 * Describes errors and paths for the log without record titles or folder names. Errors are reduced
 * to a type, a code or the system's own text, and their messages are left out. Paths are reduced
 * to a kind of record file, or else to a reserved directory and a known extension. What is printed
 * of a path comes from fixed tables; text found in it counts only once it matches an entry.
 */
#include "core/log_redaction.h"

#include <cxxabi.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <optional>
#include <system_error>
#include <typeinfo>
#include <utility>

#include <fmt/format.h>

#include "core/error.h"
#include "core/file_error.h"
#include "core/reserved_names.h"

namespace korvello {

namespace {

// The demangler allocates its result with malloc, so `std::free` releases it. If demangling fails,
// the raw type name is used.
std::string demangled(const std::type_info& type) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
  return status == 0 && name ? std::string(name.get()) : std::string(type.name());
}

// The kind's number is the index, so the table must keep the order of `FileError::Kind` and grow
// with it.
std::string_view fileErrorKindName(FileError::Kind kind) {
  static constexpr std::array<std::string_view, 9> names = {
      "notFound", "permissionDenied", "alreadyExists", "notDirectory", "isDirectory",
      "symbolicLink", "noSpace", "busy", "io"};
  return names[static_cast<std::size_t>(kind)];
}

// The record files' own suffixes: what follows the record's base name, which
// comes from its title.
constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kRecordFileKinds = {{
    {"-notes.md", "notes file"},
    {"-transcript.md", "transcript file"},
    {"-summary.md", "summary file"},
    {"-record.md", "record file"},
    {"-audio.m4a", "audio file"},
    {"-speakers.json", "speaker data file"},
}};

// Extensions the application gives its own files; any other text after a
// dot may be part of a title.
constexpr std::array<std::string_view, 11> kKnownExtensions = {
    "m4a", "mp4", "wav", "md", "json", "tmp", "backup", "publication", "journal", "lock", "store"};

bool isKnownExtension(std::string_view extension) {
  for (std::string_view known : kKnownExtensions) {
    if (known == extension) return true;
  }
  return false;
}

std::string_view lastComponent(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// A dot at the start marks a hidden name, not an extension: ".store" gives nothing, "a.store"
// gives "store".
std::string_view extensionOf(std::string_view name) {
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

// The record file a name is, or a hidden sibling of ("." + name + "." +
// UUID + ".tmp"): the last suffix that ends the name or is followed by a dot.
std::optional<std::string> recordFileKind(std::string_view name) {
  std::optional<std::string> best;
  std::size_t bestPosition = 0;
  for (const auto& [suffix, kind] : kRecordFileKinds) {
    std::size_t position = name.rfind(suffix);
    // A title may itself contain one of the suffixes, so the accepted match furthest right wins.
    if (position == std::string_view::npos || (best && position < bestPosition)) continue;
    std::size_t end = position + suffix.size();
    if (end == name.size()) {
      best = std::string(kind);
    } else if (name.front() == '.' && name[end] == '.') {
      // Just the text after the suffix is searched. ".x-audio.m4a.U.tmp" leaves ".U.tmp" and gives
      // "audio file (.tmp sibling)"; ".x-notes.md.abc" leaves ".abc", whose one dot is at the
      // start, and gives "notes file (hidden sibling)".
      std::string_view extension = extensionOf(name.substr(end));
      best = isKnownExtension(extension) ? fmt::format("{} (.{} sibling)", kind, extension)
                                         : fmt::format("{} (hidden sibling)", kind);
    } else {
      continue;
    }
    // Reached only by an accepted match, so a suffix in the middle of a title does not displace an
    // earlier find.
    bestPosition = position;
  }
  return best;
}

}  // namespace

std::string describeWithoutNames(const std::exception& error) {
  if (const auto* file = dynamic_cast<const FileError*>(&error)) {
    return fmt::format("FileError.{} ({}: {})", fileErrorKindName(file->kind()), file->operation(),
                       errnoText(file->errnoValue()));
  }
  if (const auto* typed = dynamic_cast<const Error*>(&error)) {
    // The message is left out because its text may name a file.
    return fmt::format("{} code {}", typed->domain(), typed->code());
  }
  // A filesystem_error's what() holds its paths; the code's text does not.
  if (const auto* system = dynamic_cast<const std::system_error*>(&error)) {
    return fmt::format("{}: {}", demangled(typeid(error)), system->code().message());
  }
  return demangled(typeid(error));
}

std::string describeWithoutNames(const std::exception_ptr& error) {
  if (!error) return "unknown error";
  try {
    // Throwing the exception again is what makes its type available to the handlers below.
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return describeWithoutNames(e);
  } catch (...) {
    return "unknown error";
  }
}

std::string describePathWithoutNames(std::string_view path) {
  std::string_view name = lastComponent(path);
  if (auto kind = recordFileKind(name)) return *kind;
  std::string_view service;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view component = path.substr(start, end - start);
    for (std::string_view reserved : reserved_names::serviceDirectories) {
      // A later match replaces an earlier one, so the reserved directory nearest the end of the
      // path is named.
      if (component == reserved) service = reserved;
    }
    start = end + 1;
  }
  // Here the path is the reserved directory itself, so no "/…" for something below it is added.
  if (!service.empty() && service == name) return std::string(service);
  std::string text = service.empty() ? std::string("…") : std::string(service) + "/…";
  std::string_view extension = extensionOf(name);
  // With no reserved directory in the path, "/x/Plan.md" gives "….md", while "/x/Plan v1.2" gives
  // just "…", since the "2" may belong to a title.
  if (isKnownExtension(extension)) text += "." + std::string(extension);
  return text;
}

}  // namespace korvello
