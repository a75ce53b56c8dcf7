// The names of the private directories in which post-recording jobs keep
// their normalized audio, and the launch sweep of those that a crash left
// behind (a job's audio is tens of megabytes).
//
// A job's directory is "korvello-post-recording-<pid>-<start>-XXXXXX" in the
// system's temporary directory, made by mkdtemp (so 0700 and the user's):
// <pid> and <start> (when that process started, in clock ticks since boot)
// name the process that owns it. The sweep thereby tells a directory of a
// running process from one whose process has ended, also when the pid has
// been taken again by another process since.
//
//   std::string pattern =
//       temporary.appending(postRecordingScratchDirectoryTemplate(), true).fileSystemPath();
//   ::mkdtemp(pattern.data());
//   sweepAbandonedPostRecordingScratchDirectories(*DurableFileSystem::production(),
//                                                 temporary.fileSystemPath());  // at launch
//
// Stateless functions; any thread. The sweep blocks on the file system.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <string>

#include "core/durable_file_system.h"

namespace korvello {

// The mkdtemp template of this process's job directories (ending in
// "XXXXXX"). Without a readable start time it carries no owner, and no
// sweep ever removes what it names.
std::string postRecordingScratchDirectoryTemplate();

// Removes, from `temporaryDirectory`, every entry named as a job directory
// with an owner that is a real directory (no link) of `user` and whose
// owner is no longer running; returns how many went. Entries of other
// users, of running processes, of a name without an owner (as older builds
// made them) or of another kind stay. Never throws: an entry that cannot be
// examined or removed stays too. Every look and removal goes through
// `fileSystem`; the owners are read from `procRoot`.
std::size_t sweepAbandonedPostRecordingScratchDirectories(DurableFileSystem& fileSystem,
                                                          const std::string& temporaryDirectory,
                                                          uid_t user = ::geteuid(),
                                                          const std::string& procRoot = "/proc");

}  // namespace korvello
