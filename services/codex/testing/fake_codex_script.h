// Test support: a private CODEX_HOME with a script for fake-codex (see
// tools/fake_codex_main.cpp), and the process checks tests end with.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/file_url.h"
#include "services/codex/testing/codex_package_fixture.h"

namespace korvello::testing {

class FakeCodexHome {
public:
  FakeCodexHome();

  const std::string& path() const { return directory_.path(); }
  FileURL pidFile() const { return FileURL::file(directory_ / "child.pid"); }
  std::map<std::string, std::string> environment() const;

  // Adds a scripted command; unscripted ones go to `real` when set.
  void script(nlohmann::json command);
  // Drops every scripted command (and what they counted).
  void clearScript();
  void setReal(const std::string& real);

  // The argument lists fake-codex was called with, oldest first.
  std::vector<std::vector<std::string>> calls() const;
  void clearCalls() const;

  // The process id the scripted command wrote, waiting until it is there.
  pid_t waitForPid() const;

private:
  void save() const;
  TemporaryDirectory directory_;
  nlohmann::json script_;
};

// The native executable of the Codex client's npm package under the npm
// scope directory `scope` (".../node_modules/@openai") for this machine.
std::string nativeCodexCli(const std::string& scope);

// True once the process is gone (or was never ours to see); false when it
// still runs after ten seconds.
bool waitForProcessEnd(pid_t pid);

// An app-server transcript that answers initialize with `codexHome` and
// the request with `result`.
nlohmann::json answeringTranscript(const nlohmann::json& result, const std::string& codexHome = "/codex-home");
std::string replyLine(int id, const nlohmann::json& result);

}  // namespace korvello::testing
