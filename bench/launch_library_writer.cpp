// Writes a library for the launch measurement of the real application
// (launch_main_thread.sh): records in folders of 40, each folder bound and
// each record in a directory of its own with its file set, as the launch
// reconciliation benchmark lays them out, into a data root of the caller's.
//
//   korvello_launch_library_writer <data root> <record count>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "bench/settled_records.h"
#include "core/file_system.h"
#include "domain/paths/app_paths.h"
#include "platform/store/model_container.h"
#include "records/record_schema.h"

int main(int argc, char** argv) {
  using namespace korvello;
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <data root> <record count>\n", argv[0]);
    return 2;
  }
  try {
    const std::string root = argv[1];
    const int recordCount = std::atoi(argv[2]);
    const std::string records = AppPaths::recordsDirectory(root);
    AppPaths::createDirectories(root);
    auto container = store::ModelContainer::open(recordsSchema(), joinPath(root, kRecordsStoreFileName));
    bench::writeSettledLibrary(container->mainContext(), records, recordCount);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
  return 0;
}
