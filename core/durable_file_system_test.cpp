/*
 * Runs the same small steps against the real file system and the in-memory one and demands the
 * same text from both, then checks what the in-memory one keeps after a simulated crash. A step
 * answers in text; a `FileError` becomes the name of the failing call and its errno, so refusals
 * are compared as strictly as results. No expected answers are written down for the steps: what
 * the system does in a scratch directory is the expectation. Steps change their tree, so both file
 * systems get a new one per case, while the crash test carries one in-memory file system through
 * its sections in order.
 */
#include "core/durable_file_system.h"

#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/file_error.h"
#include "core/posix_file.h"
#include "core/testing/memory_durable_file_system.h"

namespace korvello {
namespace {

using testing::MemoryDurableFileSystem;
using namespace std::chrono_literals;

std::string typeName(FileStatus::Type type) {
  switch (type) {
    case FileStatus::Type::regular: return "regular";
    case FileStatus::Type::directory: return "directory";
    case FileStatus::Type::symbolicLink: return "link";
    case FileStatus::Type::other: return "other";
  }
  // Reached only by a value that is none of the enumerators. Without a `default` the switch lets a
  // compiler warn when a type is added but not named here.
  return "?";
}

// A size is given for regular files alone: `file` gives "regular 5", a missing name "none". The
// size of a directory or a link is left out of the text, since a directory's depends on the file
// system that holds it.
std::string describe(const std::optional<FileStatus>& status) {
  if (!status) return "none";
  if (status->type == FileStatus::Type::regular) return "regular " + std::to_string(status->size);
  return typeName(status->type);
}

// `directoryEntries` promises no order, so two listings can be compared only once sorted. Two
// names give "[inner,moved]", and an empty directory gives "[]" rather than an empty text.
std::string sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  std::string text;
  for (const auto& name : names) text += (text.empty() ? "" : ",") + name;
  return "[" + text + "]";
}

// Reads from where the handle stands until a read gives 0, so a second call on the same handle
// gives "". The buffer of three bytes makes even short files take several reads: "hello" comes as
// 3, 2 and then 0 bytes, which also tests that the position moves on.
std::string readToEnd(ReadableFile& file) {
  std::string text;
  std::byte buffer[3];
  while (std::size_t count = file.read(buffer)) text.append(reinterpret_cast<const char*>(buffer), count);
  return text;
}

// What one step did: its answer, or the failing call and its errno.
std::string outcome(const std::function<std::string()>& step) {
  try {
    // Only `FileError` is turned into text. Any other exception leaves through here and fails the
    // test instead of being compared.
    return step();
  } catch (const FileError& error) {
    // The name of the call counts as well as the errno, so an implementation that fails with the
    // right errno under another call's name is told apart.
    return error.operation() + " " + errnoText(error.errnoValue());
  }
}

// The same tree in either file system below `root`:
//   file ("hello"), dir/inner ("x"), empty/, link -> file, dirlink -> dir,
//   dangling -> missing, back -> dir/.., loop -> loop, and twin, a second
//   name of file
struct Tree {
  // Only referred to, so the file system must outlive the tree; the test's trees are temporaries
  // that end with the call of the step.
  DurableFileSystem& fileSystem;
  FileURL root;

