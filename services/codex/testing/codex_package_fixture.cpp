/*
 * Builds plug-in packages for tests: a marketplace archive and the lock file that describes it.
 * The constructor fills JSON documents that agree with the given expectations, and a test can then
 * alter members to bring in a chosen defect. write() goes from entries() through archive() to
 * lockFor(), so the lock's size and digest are computed from the finished bytes, edits included.
 * Helpers for a temporary directory and for reading and writing whole files stand alongside.
 */
#include "services/codex/testing/codex_package_fixture.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "core/sha256.h"

namespace korvello::testing {

using OrderedJson = nlohmann::ordered_json;

CodexPackageFixture::CodexPackageFixture(std::string version, CodexPackageExpectations expectations,
                                         std::string serverBytes)
    : expected(std::move(expectations)), server(std::move(serverBytes)) {
  build = OrderedJson{{"repository", expected.repository},
               {"version", version},
               {"sourceRevision", "0123456789abcdef0123456789abcdef01234567"},
               {"schemaMajor", 1},
               {"architecture", expected.architecture},
               {"minimumMacOS", expected.minimumSystemVersion},
               {"signingTeam", expected.signingTeam}};
  // array() keeps a one-element list a list, which braces alone do not guarantee in this library.
  marketplace = OrderedJson{{"name", "korvello-local"},
                     {"plugins", OrderedJson::array({OrderedJson{{"name", "korvello"},
                                                   {"source", OrderedJson{{"source", "local"}, {"path", "./plugins/korvello"}}}}})}};
  plugin = OrderedJson{{"name", "korvello"}, {"version", version}, {"mcpServers", "./mcp.json"}};
  servers = OrderedJson{{"mcpServers", OrderedJson{{"korvello", OrderedJson{{"type", "stdio"},
                                                       {"command", "/usr/bin/env"},
                                                       {"args", OrderedJson::array({"./bin/korvello-mcp"})},
                                                       {"cwd", "."}}}}}};
  skill = "# Meeting context\n";
}

std::vector<ZipWriterEntry> CodexPackageFixture::entries() const {
  std::vector<ZipWriterEntry> list;
  // An override replaces the whole text of a JSON entry, so a test can supply text that is not
  // JSON; the server and the skill are changed through their own members.
  auto text = [&](const std::string& name, const std::string& value) {
    auto overridden = entryTextOverrides.find(name);
    return overridden == entryTextOverrides.end() ? value : overridden->second;
  };
  list.push_back({".agents/plugins/marketplace.json", text(".agents/plugins/marketplace.json", marketplace.dump(2))});
  list.push_back({"build-info.json", text("build-info.json", build.dump(2))});
  list.push_back({"plugins/korvello/.codex-plugin/plugin.json",
                  text("plugins/korvello/.codex-plugin/plugin.json", plugin.dump(2))});
  list.push_back({"plugins/korvello/mcp.json", text("plugins/korvello/mcp.json", servers.dump(2))});
  ZipWriterEntry executable{"plugins/korvello/bin/korvello-mcp", server};
  executable.mode = 0100755;
  list.push_back(std::move(executable));
  list.push_back({"plugins/korvello/skills/meeting-context/SKILL.md", skill});
  return list;
}

std::string CodexPackageFixture::archive() const {
  std::vector<ZipWriterEntry> list = entries();
  ZipWriterOptions options;
  // An unset editArchive is skipped. The edit works on local copies, so the fixture itself stays
  // as it was.
  if (editArchive) editArchive(list, options);
  return writeZipArchive(list, options);
}

OrderedJson CodexPackageFixture::lockFor(const std::string& bytes) const {
  OrderedJson lock = build;
  // build must still hold a "version" string: the const operator[] requires the key to exist, and
  // get throws on another type.
  lock["name"] = expected.archiveName(build["version"].get<std::string>());
  lock["size"] = bytes.size();
  lock["sha256"] = sha256Hex(bytes);
  // Overrides come before omissions, so a key named in both is missing from the lock.
  for (const auto& [key, value] : lockOverrides.items()) lock[key] = value;
  for (const std::string& key : lockOmissions) lock.erase(key);
  return lock;
}

void CodexPackageFixture::write(const std::string& directory) const {
  std::filesystem::create_directories(directory);
  const std::string bytes = archive();
  writeTextFile(directory + "/marketplace.zip", bytes);
  writeTextFile(directory + "/openai-plugin.lock.json", lockFor(bytes).dump(2));
}

TemporaryDirectory::TemporaryDirectory(const std::string& prefix) {
  std::string pattern = std::filesystem::temp_directory_path().string() + "/" + prefix + "-XXXXXX";
  // mkdtemp writes the chosen name over the six X characters in place, so the pattern has to be a
  // mutable string.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TemporaryDirectory::~TemporaryDirectory() {
  std::error_code ignored;
  // Tests take x and w bits away; give them back so everything goes.
  std::filesystem::remove_all(path_, ignored);
}

void writeTextFile(const std::string& path, const std::string& bytes, mode_t mode) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  // open() applies the mode only to a new file and reduces it by the umask; the fchmod after the
  // loop sets it in full for new and existing files.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) throw std::runtime_error("cannot write " + path);
  std::size_t written = 0;
  // One write may take only part: of 10 bytes, 4 may go first and the other 6 follow from offset
  // 4. Empty input skips the loop and leaves an empty file.
  while (written < bytes.size()) {
    const ssize_t count = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (count <= 0) {
      ::close(fd);
      throw std::runtime_error("cannot write " + path);
    }
    written += static_cast<std::size_t>(count);
  }
  ::fchmod(fd, mode);
  ::close(fd);
}

std::string readTextFile(const std::string& path) {
  // A file that cannot be opened gives an empty string rather than an exception.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace korvello::testing
