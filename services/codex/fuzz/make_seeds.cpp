// Writes the fuzz target's seed archives (canonical ones the reader
// accepts, stored and deflated) into the directory given as argument.
#include <fstream>
#include <string>
#include <vector>

#include "services/codex/zip_archive_writer.h"

int main(int argc, char** argv) {
  if (argc != 2) return 64;
  using korvello::ZipWriterEntry;
  for (bool deflate : {false, true}) {
    std::vector<ZipWriterEntry> entries;
    entries.push_back({"a", "alpha alpha alpha"});
    ZipWriterEntry executable{"bin/x", "#!/bin/sh\nexit 0\n"};
    executable.mode = 0100755;
    entries.push_back(executable);
    entries.push_back({"build-info.json", "{\"version\":\"1.0.0\"}"});
    for (auto& entry : entries) entry.deflate = deflate;
    const std::string archive = korvello::writeZipArchive(entries);
    std::ofstream(std::string(argv[1]) + (deflate ? "/deflated.zip" : "/stored.zip"), std::ios::binary) << archive;
  }
  return 0;
}
