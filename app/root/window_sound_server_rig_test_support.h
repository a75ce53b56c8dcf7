// The main window's recording on the composition root, without widgets: the
// root on a private data root and a private sound server whose virtual
// microphone ("usb-mic") hears a speaker, the window state over the root's
// services as the application wires them, and a scripted recognition engine
// behind the root's engine seam. A test fixture derives from it, starts it
// in SetUp (after whatever must stand below the data root) and stops it in
// TearDown.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/root/production_application_root.h"
#include "app/root/testing/startup_fixture.h"
#include "app/root/window_ports.h"
#include "app/root/window_recording_services.h"
#include "app/startup/app_termination_storage.h"
#include "audio/capture/microphone_device_catalog.h"
#include "core/concurrency/main_actor.h"
#include "core/concurrency/monotonic_clock.h"
#include "domain/languages/preferred_languages.h"
#include "platform/audio/testing/own_process_recording.h"
#include "platform/audio/testing/private_pulse_audio_server.h"
#include "platform/store/model_container.h"
#include "presentation/content_view_state.h"
#include "presentation/library_queries.h"
#include "records/record.h"
#include "presentation/testing/fake_environment.h"
#include "recording/session/recording_record_readout.h"
#include "transcription/processor/testing/scripted_whisper_cpp_sondrel_engines.h"

namespace korvello::testing {

class WindowSoundServerRig {
protected:
  // Fails the test (and returns early) when the root finds no microphone.
  // Without models the recording is kept as audio only.
  void startRig(bool installsModels = true) {
    addSoundDevices();
    if (installsModels) fixture_.installStandInSpeechModels();
    fixture_.userDefaults.set("appLanguage", "en");
    // A new installation deletes the audio once transcribed; this one keeps it.
    fixture_.userDefaults.setBool("deleteAudioAfterTranscription", false);

    ProductionApplicationRoot::Dependencies dependencies = fixture_.rootDependencies(storage_.get());
    dependencies.soundServer = server_.serverAddress();
    dependencies.whisperCppSondrelEngines = engines_;
    root_ = std::make_unique<ProductionApplicationRoot>(std::move(dependencies));
    root_->start();
    MicrophoneDeviceCatalog& catalog = root_->microphoneDeviceCatalog();
    ASSERT_TRUE(loop_.runUntil([&] { return catalog.systemDefaultDevice().has_value(); }));

    library_ = std::make_unique<LibraryQueries>(root_->modelContainer().mainContext());
    windowPorts_ = std::make_unique<RootWindowPorts>(
        *root_, std::make_shared<FixedPreferredLanguages>(std::vector<std::string>{"en"}));
    ContentViewPorts ports = windowPorts_->environment();
    ports.recording = windowRecordingServices(*root_, std::make_shared<WindowRecordingTerminationStorage>(storage_),
                                              pollClock_);
    readout_ = std::dynamic_pointer_cast<RecordingRecordReadout>(ports.recording.commands);
    ASSERT_TRUE(readout_) << "the window's commands read out its records";
    ContentViewEnvironment environment{
        ports, services_.bareServices(
                   {.appSettings = &root_->appSettings(), .records = library_.get(), .library = library_.get()})};
    state_ = std::make_shared<ContentViewState>(std::move(environment));
  }

  // The sound server crashes (SIGKILL) and is started again on the same
  // socket with the same devices and defaults, as a desktop's session
  // restarts it. `defaultMicrophone`: a second virtual microphone, listed
  // first and made the default source (returned); without
  // `withUsbMicrophone` it is the only one.
  PrivatePulseAudioServer::VirtualMicrophone restartSoundServer(
      const std::optional<std::string>& defaultMicrophone = std::nullopt, bool withUsbMicrophone = true) {
    readers_.clear();
    server_.restart();
    PrivatePulseAudioServer::VirtualMicrophone other;
    if (defaultMicrophone) {
      other = server_.addVirtualMicrophone(*defaultMicrophone, *defaultMicrophone);
      server_.setDefaultSource(*defaultMicrophone);
    }
    addSoundDevices(defaultMicrophone.value_or("usb-mic"), withUsbMicrophone);
    return other;
  }

  void stopRig() {
    state_.reset();
    readout_.reset();
    loop_.runUntilIdle();
    windowPorts_.reset();
    root_.reset();
    loop_.runUntilIdle();
  }

  std::shared_ptr<Record> recordOf(const Uuid& id) const {
    for (const auto& candidate : library_->records()) {
      if (candidate->id() == id) return candidate;
    }
    return nullptr;
  }

  // New Recording, as the window starts it: its record once its runtime
  // runs, or none.
  std::shared_ptr<Record> startRecording() {
    state_->recording().startNewRecording();
    if (!state_->recording().activeRecording()) return nullptr;
    const Uuid id = state_->recording().activeRecording()->id;
    if (!loop_.runUntil([&] { return readout_->hasActiveRuntime(id); }, std::chrono::seconds(30))) return nullptr;
    return recordOf(id);
  }

  // Plays `speech` into the microphone on a thread of its own while the
  // loop runs until `until` holds.
  bool playWhile(const std::string& speech, const std::function<bool()>& until, std::chrono::seconds timeout) {
    std::thread player([&] { server_.play(speech, microphone_.sink); });
    const bool reached = loop_.runUntil(until, timeout);
    player.join();
    return reached;
  }

  // The speakers (the default sink) and the virtual microphone (the default
  // source), each delivering in small fragments.
  void addSoundDevices(const std::string& defaultSource = "usb-mic", bool withUsbMicrophone = true) {
    server_.addNullSink("speakers", "Speakers", 48000, 2);
    server_.setDefaultSink("speakers");
    std::vector<std::string> sinks{"speakers"};
    if (withUsbMicrophone) {
      microphone_ = server_.addVirtualMicrophone("usb-mic", "USB Mic");
      sinks.push_back(microphone_.sink);
    }
    server_.setDefaultSource(defaultSource);
    for (const std::string& sink : sinks) {
      readers_.push_back(std::make_unique<OwnProcessRecording>(server_.serverAddress(), sink + ".monitor"));
      server_.pactl({"suspend-sink", sink, "1"});
      server_.pactl({"suspend-sink", sink, "0"});
    }
  }

  StartupFixture fixture_;
  PrivatePulseAudioServer server_;
  PrivatePulseAudioServer::VirtualMicrophone microphone_;
  std::vector<std::unique_ptr<OwnProcessRecording>> readers_;
  TestMainLoop loop_;
  std::shared_ptr<AppTerminationStorage> storage_ = AppTerminationStorage::make();
  SystemContinuousClock pollClock_;
  // The services the window has none of here.
  FakeContentEnvironment services_;
  std::unique_ptr<ProductionApplicationRoot> root_;
  std::unique_ptr<LibraryQueries> library_;
  std::unique_ptr<RootWindowPorts> windowPorts_;
  // The window's recording commands, as a record's view reads them.
  std::shared_ptr<RecordingRecordReadout> readout_;
  std::shared_ptr<ContentViewState> state_;
  std::shared_ptr<ScriptedWhisperCppSondrelEngines> engines_ = std::make_shared<ScriptedWhisperCppSondrelEngines>();
};

}  // namespace korvello::testing