  // `directory` is handed on to `FileURL::appending`. Cases name directories both with and without
  // it, and the two file systems have to agree either way.
  FileURL at(const std::string& relative, bool directory = false) const { return root.appending(relative, directory); }
};

using Step = std::function<std::string(const Tree&)>;

// `name` labels a mismatch in the test's output. `step` may change or remove anything in its tree,
// since no other run sees that tree.
struct Case {
  std::string name;
  Step step;
};

// The table of steps. To add one, return a text that holds whatever the two file systems must
// agree on, and leave out what may differ between them, such as raw inode numbers. A step may let
// a `FileError` escape, as its caller wraps it in `outcome`; where several failures matter in one
// step, each needs an `outcome` of its own, or the first would hide the rest.
std::vector<Case> cases() {
  // Makes a step of a call that has no answer of its own: the text is "ok" when it returns, and
  // the failure's text when it throws, as the return is then never reached. `call` is captured by
  // copy because the step outlives the argument it was made from.
  auto ok = [](const auto& call) {
    return [call](const Tree& t) {
      call(t);
      return std::string("ok");
    };
  };
  return {
      {"status of a file", [](const Tree& t) { return describe(t.fileSystem.status(t.at("file"))); }},
      {"status of a directory", [](const Tree& t) { return describe(t.fileSystem.status(t.at("dir", true))); }},
      {"status of a link", [](const Tree& t) { return describe(t.fileSystem.status(t.at("link"))); }},
      {"status of a missing name", [](const Tree& t) { return describe(t.fileSystem.status(t.at("missing/x"))); }},
      {"status below a file", [](const Tree& t) { return describe(t.fileSystem.status(t.at("file/x"))); }},

      {"mkdir of a free name",
       [](const Tree& t) {
         t.fileSystem.createDirectory(t.at("new", true), 0700);
         return describe(t.fileSystem.status(t.at("new", true)));
       }},
      {"mkdir of a taken name", ok([](const Tree& t) { t.fileSystem.createDirectory(t.at("file", true), 0700); })},
      {"mkdir below a missing directory",
       ok([](const Tree& t) { t.fileSystem.createDirectory(t.at("missing/x", true), 0700); })},
      {"mkdir below a file", ok([](const Tree& t) { t.fileSystem.createDirectory(t.at("file/x", true), 0700); })},

      {"list the root", [](const Tree& t) { return sorted(t.fileSystem.directoryEntries(t.root)); }},
      {"list a file", [](const Tree& t) { return sorted(t.fileSystem.directoryEntries(t.at("file"))); }},
      {"list a link", [](const Tree& t) { return sorted(t.fileSystem.directoryEntries(t.at("link"))); }},
      {"list a missing name", [](const Tree& t) { return sorted(t.fileSystem.directoryEntries(t.at("missing"))); }},

      {"read a file",
       [](const Tree& t) {
         auto file = t.fileSystem.openForReading(t.at("file"));
         // Read into a variable first, because the operands of `+` have no fixed order and two
         // reads of one handle depend on theirs. The answer is "regular 5 hello then []": the
         // second read finds the end.
         const std::string first = readToEnd(*file);
         return describe(file->status()) + " " + first + " then [" + readToEnd(*file) + "]";
       }},
      {"read a directory",
       [](const Tree& t) {
         auto file = t.fileSystem.openForReading(t.at("dir", true));
         // Opening a directory succeeds, and only reading it fails. The inner `outcome` keeps the
         // status in the answer next to that failure.
         return describe(file->status()) + " " + outcome([&] { return readToEnd(*file); });
       }},
      // What a publication's withdrawal relies on: the opened file is the
      // named one, keeps its identity through a rename and has its own.
      {"identity of an opened file",
       [](const Tree& t) {
         // The handle is a temporary, closed at the end of this line; only the copied status is
         // compared later.
         const FileStatus opened = t.fileSystem.openForReading(t.at("file"))->status();
         auto same = [&](const FileStatus& other) {
           // Both numbers are needed, since a file number is unique only within its device.
           return opened.deviceID == other.deviceID && opened.fileID == other.fileID;
         };
         const bool named = same(*t.fileSystem.status(t.at("file")));
         // The rename changes the name and the directory but not the file, so the identity found
         // at the new name must equal the one noted before. The answer is "named true moved true
         // other false".
         t.fileSystem.renameWithoutReplacing(t.at("file"), t.at("dir/moved"));
         const bool moved = same(t.fileSystem.openForReading(t.at("dir/moved"))->status());
         const bool other = same(t.fileSystem.openForReading(t.at("dir/inner"))->status());
         return fmt::format("named {} moved {} other {}", named, moved, other);
       }},
      {"read a link", [](const Tree& t) { return readToEnd(*t.fileSystem.openForReading(t.at("link"))); }},
      {"read a missing name", [](const Tree& t) { return readToEnd(*t.fileSystem.openForReading(t.at("missing"))); }},

      // In-place edits: positioned reads and writes on the opened file.
      {"edit a file in place",
       [](const Tree& t) {
         auto file = t.fileSystem.openForEditing(t.at("file"));
         auto write = [&](std::int64_t offset, const std::string& bytes) {
           file->writeAt(offset, std::as_bytes(std::span(bytes)));
         };
         // Starts right at the end of the five bytes of "hello", so the file grows to "hello
         // world", 11 bytes. The next write replaces only the first byte, giving "Jello world".
         write(5, " world");
         write(0, "J");
         std::byte buffer[4];
         // Four bytes from offset 2 of "Jello world" are "llo ", with the blank included. The read
         // leaves no position behind that a later step would depend on.
         const std::size_t middle = file->readAt(2, buffer);
         const std::string read(reinterpret_cast<const char*>(buffer), middle);
         std::byte past[1];
         // Offset 11 is exactly the end, where a read gives 0 and does not fail.
         const std::size_t atEnd = file->readAt(11, past);
         // Begins two bytes past the end, so the file becomes 14 bytes long and offsets 11 and 12,
         // which nobody wrote, read as zero bytes.
         write(13, "!");
         file->synchronize();
         const std::string size = describe(file->status());
         file->close();
         std::string whole = readToEnd(*t.fileSystem.openForReading(t.at("file")));
         // Makes the two zero bytes of the gap visible in the answer: "Jello world__!".
         std::replace(whole.begin(), whole.end(), '\0', '_');
         return fmt::format("{} {} {} {}", read, atEnd, size, whole);
       }},
      {"edit through a renamed name",
       [](const Tree& t) {
         auto file = t.fileSystem.openForEditing(t.at("file"));
         // Done while the file is open: the write that follows must reach the moved file, which
         // then reads "Jello", and must not bring the old name back.
         t.fileSystem.rename(t.at("file"), t.at("dir/moved"));
         const std::string bytes = "J";
         file->writeAt(0, std::as_bytes(std::span(bytes)));
         file->close();
         return readToEnd(*t.fileSystem.openForReading(t.at("dir/moved")));
       }},
      {"edit at a negative offset",
       [](const Tree& t) {
         auto file = t.fileSystem.openForEditing(t.at("file"));
         std::byte buffer[1];
         // The read and the write have an `outcome` each, so that the refusal of the first does
         // not keep the second from being tried.
         const std::string read = outcome([&] { return std::to_string(file->readAt(-1, buffer)); });
         return read + " " + outcome([&] {
                  file->writeAt(-1, std::as_bytes(std::span(buffer)));
                  return std::string("ok");
                });
       }},
      {"edit a directory", ok([](const Tree& t) { t.fileSystem.openForEditing(t.at("dir", true)); })},
      {"edit a link", ok([](const Tree& t) { t.fileSystem.openForEditing(t.at("link")); })},
      {"edit a missing name", ok([](const Tree& t) { t.fileSystem.openForEditing(t.at("missing")); })},

      {"create and write a file",
       [](const Tree& t) {
         auto file = t.fileSystem.createFile(t.at("new"), 0600);
         const std::string bytes = "written";
         file->write(std::as_bytes(std::span(bytes)));
         // A second, shorter write shows that writes append: the file ends as "writtenw", 8 bytes,
         // and not with its first byte overwritten.
         file->write(std::as_bytes(std::span(bytes).first(1)));
         file->close();
         return describe(t.fileSystem.status(t.at("new"))) + " " +
                readToEnd(*t.fileSystem.openForReading(t.at("new")));
       }},
      {"create a file that exists", ok([](const Tree& t) { t.fileSystem.createFile(t.at("file"), 0600); })},
      {"create a file at a link", ok([](const Tree& t) { t.fileSystem.createFile(t.at("link"), 0600); })},
      {"create a file in a missing directory",
       ok([](const Tree& t) { t.fileSystem.createFile(t.at("missing/new"), 0600); })},

      {"fsync a file", ok([](const Tree& t) { t.fileSystem.synchronizeFile(t.at("file")); })},
      {"fsync a directory as a file", ok([](const Tree& t) { t.fileSystem.synchronizeFile(t.at("dir", true)); })},
      {"fsync a link as a file", ok([](const Tree& t) { t.fileSystem.synchronizeFile(t.at("link")); })},
      {"fsync a missing file", ok([](const Tree& t) { t.fileSystem.synchronizeFile(t.at("missing")); })},
      {"fsync a directory", ok([](const Tree& t) { t.fileSystem.synchronizeDirectory(t.at("dir", true)); })},
      {"fsync a file as a directory", ok([](const Tree& t) { t.fileSystem.synchronizeDirectory(t.at("file")); })},
      {"fsync a link as a directory", ok([](const Tree& t) { t.fileSystem.synchronizeDirectory(t.at("link")); })},
      {"fsync a missing directory",
       ok([](const Tree& t) { t.fileSystem.synchronizeDirectory(t.at("missing", true)); })},

      {"rename to a free name",
       [](const Tree& t) {
         t.fileSystem.renameWithoutReplacing(t.at("file"), t.at("dir/moved"));
         // Lists both directories, so that an entry left behind at the source shows as clearly as
         // one that never arrived.
         return sorted(t.fileSystem.directoryEntries(t.root)) + sorted(t.fileSystem.directoryEntries(t.at("dir")));
       }},
      {"rename a directory",
       [](const Tree& t) {
         t.fileSystem.renameWithoutReplacing(t.at("dir", true), t.at("empty/dir", true));
         return sorted(t.fileSystem.directoryEntries(t.at("empty/dir", true)));
       }},
      {"rename onto a file",
       [](const Tree& t) {
         return outcome([&] {
                  // The source is a link so that a wrongful replacement would show: `file` would
                  // change from "regular 5" to "link".
                  t.fileSystem.renameWithoutReplacing(t.at("link"), t.at("file"));
                  return std::string("ok");
                }) +
                " " + describe(t.fileSystem.status(t.at("file")));
       }},
      {"rename onto an empty directory",
       ok([](const Tree& t) { t.fileSystem.renameWithoutReplacing(t.at("file"), t.at("empty", true)); })},
      {"rename a missing name", ok([](const Tree& t) { t.fileSystem.renameWithoutReplacing(t.at("x"), t.at("y")); })},
      {"rename into a missing directory",
       ok([](const Tree& t) { t.fileSystem.renameWithoutReplacing(t.at("file"), t.at("missing/file")); })},

      {"replacing rename onto a file",
       [](const Tree& t) {
         t.fileSystem.rename(t.at("dir/inner"), t.at("file"));
         // `file` now reads "x" and `dir` is empty. Only the name was replaced: the old bytes live
         // on under `twin`, the other name of that file.
         return readToEnd(*t.fileSystem.openForReading(t.at("file"))) + " " +
                sorted(t.fileSystem.directoryEntries(t.at("dir", true)));
       }},
      {"replacing rename of a file onto a directory",
       ok([](const Tree& t) { t.fileSystem.rename(t.at("file"), t.at("empty", true)); })},
      {"replacing rename of a directory onto a file",
       ok([](const Tree& t) { t.fileSystem.rename(t.at("empty", true), t.at("file")); })},
      {"replacing rename onto a full directory",
       ok([](const Tree& t) { t.fileSystem.rename(t.at("empty", true), t.at("dir", true)); })},
      {"replacing rename onto an empty directory",
       [](const Tree& t) {
         // rename(2) lets a directory replace another only if that one is empty; the content of
         // `dir` then appears under the name `empty`, as "[inner]".
         t.fileSystem.rename(t.at("dir", true), t.at("empty", true));
         return sorted(t.fileSystem.directoryEntries(t.at("empty", true)));
       }},
      {"replacing rename of a missing name", ok([](const Tree& t) { t.fileSystem.rename(t.at("x"), t.at("y")); })},

      {"unlink a file",
       [](const Tree& t) {
         t.fileSystem.removeFile(t.at("dir/inner"));
         return sorted(t.fileSystem.directoryEntries(t.at("dir", true)));
       }},
      {"unlink a link", ok([](const Tree& t) { t.fileSystem.removeFile(t.at("link")); })},
      {"unlink a directory", ok([](const Tree& t) { t.fileSystem.removeFile(t.at("empty")); })},
      {"unlink a missing name", ok([](const Tree& t) { t.fileSystem.removeFile(t.at("missing")); })},

      {"rmdir of an empty directory",
       [](const Tree& t) {
         t.fileSystem.removeDirectory(t.at("empty", true));
         return describe(t.fileSystem.status(t.at("empty", true)));
       }},
      {"rmdir of a full directory", ok([](const Tree& t) { t.fileSystem.removeDirectory(t.at("dir", true)); })},
      {"rmdir of a file", ok([](const Tree& t) { t.fileSystem.removeDirectory(t.at("file", true)); })},
      {"rmdir of a link", ok([](const Tree& t) { t.fileSystem.removeDirectory(t.at("link", true)); })},
      {"rmdir of a missing name", ok([](const Tree& t) { t.fileSystem.removeDirectory(t.at("missing", true)); })},

      {"remove a tree",
       [](const Tree& t) {
         t.fileSystem.removeItem(t.at("dir", true));
         // `dirlink` must still be listed although it now leads nowhere: removing a tree does not
         // touch the links that point to it.
         return sorted(t.fileSystem.directoryEntries(t.root));
       }},
      {"remove a link, not its target",
       [](const Tree& t) {
         t.fileSystem.removeItem(t.at("link"));
         return sorted(t.fileSystem.directoryEntries(t.root));
       }},
      {"remove a missing name", ok([](const Tree& t) { t.fileSystem.removeItem(t.at("missing")); })},
      {"remove below a missing directory", ok([](const Tree& t) { t.fileSystem.removeItem(t.at("missing/x")); })},

      {"relative steps in an open directory",
       [](const Tree& t) {
         DurableFileSystem& fs = t.fileSystem;
         auto root = fs.openDirectory(t.root);
         auto dir = fs.openDirectory(*root, "dir");
         auto file = fs.createFile(*dir, "new", 0600);
         const std::string bytes = "relative";
         file->write(std::as_bytes(std::span(bytes)));
         file->close();
         fs.synchronizeFile(*dir, "new");
         fs.synchronizeDirectory(*dir);
         fs.createDirectory(*root, "made", 0700);
         // Both statuses and the listing are taken here because the steps below move `new` away
         // and remove `made` again.
         const std::optional<FileStatus> made = fs.status(*root, "made");
         const std::optional<FileStatus> created = fs.status(*dir, "new");
         const std::string before = sorted(fs.directoryEntries(*dir));
         fs.renameWithoutReplacing(*dir, "new", *root, "moved");
         // Moves between two open directories and replaces `file`, whose content in the answer is
         // therefore "x".
         fs.rename(*dir, "inner", *root, "file");
         fs.removeFile(*root, "moved");
         fs.removeDirectory(*root, "made");
         // The arguments only look at the tree, so the order in which they are evaluated does not
         // matter. The text starts "regular 8 directory 600 700 true [inner,new]", where 8 is the
         // length of "relative" and true says that the new file belongs to the effective user.
         return fmt::format("{} {} {:o} {:o} {} {} {} {} {}", describe(created), describe(made), created->permissions,
                            made->permissions, created->ownerID == ::geteuid(), before,
                            sorted(fs.directoryEntries(*root)), readToEnd(*fs.openForReading(*root, "file")),
                            describe(dir->status()));
       }},
      // The handle names the directory that was opened, not its path.
      {"a directory handle follows its directory",
       [](const Tree& t) {
         auto dir = t.fileSystem.openDirectory(t.at("dir", true));
         t.fileSystem.renameWithoutReplacing(t.at("dir", true), t.at("empty/moved", true));
         // Puts a new, empty directory at the old path, so a handle that went by its path would
         // create `after` there. The answer "[after,inner][]" shows the file in the directory that
         // was opened.
         t.fileSystem.createDirectory(t.at("dir", true), 0700);
         t.fileSystem.createFile(*dir, "after", 0600)->close();
         return sorted(t.fileSystem.directoryEntries(t.at("empty/moved", true))) +
                sorted(t.fileSystem.directoryEntries(t.at("dir", true)));
       }},
      {"relative refusals",
       [](const Tree& t) {
         DurableFileSystem& fs = t.fileSystem;
         auto root = fs.openDirectory(t.root);
         // Does for one call what `ok` and the caller's `outcome` do for a whole step, so that
         // many refusals fit into one answer.
         auto step = [](const std::function<void()>& call) {
           return outcome([&] {
             call();
             return std::string("ok");
           });
         };
         // The first answer is "none", as a missing name is no failure for `status`. The other
         // calls are refused and leave the tree as it was, so they do not influence one another
         // whatever order the arguments are evaluated in.
         return fmt::format(
             "{} | {} | {} | {} | {} | {} | {} | {} | {} | {} | {}", describe(fs.status(*root, "missing")),
             step([&] { fs.openDirectory(*root, "link"); }), step([&] { fs.openDirectory(*root, "file"); }),
             step([&] { fs.openDirectory(*root, "missing"); }), step([&] { fs.openForReading(*root, "link"); }),
             step([&] { fs.createFile(*root, "file", 0600); }), step([&] { fs.removeFile(*root, "empty"); }),
             step([&] { fs.removeDirectory(*root, "file"); }), step([&] { fs.removeDirectory(*root, "dir"); }),
             step([&] { fs.renameWithoutReplacing(*root, "link", *root, "file"); }),
             step([&] { fs.synchronizeFile(*root, "dir"); }));
       }},
      {"open a link as a directory", ok([](const Tree& t) { t.fileSystem.openDirectory(t.at("link", true)); })},

      // Relative to the root as resolved: the scratch directory may lie
      // below a link itself.
      {"resolve links",
       [](const Tree& t) {
         const std::string root = t.fileSystem.resolvingSymbolicLinks(t.root);
         std::string answer;
         // The paths cover a link at the end and one in the middle, a missing rest below a link, a
         // link without a target, a name below a file, a target with "..", a path with "." and
         // ".." of its own, and a link to itself. For example, "dirlink/missing/x" ends as
         // "dir/missing/x" below the root.
         for (const char* path : {"link", "dirlink/inner", "dirlink/missing/x", "dangling/x", "file/x", "back/file",
                                  "dir/../dirlink/./inner", "loop/x"}) {
           std::string resolved = t.fileSystem.resolvingSymbolicLinks(t.at(path));
           // The real root may itself resolve to another path, while the in-memory tree knows no
           // link above it; cutting each one's own resolved root off leaves texts that can be
           // compared. A result outside the root stays whole and so stands out.
           if (resolved.starts_with(root)) resolved = resolved.substr(root.size());
           answer += resolved + " ";
         }
         return answer;
       }},

      {"copy a file's rest",
       [](const Tree& t) {
         auto source = t.fileSystem.openForReading(t.at("file"));
         std::byte first[1];
         // Takes the "h" away before the copy, which must go on from the handle's position: the
         // copy reads "ello".
         source->read(first);
         auto copy = t.fileSystem.createFile(t.at("copy"), 0600);
         t.fileSystem.copyContents(*source, *copy);
         copy->close();
         return readToEnd(*t.fileSystem.openForReading(t.at("copy")));
       }},
      {"name limit", [](const Tree& t) { return std::to_string(t.fileSystem.maximumNameLength(t.at("dir", true))); }},
      {"name limit of a missing name", ok([](const Tree& t) { t.fileSystem.maximumNameLength(t.at("missing", true)); })},

      {"chmod an open directory",
       [](const Tree& t) {
         auto dir = t.fileSystem.openDirectory(t.at("dir", true));
         t.fileSystem.setPermissions(*dir, 0750);
         // Looks by path at what was set through the handle, and the last look goes through the
         // handle after a second change. The answer is "750 700".
         const std::uint32_t named = t.fileSystem.status(t.at("dir", true))->permissions;
         t.fileSystem.setPermissions(*dir, 0700);
         return fmt::format("{:o} {:o}", named, dir->status().permissions);
       }},
      {"chmod an open file",
       [](const Tree& t) {
         auto file = t.fileSystem.openForReading(t.at("file"));
         t.fileSystem.setPermissions(*file, 0400);
         // Permissions belong to the file and not to a name, so a change through a handle opened
         // as `file` shows under `twin` too: "400 400".
         return fmt::format("{:o} {:o}", t.fileSystem.status(t.at("twin"))->permissions, file->status().permissions);
       }},
      {"syncfs of a directory", ok([](const Tree& t) { t.fileSystem.synchronizeFileSystem(t.at("dir", true)); })},
      {"syncfs of a file", ok([](const Tree& t) { t.fileSystem.synchronizeFileSystem(t.at("file")); })},
      {"syncfs of a link", ok([](const Tree& t) { t.fileSystem.synchronizeFileSystem(t.at("dirlink", true)); })},
      {"syncfs of a missing name", ok([](const Tree& t) { t.fileSystem.synchronizeFileSystem(t.at("missing", true)); })},

      {"capacity of a missing name", ok([](const Tree& t) { t.fileSystem.availableCapacity(t.at("missing")); })},
      {"capacity of a directory", ok([](const Tree& t) { t.fileSystem.availableCapacity(t.root); })},

      {"link counts",
       [](const Tree& t) {
         std::string answer;
         // `file` and `twin` are two names of one file and count 2 each, `dir/inner` and `link`
         // count 1. Where a file system counts them, a directory has 2 links, its entry in the
         // parent and its own ".", as long as it holds no directory.
         for (const char* name : {"file", "twin", "dir/inner", "dir", "empty", "link"})
           answer += std::to_string(t.fileSystem.status(t.at(name))->linkCount) + " ";
         // Opened before its only name is removed: the handle keeps the file alive, and its status
         // then reports 0 links. Removing `twin` takes the count of `file` from 2 to 1.
         auto opened = t.fileSystem.openForReading(t.at("dir/inner"));
         t.fileSystem.removeFile(t.at("dir/inner"));
         t.fileSystem.removeFile(t.at("twin"));
         return answer + std::to_string(opened->status().linkCount) + " " +
                std::to_string(t.fileSystem.status(t.at("file"))->linkCount);
       }},

      // flock's rules, which the lock files of two processes rely on; two
      // handles stand for the two processes.
      {"lock a new file",
       [](const Tree& t) {
         auto file = t.fileSystem.openLockFile(t.at("new.lock"), LockFile::Opening::creating);
         const FileStatus status = file->status();
         // `std::to_string` turns the bool of `lock` into "1" or "0", as in the lock cases below.
         // The whole answer is "regular 0 600 1 1": empty, mode 0600, one name, lock taken.
         return describe(status) + fmt::format(" {:o} {} ", status.permissions, status.linkCount) +
                std::to_string(file->lock(LockFile::Mode::exclusive, 0ms));
       }},
      {"lock an existing file without creating",
       [](const Tree& t) {
         // The size in the answer, still 5, shows that opening a file to lock it does not empty
         // it.
         return describe(t.fileSystem.openLockFile(t.at("file"), LockFile::Opening::existing)->status());
       }},
      {"lock a missing file without creating",
       ok([](const Tree& t) { t.fileSystem.openLockFile(t.at("missing"), LockFile::Opening::existing); })},
      {"lock at a link",
       ok([](const Tree& t) { t.fileSystem.openLockFile(t.at("link"), LockFile::Opening::creating); })},
      {"lock at a dangling link",
       [](const Tree& t) {
         return outcome([&] {
                  // With O_CREAT alone, open(2) would follow the link and create `missing`, so the
                  // status of that name belongs to the answer.
                  t.fileSystem.openLockFile(t.at("dangling"), LockFile::Opening::creating);
                  return std::string("ok");
                }) +
                " " + describe(t.fileSystem.status(t.at("missing")));
       }},
      {"lock a directory",
       ok([](const Tree& t) { t.fileSystem.openLockFile(t.at("dir"), LockFile::Opening::creating); })},
      {"lock in a missing directory",
       ok([](const Tree& t) { t.fileSystem.openLockFile(t.at("missing/x"), LockFile::Opening::creating); })},
      {"lock against a lock of each mode",
       [](const Tree& t) {
         using Mode = LockFile::Mode;
         std::string answer;
         // Each pair holds the mode the first handle asks for and the mode the second one asks
         // for. Under flock only two shared locks go together.
         for (const auto& [held, wanted] : {std::pair{Mode::exclusive, Mode::exclusive}, {Mode::shared, Mode::shared},
                                             {Mode::shared, Mode::exclusive}, {Mode::exclusive, Mode::shared}}) {
           // New handles for each pair: they end with the loop's round and take their locks with
           // them, so no pair meets a lock of the one before.
           auto first = t.fileSystem.openLockFile(t.at("file"), LockFile::Opening::existing);
           auto second = t.fileSystem.openLockFile(t.at("file"), LockFile::Opening::existing);
           answer += std::to_string(first->lock(held, 0ms)) + std::to_string(second->lock(wanted, 0ms)) + " ";
         }
         return answer;
       }},
      {"lock given back by the handle's end",
       [](const Tree& t) {
         auto first = t.fileSystem.openLockFile(t.at("file"), LockFile::Opening::existing);
         auto second = t.fileSystem.openLockFile(t.at("file"), LockFile::Opening::existing);
         std::string answer = std::to_string(first->lock(LockFile::Mode::exclusive, 0ms));
         // Waits its 20 ms in vain, since the first handle still holds the lock. With the lines
         // around it the answer is "101": taken, refused, then taken once the first handle has
         // ended.
         answer += std::to_string(second->lock(LockFile::Mode::exclusive, 20ms));
         first.reset();
         return answer + std::to_string(second->lock(LockFile::Mode::exclusive, 0ms));
       }},
      {"lock changed by its own handle",
       [](const Tree& t) {
         auto first = t.fileSystem.openLockFile(t.at("file"), LockFile::Opening::existing);
         auto second = t.fileSystem.openLockFile(t.at("file"), LockFile::Opening::existing);
         std::string answer = std::to_string(first->lock(LockFile::Mode::shared, 0ms));
         // A handle is not in the way of itself: its second request changes the lock it has from
         // shared to exclusive, and the one below changes it back. The second handle is refused in
         // between and let in at the end, which gives "11011".
         answer += std::to_string(first->lock(LockFile::Mode::exclusive, 0ms));
         answer += std::to_string(second->lock(LockFile::Mode::shared, 0ms));
         answer += std::to_string(first->lock(LockFile::Mode::shared, 0ms));
         return answer + std::to_string(second->lock(LockFile::Mode::shared, 0ms));
       }},
      {"lock files relative to an open directory",
       [](const Tree& t) {
         DurableFileSystem& fs = t.fileSystem;
         auto root = fs.openDirectory(t.root);
         auto made = fs.openLockFile(*root, "new.lock", LockFile::Opening::creating);
         std::string answer = describe(made->status()) + fmt::format(" {:o} ", made->status().permissions);
         // Without creating, a missing name fails as such, both links fail as links whether or not
         // their target exists, and a directory is refused.
         for (const char* name : {"missing", "link", "dangling", "dir"}) {
           answer += outcome([&] {
                       fs.openLockFile(*root, name, LockFile::Opening::existing);
                       return std::string("ok");
                     }) + " ";
         }
         answer += outcome([&] {
                     fs.openLockFile(*root, "dangling", LockFile::Opening::creating);
                     return std::string("ok");
                   }) + " ";
         // The relative handle and one by path lock the same file.
         auto relative = fs.openLockFile(*root, "file", LockFile::Opening::existing);
         auto byPath = fs.openLockFile(t.at("file"), LockFile::Opening::existing);
         answer += std::to_string(relative->lock(LockFile::Mode::exclusive, 0ms));
         // The shared request is refused because the handle opened relative to the directory holds
         // the exclusive lock of the same file: the answer ends with "10".
         return answer + std::to_string(byPath->lock(LockFile::Mode::shared, 0ms));
       }},
      {"lock waited for until given back",
       [](const Tree& t) {
         auto first = t.fileSystem.openLockFile(t.at("file"), LockFile::Opening::existing);
         auto second = t.fileSystem.openLockFile(t.at("file"), LockFile::Opening::existing);
         first->lock(LockFile::Mode::exclusive, 0ms);
         // From here until the join, only this thread touches `first`; a handle is for one thread
         // at a time.
         std::thread holder([&] {
           std::this_thread::sleep_for(30ms);
           first.reset();
         });
         // The bound is far above the 30 ms of the holder, so a busy machine does not turn the
         // answer into "0"; the wait is meant to end when the lock is given back, not when the
         // bound runs out.
         const bool taken = second->lock(LockFile::Mode::exclusive, 10s);
         // The thread refers to the local `first`, and a `std::thread` that ends without being
         // joined terminates the program, so the join has to come before the return.
         holder.join();
         return std::to_string(taken);
       }},
  };
}

// GoogleTest makes a new fixture for each test, and with it a scratch directory of its own. The
// two builders must produce the same entries: whatever is added to one belongs in the other too,
// or the listings of the root no longer agree.
class DurableFileSystemTest : public ::testing::Test {
protected:
  PrivateScratchDirectory scratch_ = PrivateScratchDirectory::create("korvello-durable-fs");

