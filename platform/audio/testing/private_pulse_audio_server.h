// Test support: a sound server of the test's own. Starts a PulseAudio daemon
// with its own runtime directory, socket, configuration and script (no
// autospawn, no system daemon, runs as root too), waits until it reports
// start-up complete, and stops it by its pid. Sinks and sources are loaded
// with pactl; audio is fed by writing into pipe sources or by playing files
// (made with sox or espeak-ng) into sinks with paplay.
//
//   PrivatePulseAudioServer server;
//   auto mic = server.addPipeSource("usb-mic", "USB Mic", 48000, 1, {"device.bus=usb"});
//   ProductionAudioDeviceBackend devices(server.serverAddress());
//   server.writeToPipeSource(mic, samples);
//   server.unloadModule(mic.module);          // the device goes away
//   server.restart();                         // the daemon crashes and comes back
//
// Thread rule: one test thread; `writeToPipeSource` may run on another.
// Ownership rule: clients must be gone, or must cope with a vanished
// server, before the fixture is destroyed.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace korvello::testing {

class PrivatePulseAudioServer {
public:
  struct PipeSource {
    std::uint32_t module = 0;
    std::string name;
    std::string fifo;
  };

  // Throws std::runtime_error (with the daemon's log) when it does not come up.
  PrivatePulseAudioServer();
  ~PrivatePulseAudioServer();
  PrivatePulseAudioServer(const PrivatePulseAudioServer&) = delete;
  PrivatePulseAudioServer& operator=(const PrivatePulseAudioServer&) = delete;

  // What a client passes as its server: "unix:<socket>".
  const std::string& serverAddress() const { return serverAddress_; }
  // A private directory for the test's files, removed with the fixture.
  const std::string& directory() const { return directory_; }
  pid_t pid() const { return pid_; }
  std::string log() const;
  // Ends the daemon as a crash does (SIGKILL): clients see their connection
  // fail, and its sinks and sources are gone.
  void kill();
  // Starts a new daemon on the same socket, with nothing loaded but the
  // protocol (the test loads its devices again); kills the running one first.
  // Throws as the constructor.
  void restart();

  // Runs pactl against this server; its standard output. Throws on failure.
  std::string pactl(const std::vector<std::string>& arguments) const;
  std::uint32_t loadModule(const std::string& module, const std::vector<std::string>& arguments) const;
  void unloadModule(std::uint32_t module) const;

  // A source fed with signed 16-bit little-endian samples through a FIFO.
  // `properties` are source properties such as "device.bus=usb".
  PipeSource addPipeSource(const std::string& name, const std::string& description, std::uint32_t rate,
                           std::uint32_t channels, const std::vector<std::string>& properties = {}) const;
  // Blocks until the server has taken every sample.
  void writeToPipeSource(const PipeSource& source, std::span<const std::int16_t> samples) const;
  // A sink that plays into nothing; its ".monitor" source hears what is played.
  std::uint32_t addNullSink(const std::string& name, const std::string& description, std::uint32_t rate,
                            std::uint32_t channels) const;
  // A microphone that behaves like a device: a mono null sink "<name>.in"
  // that is played into, and a source `name` remapped from its monitor,
  // which hears what is played and silence in between. It says it is on
  // USB, so the device layer lists it as a real microphone.
  struct VirtualMicrophone {
    std::string source;
    std::string sink;
    std::uint32_t sinkModule = 0;
    std::uint32_t sourceModule = 0;
  };
  VirtualMicrophone addVirtualMicrophone(const std::string& name, const std::string& description) const;
  void setDefaultSource(const std::string& name) const;
  void setDefaultSink(const std::string& name) const;
  // Plays an audio file into `sink` with paplay; returns when it has played.
  void play(const std::string& file, const std::string& sink) const;

  // Runs a program (searched on PATH); its standard output. Throws when it
  // cannot run or exits non-zero. For sox and espeak-ng.
  static std::string runProgram(const std::vector<std::string>& argv, const std::vector<std::string>& environment = {});

  struct Daemon;

private:
  void launch();
  std::vector<std::string> clientEnvironment() const;

  std::string directory_;
  std::string serverAddress_;
  pid_t pid_ = -1;
  std::shared_ptr<Daemon> daemon_;
  std::thread logReader_;
};

}  // namespace korvello::testing
