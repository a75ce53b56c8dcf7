/*
 * Runs a PulseAudio daemon as a child process inside a temporary directory and drives it with
 * command-line tools. The constructor writes the configuration and launches the daemon; a reader
 * thread collects its standard error and reports start-up or the end through a shared,
 * mutex-guarded record. Modules, defaults and playback go through short-lived child programs that
 * are pointed at the daemon's socket, while samples for a pipe source are written straight into
 * its FIFO. A stop goes in a fixed order: signal the daemon, reap it, then join the reader, which
 * ends when the daemon's end of the pipe closes.
 */
#include "platform/audio/testing/private_pulse_audio_server.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <stdexcept>

#include "core/file_io.h"
#include "core/file_system.h"
#include "core/unique_fd.h"

extern char** environ;

namespace korvello::testing {

namespace {

// Searched for word by word in the daemon's log, which has to be at info level for this line to
// show up.
constexpr std::string_view kStartupComplete = "Daemon startup complete.";

// The pointers lead into the given strings, which must stay alive and unchanged until the spawn is
// done. The closing null ends the list, as exec expects.
std::vector<char*> pointersOf(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (auto& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

std::string pathVariable() {
  const char* path = std::getenv("PATH");
  return std::string("PATH=") + (path ? path : "/usr/bin:/bin");
}

// The flush brings out write errors while they can still be thrown; a file that could not be
// opened fails the same test.
void writeTextFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::trunc);
  out << text;
  if (!out.flush()) throw std::runtime_error("cannot write " + path);
}

// Spawns `argv` with `environment` (the process's own when empty); the
// child's standard output and standard error go to the returned descriptors
// when asked for.
pid_t spawn(std::vector<std::string> argv, std::vector<std::string> environment, int* stdoutFd, int* stderrFd) {
  int out[2] = {-1, -1};
  int err[2] = {-1, -1};
  // Close-on-exec keeps these descriptors out of children; the copies that dup2 makes on 1 and 2
  // do not carry the flag, so the child keeps those.
  if ((stdoutFd && ::pipe2(out, O_CLOEXEC) != 0) || (stderrFd && ::pipe2(err, O_CLOEXEC) != 0)) {
    throw std::runtime_error("pipe failed");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (stdoutFd) posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  else posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  if (stderrFd) posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  else posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  auto args = pointersOf(argv);
  auto env = pointersOf(environment);
  pid_t pid = -1;
  // Returns the error number itself instead of setting errno. An empty `environment` has to be
  // swapped for environ here, since its pointer list holds just the closing null and would give
  // the child no variables.
  int result = posix_spawnp(&pid, argv[0].c_str(), &actions, nullptr, args.data(),
                            environment.empty() ? environ : env.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent gives up its write end, or a read of the other end would never see end of file
  // after the child exits.
  if (stdoutFd) {
    ::close(out[1]);
    *stdoutFd = out[0];
  }
  if (stderrFd) {
    ::close(err[1]);
    *stderrFd = err[0];
  }
  if (result != 0) {
    if (stdoutFd) ::close(*stdoutFd);
    if (stderrFd) ::close(*stderrFd);
    throw std::runtime_error("cannot run " + argv[0] + ": " + std::to_string(result));
  }
  return pid;
}

// Reaps the child and returns its raw wait status, to be read with WIFEXITED and the like. A
// signal that interrupts the wait starts it again.
int waitFor(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

std::string joined(const std::vector<std::string>& argv) {
  std::string text;
  for (const auto& a : argv) text += (text.empty() ? "" : " ") + a;
  return text;
}

}  // namespace

// The daemon's standard error, read by a thread of the fixture until the
// daemon ends; start-up completion is seen there.
struct PrivatePulseAudioServer::Daemon {
  // Shared by the reader thread and the test's thread; the reader holds its own reference to this
  // record.
  std::mutex mutex;
  std::condition_variable changed;
  std::string log;       // guarded by mutex
  bool started = false;  // guarded by mutex
  // Set at end of file or on a read error, so that a daemon that dies early does not cost launch()
  // its full timeout.
  bool ended = false;    // guarded by mutex
  // Where this daemon's own lines begin: the log kept from the one before
  // already says that a daemon started.
  std::size_t ownLog = 0;  // guarded by mutex
};

PrivatePulseAudioServer::PrivatePulseAudioServer() {
  // In the test's temporary folder, which goes with the run, unless its path
  // is too long for the socket's to fit a Unix socket address.
  std::string base = "/tmp";
  // A base of 63 characters gives a socket path of 63 + 22 + 15 = 100, within the 108 bytes that
  // Linux allows with the closing null.
  if (const char* tmp = std::getenv("TMPDIR"); tmp && *tmp && std::strlen(tmp) < 64) base = tmp;
  std::string pattern = base + "/korvello-pulse.XXXXXX";
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed in " + base);
  directory_ = pattern;
  const std::string runtime = joinPath(directory_, "runtime");
  ::mkdir(runtime.c_str(), 0700);
  const std::string socket = joinPath(runtime, "native");
  serverAddress_ = "unix:" + socket;
  // Writing into a FIFO whose server went away must fail, not kill the test.
  ::signal(SIGPIPE, SIG_IGN);

  writeTextFile(joinPath(directory_, "daemon.conf"),
                "realtime-scheduling = no\nhigh-priority = no\nflat-volumes = no\n");
  // Without this a client that finds the daemon gone could start one of its own.
  writeTextFile(joinPath(directory_, "client.conf"), "autospawn = no\n");
  writeTextFile(joinPath(directory_, "default.pa"),
                "load-module module-native-protocol-unix socket=" + socket + " auth-anonymous=1\n");

  // The destructor does not run when a constructor throws, so the directory is removed here.
  try {
    launch();
  } catch (...) {
    removeTree(directory_);
    throw;
  }
}

// Needs the previous daemon reaped and its reader joined: assigning to a std::thread that is still
// joinable ends the process.
void PrivatePulseAudioServer::launch() {
  const std::string runtime = joinPath(directory_, "runtime");
  std::vector<std::string> environment = {
      pathVariable(),
      "HOME=" + directory_,
      "XDG_RUNTIME_DIR=" + runtime,
      "PULSE_RUNTIME_PATH=" + runtime,
      "PULSE_STATE_PATH=" + joinPath(directory_, "state"),
      "PULSE_CONFIG=" + joinPath(directory_, "daemon.conf"),
      "PULSE_CLIENTCONFIG=" + joinPath(directory_, "client.conf"),
      "PULSE_COOKIE=" + joinPath(directory_, "cookie"),
  };
  // As root the daemon only warns; "--system=no" keeps it a per-user daemon.
  std::vector<std::string> argv = {"pulseaudio",         "-n",
                                   "--daemonize=no",     "--system=no",
                                   "--exit-idle-time=-1", "--disallow-exit",
                                   "--use-pid-file=no",  "--log-target=stderr",
                                   "--log-level=info",   "-F",
                                   joinPath(directory_, "default.pa")};
  // A daemon started again keeps the log of the one before.
  auto daemon = std::make_shared<Daemon>();
  // log() reads through daemon_, so the old text is copied before daemon_ is replaced. With 5000
  // bytes kept, the search for the start-up line begins at 5000 and passes over the earlier
  // daemon's.
  if (daemon_) {
    daemon->log = log();
    daemon->ownLog = daemon->log.size();
  }
  daemon_ = daemon;
  int stderrFd = -1;
  pid_ = spawn(argv, environment, nullptr, &stderrFd);
  // The thread captures the record and the descriptor by value and does not touch the fixture
  // itself; it also closes the descriptor.
  logReader_ = std::thread([daemon = daemon_, fd = stderrFd] {
    char buffer[4096];
    for (;;) {
      ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      // Taken after the read, so log() is not held up while the daemon is silent.
      std::lock_guard lock(daemon->mutex);
      if (n <= 0) {
        daemon->ended = true;
        daemon->changed.notify_all();
        break;
      }
      daemon->log.append(buffer, static_cast<std::size_t>(n));
      // Searches the collected log and not just the new piece, since the line may be split between
      // two reads.
      if (!daemon->started && daemon->log.find(kStartupComplete, daemon->ownLog) != std::string::npos) {
        daemon->started = true;
        daemon->changed.notify_all();
      }
    }
    ::close(fd);
  });

  bool started = false;
  {
    std::unique_lock lock(daemon_->mutex);
    daemon_->changed.wait_for(lock, std::chrono::seconds(20), [&] { return daemon_->started || daemon_->ended; });
    // Copied out so that the lock is released before log() below, which takes the same mutex and
    // would deadlock.
    started = daemon_->started;
  }
  if (!started) {
    std::string text = log();
    ::kill(pid_, SIGKILL);
    waitFor(pid_);
    pid_ = -1;
    logReader_.join();
    throw std::runtime_error("the private sound server did not start:\n" + text);
  }
}

// Does nothing when no daemon is running, so a second call is harmless. The log stays readable
// afterwards.
void PrivatePulseAudioServer::kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  waitFor(pid_);
  pid_ = -1;
  logReader_.join();
}

void PrivatePulseAudioServer::restart() {
  kill();
  launch();
}

// Asks for an orderly exit with SIGTERM and waits for it without a time limit. After kill() there
// is no process left to wait for and no thread to join, and just the directory is removed.
PrivatePulseAudioServer::~PrivatePulseAudioServer() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    waitFor(pid_);
  }
  if (logReader_.joinable()) logReader_.join();
  try {
    removeTree(directory_);
  } catch (...) {
    // Left for the system's cleaner.
  }
}

// Returns a copy, because the reader may append while the caller looks at the text.
std::string PrivatePulseAudioServer::log() const {
  std::lock_guard lock(daemon_->mutex);
  return daemon_->log;
}

std::vector<std::string> PrivatePulseAudioServer::clientEnvironment() const {
  return {pathVariable(), "HOME=" + directory_, "PULSE_SERVER=" + serverAddress_,
          "PULSE_CLIENTCONFIG=" + joinPath(directory_, "client.conf"),
          "PULSE_COOKIE=" + joinPath(directory_, "cookie")};
}

std::string PrivatePulseAudioServer::runProgram(const std::vector<std::string>& argv,
                                                const std::vector<std::string>& environment) {
  int stdoutFd = -1;
  pid_t pid = spawn(argv, environment, &stdoutFd, nullptr);
  std::string output;
  char buffer[65536];
  // The output is read to its end before the wait; a child that filled the pipe would otherwise
  // block while we waited for it to exit.
  for (;;) {
    ssize_t n = ::read(stdoutFd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    output.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(stdoutFd);
  int status = waitFor(pid);
  // A child ended by a signal counts as failed too. Its standard error went to /dev/null, so the
  // message names just the command.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("failed: " + joined(argv));
  return output;
}

std::string PrivatePulseAudioServer::pactl(const std::vector<std::string>& arguments) const {
  std::vector<std::string> argv = {"pactl"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return runProgram(argv, clientEnvironment());
}

std::uint32_t PrivatePulseAudioServer::loadModule(const std::string& module,
                                                  const std::vector<std::string>& arguments) const {
  std::vector<std::string> argv = {"load-module", module};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  // pactl prints the new module's index, so "23\n" becomes 23; text that does not start with a
  // number makes stoul throw.
  return static_cast<std::uint32_t>(std::stoul(pactl(argv)));
}

void PrivatePulseAudioServer::unloadModule(std::uint32_t module) const {
  pactl({"unload-module", std::to_string(module)});
}

PrivatePulseAudioServer::PipeSource PrivatePulseAudioServer::addPipeSource(
    const std::string& name, const std::string& description, std::uint32_t rate, std::uint32_t channels,
    const std::vector<std::string>& properties) const {
  // The module makes the FIFO itself and fails when the path exists.
  PipeSource source{0, name, joinPath(directory_, name + ".fifo")};
  // No shell is involved; the quotes are for the module's argument parser. Single quotes hold the
  // whole list and double quotes one value, as in source_properties='device.description="USB Mic"
  // device.bus=usb', so a description must contain neither.
  std::string list = "device.description=\"" + description + "\"";
  for (const auto& property : properties) list += " " + property;
  source.module = loadModule("module-pipe-source",
                             {"source_name=" + name, "file=" + source.fifo, "format=s16le",
                              "rate=" + std::to_string(rate), "channels=" + std::to_string(channels),
                              "source_properties='" + list + "'"});
  return source;
}

void PrivatePulseAudioServer::writeToPipeSource(const PipeSource& source,
                                                std::span<const std::int16_t> samples) const {
  // The server holds the FIFO open for reading, so this open never waits.
  UniqueFd fd = openFile(source.fifo, O_WRONLY | O_CLOEXEC);
  // The samples go out as raw bytes in the machine's order, 480 of them as 960 bytes, which fits
  // s16le on a little-endian machine.
  writeAll(fd.get(),
           std::string_view(reinterpret_cast<const char*>(samples.data()), samples.size_bytes()), source.fifo);
}

std::uint32_t PrivatePulseAudioServer::addNullSink(const std::string& name, const std::string& description,
                                                   std::uint32_t rate, std::uint32_t channels) const {
  return loadModule("module-null-sink", {"sink_name=" + name, "rate=" + std::to_string(rate),
                                         "channels=" + std::to_string(channels),
                                         "sink_properties='device.description=\"" + description + "\"'"});
}

// For the name "mic" this makes the sink "mic.in" and, from its monitor "mic.in.monitor", the
// source "mic". The sink comes first because the remap needs its master to exist.
PrivatePulseAudioServer::VirtualMicrophone PrivatePulseAudioServer::addVirtualMicrophone(
    const std::string& name, const std::string& description) const {
  VirtualMicrophone microphone;
  microphone.sink = name + ".in";
  // A pipe source would deliver nothing while nobody writes; a sink's
  // monitor runs on the sink's clock and hears silence between sounds.
  microphone.sinkModule = loadModule(
      "module-null-sink", {"sink_name=" + microphone.sink, "rate=48000", "channels=1",
                           "sink_properties='device.description=\"" + description + " input\"'"});
  microphone.sourceModule = loadModule(
      "module-remap-source", {"master=" + microphone.sink + ".monitor", "source_name=" + name, "channels=1",
                              "source_properties='device.description=\"" + description + "\" device.bus=usb'"});
  microphone.source = name;
  return microphone;
}

void PrivatePulseAudioServer::setDefaultSource(const std::string& name) const { pactl({"set-default-source", name}); }

void PrivatePulseAudioServer::setDefaultSink(const std::string& name) const { pactl({"set-default-sink", name}); }

// Waits for paplay to exit; a non-zero exit throws.
void PrivatePulseAudioServer::play(const std::string& file, const std::string& sink) const {
  runProgram({"paplay", "--device=" + sink, file}, clientEnvironment());
}

}  // namespace korvello::testing
