// Runs the record directory crash host (a test-only executable) on a test
// library: it performs one operation and ends the process at hook call
// `stopAt`, so a crash-point test can relaunch over what it left.
#pragma once

#include <string>
#include <vector>

#include "records/testing/temporary_record_library.h"

namespace korvello::testing {

// The host's exit status; -1 when it could not be started or did not exit.
int runRecordDirectoryCrashHost(const std::string& host, const TemporaryRecordLibrary& library, long stopAt,
                                const std::vector<std::string>& command);

}  // namespace korvello::testing
