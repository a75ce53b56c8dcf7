// POSIX file helpers, one header per concept; this header gathers them for
// code that uses several:
//   core/unique_fd.h      the descriptor owner and opens
//   core/file_io.h        whole-file reads and writes, fsync
//   core/file_system.h    lstat, directories, listing, path texts
//   core/file_lock.h      scoped advisory locks
//   core/scratch_files.h  `.tmp` siblings and private scratch directories
// Every failure throws `FileError` (core/file_error.h).
#pragma once

#include "core/file_io.h"
#include "core/file_lock.h"
#include "core/file_system.h"
#include "core/scratch_files.h"
#include "core/unique_fd.h"
