// fake-codex: stands in for the Codex command-line tool in tests, for what
// the real one cannot be made to do. It reads "$CODEX_HOME/fake-codex.json":
//
//   {"real": "/path/to/codex",                  // unscripted commands exec it
//    "commands": [{"args": ["mcp", "list", "--json"],
//                  "skip": 1, "times": 1,       // only the second match
//                  "pidFile": "/tmp/x/pid",     // our process id, for the test
//                  "ignoreTerm": true,          // SIGTERM ignored
//                  "shell": "mv \"$CODEX_HOME/x\" ...",  // sh -c, $CODEX_REAL set
//                  "passThrough": true,         // the real command runs first
//                  "stdout": "...", "flood": 4194305, "sleep": true, "exit": 1,
//                  "transcript": [{"await": 1}, {"write": "{...}\n"}, {"pauseMs": 50},
//                                 {"padded": {...}, "length": 2097152}, {"close": true},
//                                 {"exit": 0}]}]}
//
// Every call appends its arguments as one JSON array line to
// "$CODEX_HOME/fake-codex.log". The first entry whose arguments match and
// whose window of matches ("skip" earlier ones, then at most "times"; each
// entry counts its matches in "$CODEX_HOME/fake-codex-count-<index>") is
// open runs its steps in this order: pid file, SIGTERM, shell, the real
// command (its exit status is ours unless "exit" is given), stdout, flood,
// transcript, sleep (forever), exit status (0 by default). A transcript
// plays an app-server exchange on standard input and output: "await" reads
// request lines until the one with that id, "write" writes bytes as given,
// "padded" writes the object as one line padded to exactly "length" bytes
// with its line feed, "close" closes standard output. After a transcript
// the program waits for the end of standard input, as the app server does.
#include <signal.h>
#include <sys/wait.h>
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

// The arguments of every call, for the test to read back.
void logCall(const std::string& home, const std::vector<std::string>& arguments) {
  std::ofstream(home + "/fake-codex.log", std::ios::app) << Json(arguments).dump() << "\n";
}

// How often the entry matched before this call; counts this one.
std::int64_t countMatch(const std::string& home, std::size_t index) {
  const std::string path = home + "/fake-codex-count-" + std::to_string(index);
  std::int64_t count = 0;
  std::ifstream(path) >> count;
  std::ofstream(path, std::ios::trunc) << count + 1 << "\n";
  return count;
}

std::vector<char*> realArguments(const std::string& real, int argc, char** argv) {
  std::vector<char*> arguments;
  arguments.push_back(const_cast<char*>(real.c_str()));
  for (int i = 1; i < argc; ++i) arguments.push_back(argv[i]);
  arguments.push_back(nullptr);
  return arguments;
}

// The exit status of the real command, run as our child on our streams.
int runReal(const std::string& real, int argc, char** argv) {
  if (real.empty()) std::_Exit(73);
  std::vector<char*> arguments = realArguments(real, argc, argv);
  const pid_t child = ::fork();
  if (child < 0) std::_Exit(76);
  if (child == 0) {
    ::execve(real.c_str(), arguments.data(), environ);
    std::_Exit(74);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

int main(int argc, char** argv) {
  const char* home = std::getenv("CODEX_HOME");
  if (home == nullptr) return 70;
  std::ifstream in(std::string(home) + "/fake-codex.json");
  if (!in) return 71;
  const Json script = Json::parse(in, nullptr, false);
  if (script.is_discarded()) return 72;
  const std::string real = script.value("real", "");

  std::vector<std::string> arguments(argv + 1, argv + argc);
  logCall(home, arguments);
  const Json commands = script.value("commands", Json::array());
  for (std::size_t index = 0; index < commands.size(); ++index) {
    const Json& command = commands[index];
    if (command["args"].get<std::vector<std::string>>() != arguments) continue;
    const std::int64_t earlier = countMatch(home, index);
    const std::int64_t skip = command.value("skip", 0);
    if (earlier < skip) continue;
    if (command.contains("times") && earlier >= skip + command["times"].get<std::int64_t>()) continue;
    if (command.contains("pidFile")) {
      std::ofstream(command["pidFile"].get<std::string>()) << ::getpid() << "\n";
    }
    if (command.value("ignoreTerm", false)) ::signal(SIGTERM, SIG_IGN);
    if (command.contains("shell")) {
      ::setenv("CODEX_REAL", real.c_str(), 1);
      const std::string shell = command["shell"].get<std::string>();
      if (std::system(shell.c_str()) != 0) return 75;
    }
    int status = command.value("exit", 0);
    if (command.value("passThrough", false)) {
      const int realStatus = runReal(real, argc, argv);
      if (!command.contains("exit")) status = realStatus;
    }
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
    return status;
  }

  // Unscripted: the real tool, so Codex's own state stays real.
  if (real.empty()) return 73;
  std::vector<char*> exec = realArguments(real, argc, argv);
  ::execve(real.c_str(), exec.data(), environ);
  return 74;
}
