// Writes a library for the launch measurement of the real application
// (launch_main_thread.sh): records in folders of 40, each folder bound and
// each record in a directory of its own with its file set, as the launch
// reconciliation benchmark lays them out, into a data root of the caller's.
// With "connected", the library is open to the meeting-library server: its
// catalog grants access under a connection and lists no meeting yet, as the
// launch after a connection finds it.
//
//   korvello_launch_library_writer <data root> <record count> [connected]
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "bench/settled_records.h"
#include "core/file_system.h"
#include "core/posix_file.h"
#include "core/uuid.h"
#include "core/durable_file_system.h"
#include "domain/paths/app_paths.h"
#include "platform/store/model_container.h"
#include "records/meeting_access_format/meeting_access_catalog.h"
#include "records/record_schema.h"

namespace {

void writePrivateFile(const std::string& path, const std::string& bytes) {
  using namespace korvello;
  UniqueFd fd = openFile(path, O_WRONLY | O_CREAT | O_EXCL, 0600);
  writeAll(fd.get(), bytes, path);
  fd.close(path);
}

void grantAccess(const std::string& root) {
  using namespace korvello;
  const std::string access = joinPath(root, kMeetingAccessDirectory);
  const std::string version = joinPath(access, kMeetingAccessVersionDirectory);
  for (const std::string& directory : {access, version}) {
    if (::mkdir(directory.c_str(), 0700) != 0) throw std::runtime_error("mkdir " + directory);
  }
  writePrivateFile(joinPath(version, kMeetingAccessLockFile), "");
  MeetingAccessCatalog catalog;
  catalog.schemaMajor = 1;
  catalog.generation = 1;
  catalog.access = MeetingAccessCatalog::Access::wholeLibrary;
  catalog.connectionID = Uuid::random().lowercaseString();
  writePrivateFile(joinPath(version, kMeetingAccessCatalogFile), encodeMeetingAccessCatalog(catalog));
}

}  // namespace

int main(int argc, char** argv) {
  using namespace korvello;
  if (argc != 3 && !(argc == 4 && std::string(argv[3]) == "connected")) {
    std::fprintf(stderr, "usage: %s <data root> <record count> [connected]\n", argv[0]);
    return 2;
  }
  try {
    const std::string root = argv[1];
    const int recordCount = std::atoi(argv[2]);
    const std::string records = AppPaths::recordsDirectory(root);
    AppPaths::createDirectories(*DurableFileSystem::production(), root);
    auto container = store::ModelContainer::open(recordsSchema(), joinPath(root, kRecordsStoreFileName));
    bench::writeSettledLibrary(container->mainContext(), records, recordCount);
    if (argc == 4) grantAccess(root);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
  return 0;
}