  FileURL posixTree(const std::string& name) {
    const std::string root = joinPath(scratch_.path(), name);
    createDirectories(joinPath(root, "dir"));
    createDirectories(joinPath(root, "empty"));
    writeFileContents(joinPath(root, "file"), "hello");
    writeFileContents(joinPath(root, "dir/inner"), "x");
    // The targets are relative, so they stay inside the tree wherever it lies. `EXPECT_EQ` is used
    // because the fatal `ASSERT_EQ` cannot stand in a function that returns a value.
    EXPECT_EQ(::symlink("file", joinPath(root, "link").c_str()), 0);
    EXPECT_EQ(::symlink("dir", joinPath(root, "dirlink").c_str()), 0);
    EXPECT_EQ(::symlink("missing", joinPath(root, "dangling").c_str()), 0);
    EXPECT_EQ(::symlink("dir/..", joinPath(root, "back").c_str()), 0);
    // symlink(2) does not look at its target, which is why a link to itself and one to a missing
    // name can be made at all.
    EXPECT_EQ(::symlink("loop", joinPath(root, "loop").c_str()), 0);
    // A second name for the same file, not a copy, so `file` has to exist by now; link counts and
    // permissions are shared between the two.
    EXPECT_EQ(::link(joinPath(root, "file").c_str(), joinPath(root, "twin").c_str()), 0);
    return FileURL::directory(root);
  }

