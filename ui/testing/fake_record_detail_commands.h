// Fakes of the record detail's window commands: the recording commands log
// each call by name and answer with their fields; the library commands
// offer what their flags say and log the moves, new folders and deletions;
// the menu actions count each action.
//
// Main actor only (the test's main loop).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ui/record_detail/record_detail_actions_menu.h"
#include "ui/record_detail/record_detail_recording_views.h"

namespace korvello {

class FakeRecordDetailRecordingCommands final : public RecordDetailRecordingCommands {
public:
  // "pause", "resume", "stop", "mute mic", "unmute mic", "mute system",
  // "unmute system", "select <uid>", "dismiss", "retry system", "settings".
  std::vector<std::string> calls;
  std::vector<RecordDetailMicrophone> devices;
  bool inputsDisabled = false;
  bool stopDisabled = false;

  void pauseRecording() override { calls.push_back("pause"); }
  void resumeRecording() override { calls.push_back("resume"); }
  void setMicrophoneMuted(bool muted) override { calls.push_back(muted ? "mute mic" : "unmute mic"); }
  void selectMicrophone(std::string uid) override { calls.push_back("select " + uid); }
  void dismissMicrophoneIssue(const Uuid&) override { calls.push_back("dismiss"); }
  void setSystemAudioMuted(bool muted) override { calls.push_back(muted ? "mute system" : "unmute system"); }
  void retrySystemAudio() override { calls.push_back("retry system"); }
  void stopRecording() override { calls.push_back("stop"); }
  void openModelSettings() override { calls.push_back("settings"); }
  std::vector<RecordDetailMicrophone> microphoneDevices() const override { return devices; }
  bool areRecordingInputControlsDisabled() const override { return inputsDisabled; }
  bool isStopRecordingDisabled() const override { return stopDisabled; }
};

class FakeRecordDetailLibraryCommands final : public RecordDetailLibraryCommands {
public:
  bool moves = true;
  bool deletion = true;
  std::vector<SidebarFolderDestination> destinations;
  std::vector<std::optional<Uuid>> moved;
  int folderRequests = 0;
  int deletions = 0;

  std::vector<SidebarFolderDestination> folderDestinations() const override { return destinations; }
  bool offersMoves() const override { return moves; }
  void moveToFolder(std::optional<Uuid> folderID) override { moved.push_back(folderID); }
  void createFolder() override { ++folderRequests; }
  bool offersDeletion() const override { return deletion; }
  void deleteRecord() override { ++deletions; }
};

class FakeRecordDetailMenuActions final : public RecordDetailMenuActions {
public:
  int summaries = 0;
  int copies = 0;
  int fileManagerOpenings = 0;
  int renames = 0;

  void performSummaryAction() override { ++summaries; }
  void copyMaterials() override { ++copies; }
  void showInFileManager() override { ++fileManagerOpenings; }
  void rename() override { ++renames; }
};

}  // namespace korvello
