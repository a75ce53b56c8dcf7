// Writes the Codex plug-in package of this build: "marketplace.zip" (six
// entries, the built server among them) and "openai-plugin.lock.json" that
// pins it, into the given directory.
//
// Usage: codex_package_tool <output-dir> <korvello-mcp> <SKILL.md> <version>
//          <source-revision> <repository> <architecture> <minimum-system> <signing-team>
#include <sys/stat.h>

#include <cstdio>
#include <exception>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/sha256.h"
#include "services/codex/codex_marketplace_package.h"
#include "services/codex/zip_archive_writer.h"

namespace {

using korvello::ZipWriterEntry;
using Json = nlohmann::ordered_json;

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // The exception reaches `main`, which prints it and returns 1.
  if (!in) throw std::runtime_error("cannot read " + path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Written through a sibling and renamed, so a reader never sees half a file.
void writeFile(const std::string& path, const std::string& bytes) {
  // The sibling lies in the same directory, so the rename stays within one file system and
  // replaces an older file in one step.
  const std::string temporary = path + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the last buffered bytes, which can fail as well, so the stream is tested
    // after it and before the rename.
    out.close();
    if (!out) throw std::runtime_error("cannot write " + temporary);
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) throw std::runtime_error("cannot rename " + temporary);
}

}  // namespace

int main(int argc, char** argv) {
  // Nine arguments and the program name. 64 is the conventional exit status for wrong usage.
  if (argc != 10) {
    std::fprintf(stderr, "usage: %s <output-dir> <korvello-mcp> <SKILL.md> <version> <source-revision> "
                         "<repository> <architecture> <minimum-system> <signing-team>\n", argv[0]);
    return 64;
  }
  try {
    const std::string output = argv[1];
    const std::string version = argv[4];
    // The same facts fill "build-info.json" and check the written package at the end, so the two
    // can't drift apart.
    korvello::CodexPackageExpectations facts{argv[6], 1, argv[7], argv[8], argv[9]};
    // The ordered JSON type keeps members in the order given here, so the same input produces the
    // same text.
    Json build{{"repository", facts.repository},      {"version", version},
               {"sourceRevision", argv[5]},            {"schemaMajor", 1},
               {"architecture", facts.architecture},  {"minimumMacOS", facts.minimumSystemVersion},
               {"signingTeam", facts.signingTeam}};
    // The path has to match the "plugins/korvello/" prefix of the entry names below.
    Json marketplace{{"name", "korvello-local"},
                     {"plugins", Json::array({Json{{"name", "korvello"},
                                                   {"source", Json{{"source", "local"}, {"path", "./plugins/korvello"}}}}})}};
    // "./mcp.json" is relative to the plug-in's folder, where the entry is
    // "plugins/korvello/mcp.json".
    Json plugin{{"name", "korvello"}, {"version", version}, {"mcpServers", "./mcp.json"}};
    // The relative command argument and "cwd" point at "bin/korvello-mcp" inside the plug-in's
    // folder, so changing the server's entry name means changing this too.
    Json servers{{"mcpServers",
                  Json{{"korvello", Json{{"type", "stdio"},
                                         {"command", "/usr/bin/env"},
                                         {"args", Json::array({"./bin/korvello-mcp"})},
                                         {"cwd", "."}}}}}};
    std::vector<ZipWriterEntry> entries;
    entries.push_back({".agents/plugins/marketplace.json", marketplace.dump(2) + "\n"});
    entries.push_back({"build-info.json", build.dump(2) + "\n"});
    entries.push_back({"plugins/korvello/.codex-plugin/plugin.json", plugin.dump(2) + "\n"});
    entries.push_back({"plugins/korvello/mcp.json", servers.dump(2) + "\n"});
    ZipWriterEntry server{"plugins/korvello/bin/korvello-mcp", readFile(argv[2])};
    // A regular file with rwxr-xr-x. The zip reader requires the owner's execute bit on the
    // executable and refuses it on other entries.
    server.mode = 0100755;
    entries.push_back(std::move(server));
    entries.push_back({"plugins/korvello/skills/meeting-context/SKILL.md", readFile(argv[3])});
    const std::string archive = korvello::writeZipArchive(entries);

    // The lock repeats the build members and adds the archive's name, size and digest. It
    // describes the finished bytes, so it can't go into the archive itself.
    Json lock = build;
    lock["name"] = facts.archiveName(version);
    lock["size"] = archive.size();
    lock["sha256"] = korvello::sha256Hex(archive);

    ::mkdir(output.c_str(), 0755);
    // The archive goes first: if writing it fails, no new lock appears that pins an archive which
    // isn't there.
    writeFile(output + "/" + korvello::kCodexArchiveFileName, archive);
    writeFile(output + "/" + korvello::kCodexLockFileName, lock.dump(2) + "\n");
    // The written package must be one that loads.
    korvello::CodexMarketplacePackage::load(output, facts);
  } catch (const std::exception& error) {
    // A package that fails the final load stays on disk, so callers must go by the exit status.
    std::fprintf(stderr, "codex_package_tool: %s\n", error.what());
    return 1;
  }
  return 0;
}