  // Takes the very root of the real tree, so that paths which turn up in answers are alike, and
  // returns it so that a `Tree` can be built in one expression.
  static FileURL memoryTree(MemoryDurableFileSystem& memory, const FileURL& root) {
    memory.createDirectories(root.appending("dir", true));
    memory.createDirectories(root.appending("empty", true));
    memory.writeFile(root.appending("file", false), "hello");
    memory.writeFile(root.appending("dir/inner", false), "x");
    memory.createSymbolicLink(root.appending("link", false), "file");
    memory.createSymbolicLink(root.appending("dirlink", false), "dir");
    memory.createSymbolicLink(root.appending("dangling", false), "missing");
    memory.createSymbolicLink(root.appending("back", false), "dir/..");
    memory.createSymbolicLink(root.appending("loop", false), "loop");
    memory.createHardLink(root.appending("file", false), root.appending("twin", false));
    return root;
  }
};

TEST_F(DurableFileSystemTest, TheMemoryFileSystemAnswersAsThePosixOne) {
  int index = 0;
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    // A directory of its own for each case, numbered in the order of the table, because steps
    // rename and remove entries. It is built outside `outcome`, so a failure to set it up is not
    // mistaken for a step's answer.
    const FileURL root = posixTree("case-" + std::to_string(index++));
    const std::string posix = outcome([&] { return c.step(Tree{*DurableFileSystem::production(), root}); });
    MemoryDurableFileSystem memory;
    // The tree is built inside `outcome` here; should that throw, its text differs from the real
    // answer and the case fails.
    const std::string inMemory = outcome([&] { return c.step(Tree{memory, memoryTree(memory, root)}); });
    // Not fatal, so one run reports all the cases that differ, each with its name from the trace.
    EXPECT_EQ(inMemory, posix);
  }
}

