// Test support: plug-in packages made with our zip writer, correct by
// default, with every part open to change before it is written.
//
//   CodexPackageFixture fixture;                 // the build's expectations
//   fixture.lock["schemaMajor"] = 2;             // any deviation
//   fixture.write(directory);                    // lock + marketplace.zip
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "services/codex/codex_marketplace_package.h"
#include "services/codex/zip_archive_writer.h"

namespace korvello::testing {

struct CodexPackageFixture {
  explicit CodexPackageFixture(std::string version = "1.2.3",
                               CodexPackageExpectations expected = CodexPackageExpectations::ofBuild(),
                               std::string serverBytes = "#!/bin/sh\necho korvello-mcp\n");

  CodexPackageExpectations expected;
  nlohmann::ordered_json build;        // "build-info.json"
  nlohmann::ordered_json marketplace;  // ".agents/plugins/marketplace.json"
  nlohmann::ordered_json plugin;       // ".codex-plugin/plugin.json"
  nlohmann::ordered_json servers;      // "mcp.json"
  std::string server;                  // the executable's bytes
  std::string skill;
  // Replaces the text of an entry after the documents above are written.
  std::map<std::string, std::string> entryTextOverrides;
  // Changes the writer's entries (in archive order) before writing.
  std::function<void(std::vector<ZipWriterEntry>&, ZipWriterOptions&)> editArchive;
  // Lock members written over the ones computed from the archive.
  nlohmann::ordered_json lockOverrides = nlohmann::ordered_json::object();
  // Lock members left out.
  std::vector<std::string> lockOmissions;

  std::vector<ZipWriterEntry> entries() const;
  std::string archive() const;
  nlohmann::ordered_json lockFor(const std::string& archive) const;
  // Writes "openai-plugin.lock.json" and "marketplace.zip" into `directory`
  // (created when missing).
  void write(const std::string& directory) const;
};

// A private directory removed with its contents at the end of the test.
class TemporaryDirectory {
public:
  explicit TemporaryDirectory(const std::string& prefix);
  ~TemporaryDirectory();
  TemporaryDirectory(const TemporaryDirectory&) = delete;
  TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
  std::string path_;
};

void writeTextFile(const std::string& path, const std::string& bytes, mode_t mode = 0600);
std::string readTextFile(const std::string& path);

}  // namespace korvello::testing
