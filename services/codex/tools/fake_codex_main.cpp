// fake-codex: stands in for the Codex command-line tool in tests, for what
// the real one cannot be made to do. It reads "$CODEX_HOME/fake-codex.json":
//
//   {"real": "/path/to/codex",                  // unscripted commands exec it
//    "commands": [{"args": ["mcp", "list", "--json"],
//                  "pidFile": "/tmp/x/pid",     // our process id, for the test
//                  "ignoreTerm": true,          // SIGTERM ignored
//                  "stdout": "...", "flood": 4194305, "sleep": true, "exit": 1,
//                  "transcript": [{"await": 1}, {"write": "{...}\n"}, {"pauseMs": 50},
//                                 {"padded": {...}, "length": 2097152}, {"close": true},
//                                 {"exit": 0}]}]}
//
// A command runs its steps in this order: pid file, SIGTERM, stdout, flood,
// transcript, sleep (forever), exit status (0 by default). A transcript
// plays an app-server exchange on standard input and output: "await" reads
// request lines until the one with that id, "write" writes bytes as given,
// "padded" writes the object as one line padded to exactly "length" bytes
// with its line feed, "close" closes standard output. After a transcript
// the program waits for the end of standard input, as the app server does.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

extern char** environ;

namespace {

using Json = nlohmann::json;

void writeAll(const std::string& bytes) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t count = ::write(STDOUT_FILENO, bytes.data() + written, bytes.size() - written);
    if (count <= 0) std::_Exit(3);
    written += static_cast<std::size_t>(count);
  }
}

std::string pendingInput;

// False at the end of standard input.
bool readLine(std::string& line) {
  for (;;) {
    const std::size_t newline = pendingInput.find('\n');
    if (newline != std::string::npos) {
      line = pendingInput.substr(0, newline);
      pendingInput.erase(0, newline + 1);
      return true;
    }
    char chunk[4096];
    const ssize_t count = ::read(STDIN_FILENO, chunk, sizeof chunk);
    if (count <= 0) return false;
    pendingInput.append(chunk, static_cast<std::size_t>(count));
  }
}

void awaitRequest(std::int64_t id) {
  std::string line;
  while (readLine(line)) {
    Json message = Json::parse(line, nullptr, false);
    if (message.is_object() && message.contains("id") && message["id"] == id) return;
  }
  std::_Exit(4);
}

void play(const Json& transcript) {
  for (const Json& step : transcript) {
    if (step.contains("await")) awaitRequest(step["await"].get<std::int64_t>());
    if (step.contains("write")) writeAll(step["write"].get<std::string>());
    if (step.contains("pauseMs")) ::usleep(static_cast<useconds_t>(step["pauseMs"].get<int>() * 1000));
    if (step.contains("padded")) {
      // The padding is a last member added by hand: `{...,"pad":"xxx"}`.
      const std::string bare = step["padded"].dump();
      const auto length = step["length"].get<std::size_t>();
      std::string line = bare.substr(0, bare.size() - 1) + ",\"pad\":\"";
      line += std::string(length - line.size() - 3, 'x') + "\"}\n";
      writeAll(line);
    }
    if (step.contains("close")) ::close(STDOUT_FILENO);
    if (step.contains("exit")) std::_Exit(step["exit"].get<int>());
  }
  std::string ignored;
  while (readLine(ignored)) {
  }
}

}  // namespace

int main(int argc, char** argv) {
  const char* home = std::getenv("CODEX_HOME");
  if (home == nullptr) return 70;
  std::ifstream in(std::string(home) + "/fake-codex.json");
  if (!in) return 71;
  const Json script = Json::parse(in, nullptr, false);
  if (script.is_discarded()) return 72;

  std::vector<std::string> arguments(argv + 1, argv + argc);
  for (const Json& command : script.value("commands", Json::array())) {
    if (command["args"].get<std::vector<std::string>>() != arguments) continue;
    if (command.contains("pidFile")) {
      std::ofstream(command["pidFile"].get<std::string>()) << ::getpid() << "\n";
    }
    if (command.value("ignoreTerm", false)) ::signal(SIGTERM, SIG_IGN);
    if (command.contains("stdout")) writeAll(command["stdout"].get<std::string>());
    if (command.contains("flood")) {
      const std::string block(65536, 'x');
      for (auto left = command["flood"].get<std::size_t>(); left > 0;) {
        const std::size_t count = std::min(left, block.size());
        writeAll(block.substr(0, count));
        left -= count;
      }
    }
    if (command.contains("transcript")) play(command["transcript"]);
    if (command.value("sleep", false)) {
      for (;;) ::pause();
    }
    return command.value("exit", 0);
  }

  // Unscripted: the real tool, so Codex's own state stays real.
  const std::string real = script.value("real", "");
  if (real.empty()) return 73;
  std::vector<char*> realArguments;
  realArguments.push_back(const_cast<char*>(real.c_str()));
  for (int i = 1; i < argc; ++i) realArguments.push_back(argv[i]);
  realArguments.push_back(nullptr);
  ::execve(real.c_str(), realArguments.data(), environ);
  return 74;
}