// The sections share one in-memory file system, and each starts from what the last crash left.
// `published`, made durable early on, is needed again by the last section, so sections cannot be
// moved or dropped freely.
TEST_F(DurableFileSystemTest, ACrashKeepsOnlyWhatWasSynchronized) {
  const FileURL root = FileURL::directory("/data");
  const FileURL staged = root.appending("staged", false);
  const FileURL published = root.appending("published", false);

  // Bytes never synchronized come back empty, the name only when its
  // directory was synchronized.
  MemoryDurableFileSystem memory;
  memory.createDirectories(root);
  // Makes the entry of `/data` itself durable; without it the first crash would take the whole
  // directory and everything the later sections build in it.
  memory.synchronizeDirectory(FileURL::directory("/"));
  memory.writeFile(staged, "bytes");
  memory.synchronizeDirectory(root);
  memory.crash();
  EXPECT_EQ(memory.contents(staged), "");

  // A rename not followed by a synchronization of its directory is undone.
  memory.writeFile(staged, "bytes");
  // Only the bytes need this: the name `staged` has been durable since the synchronization of its
  // directory above, and the crash therefore brings back name and content together.
  memory.synchronizeFile(staged);
  memory.renameWithoutReplacing(staged, published);
  memory.crash();
  EXPECT_EQ(memory.contents(staged), "bytes");
  // `std::nullopt` means that there is no such name, unlike the "" above, which is a file that
  // exists and is empty.
  EXPECT_EQ(memory.contents(published), std::nullopt);

  // Synchronized, it stays; and it never replaces what holds the name.
  memory.renameWithoutReplacing(staged, published);
  memory.synchronizeDirectory(root);
  // A new file under the name the rename set free. Neither its bytes nor its name are
  // synchronized, so the crash below removes it, while the refused rename leaves `published` with
  // its old bytes.
  memory.writeFile(staged, "other");
  EXPECT_THROW(memory.renameWithoutReplacing(staged, published), FileError);
  memory.crash();
  EXPECT_EQ(memory.contents(published), "bytes");
  EXPECT_EQ(memory.contents(staged), std::nullopt);

  // A directory whose parent was never synchronized vanishes with its content.
  const FileURL fresh = root.appending("fresh", true);
  memory.createDirectory(fresh, 0700);
  memory.writeFile(fresh.appending("f", false), "f");
  memory.synchronizeFile(fresh.appending("f", false));
  // Synchronizes the file's entry in `fresh`, but not the entry of `fresh` in its parent, and
  // without that one nothing leads to the rest after the crash.
  memory.synchronizeDirectory(fresh);
  memory.crash();
  EXPECT_EQ(memory.status(fresh), std::nullopt);

  // Bytes changed in place are lost until the file is synchronized.
  {
    const FileURL edited = root.appending("edited", false);
    memory.writeFile(edited, "old text");
    memory.synchronizeFile(edited);
    memory.synchronizeDirectory(root);
    auto file = memory.openForEditing(edited);
    const std::string more = " and more";
    // Offset 8 is the length of "old text", so this appends in place.
    file->writeAt(8, std::as_bytes(std::span(more)));
    memory.crash();
    EXPECT_EQ(memory.contents(edited), "old text");
    // The in-memory handle goes on working after the crash. The same write is made again at the
    // same offset, this time followed by a synchronization, and gives "old text and more".
    file->writeAt(8, std::as_bytes(std::span(more)));
    file->synchronize();
    memory.crash();
    EXPECT_EQ(memory.contents(edited), "old text and more");
  }
  // A rename between two directories is undone whole, and kept whole once
  // either directory is synchronized.
  const FileURL left = root.appending("left", true);
  const FileURL right = root.appending("right", true);
  memory.createDirectory(left, 0700);
  memory.createDirectory(right, 0700);
  memory.writeFile(left.appending("moved", false), "moved");
  memory.synchronizeFile(left.appending("moved", false));
  memory.synchronizeDirectory(left);
  memory.synchronizeDirectory(right);
  // Completes a durable start: the bytes of `moved`, its entry in `left`, and the entries of both
  // directories in the root. Whatever the crashes below undo is then the rename alone.
  memory.synchronizeDirectory(root);
  // Content of `moved` on the left and on the right, with "-" where it is missing. "moved -" means
  // left only; a rename kept by half would show on both sides or on neither.
  auto sides = [&] {
    return fmt::format("{} {}", memory.contents(left.appending("moved", false)).value_or("-"),
                       memory.contents(right.appending("moved", false)).value_or("-"));
  };
  memory.renameWithoutReplacing(left.appending("moved", false), right.appending("moved", false));
  memory.crash();
  EXPECT_EQ(sides(), "moved -");
  memory.renameWithoutReplacing(left.appending("moved", false), right.appending("moved", false));
  // Synchronizes only the directory the file went to, and below, on the way back, only the one it
  // came from. Both keep the whole rename here, yet the interface promises durability only once
  // both are synchronized, so callers should not rely on one.
  memory.synchronizeDirectory(right);
  memory.crash();
  EXPECT_EQ(sides(), "- moved");
  memory.renameWithoutReplacing(right.appending("moved", false), left.appending("moved", false));
  memory.synchronizeDirectory(right);
  memory.crash();
  EXPECT_EQ(sides(), "moved -");

  // A volume's synchronization keeps every file's bytes and every entry.
  const FileURL whole = root.appending("whole", true);
  memory.createDirectory(whole, 0700);
  memory.writeFile(whole.appending("f", false), "kept");
  // Nothing was synchronized one by one, not even the entry of `whole` in its parent, so the file
  // can survive only because this call covers the entire volume.
  memory.synchronizeFileSystem(whole);
  memory.crash();
  EXPECT_EQ(memory.contents(whole.appending("f", false)), "kept");

  // A sync of the file system keeps every new file and name.
  {
    const FileURL made = root.appending("made", true);
    memory.createDirectory(made, 0700);
    memory.writeFile(made.appending("f", false), "f");
    // Called on the parent this time: the directory given only tells which volume is meant, and
    // what lies deeper is kept as well.
    memory.synchronizeFileSystem(root);
    memory.crash();
    EXPECT_EQ(memory.contents(made.appending("f", false)), "f");
  }

  // A removal is undone as well until its directory is synchronized.
  memory.removeItem(published);
  memory.crash();
  // The file is back with its bytes, as both had been made durable before the removal. The second
  // removal lasts because the directory is synchronized after it.
  EXPECT_EQ(memory.contents(published), "bytes");
  memory.removeItem(published);
  memory.synchronizeDirectory(root);
  memory.crash();
  EXPECT_EQ(memory.contents(published), std::nullopt);
}

}  // namespace
}  // namespace korvello
