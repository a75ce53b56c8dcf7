// What the settings screen shows, without widgets: the option lists of its
// pickers, the about page's values, the account status, when its title-bar
// items show, and the records directory's reveal. `SettingsView` renders
// these; each is derived anew from the current values every time.
//
// Main actor only, except `revealDirectory`, which any task may await.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/concurrency/task.h"
#include "core/file_url.h"
#include "domain/languages/app_language.h"
#include "domain/languages/record_language.h"
#include "domain/settings/app_strings.h"
#include "domain/settings/microphone_selection.h"
#include "services/summaries/summary_access_snapshot.h"
#include "services/summaries/summary_server_error.h"

namespace korvello {

class Bundle;
class DesktopWorkspace;

// A connected input device as the settings list it.
struct SettingsMicrophoneDevice {
  std::string uid;
  std::string name;
  bool operator==(const SettingsMicrophoneDevice&) const = default;
};

// The connected input devices, in the catalog's order.
class MicrophoneDeviceList {
public:
  virtual ~MicrophoneDeviceList() = default;
  // Lists no device: only the system default is offered.
  static MicrophoneDeviceList& none();
  virtual std::vector<SettingsMicrophoneDevice> devices() const = 0;
  // Called after the list changed; one observer, empty to remove.
  virtual void setObserver(std::function<void()> observer) = 0;
};

struct MicrophoneOption {
  MicrophoneSelection selection;
  std::string label;
};

// The system default, every connected device, and last the current
// selection when it is not among them (labelled as unavailable).
std::vector<MicrophoneOption> microphoneOptions(const MicrophoneSelection& current,
                                                const std::vector<SettingsMicrophoneDevice>& devices,
                                                const AppStrings& strings);

struct RecordLanguageOption {
  RecordLanguagePreference value;
  std::string label;
};

// The interface language, detection, then the 52 languages.
std::vector<RecordLanguageOption> recordLanguageOptions(const AppStrings& strings);

struct InterfaceLanguageOption {
  std::string tag;  // "auto" or a language code
  std::string label;
};

// "auto" (naming the language it resolves to now), then the 52 languages.
std::vector<InterfaceLanguageOption> interfaceLanguageOptions(AppLanguage automaticLanguage,
                                                              const AppStrings& strings);
// The picker's selection for the stored value: a known code, else "auto".
std::string interfaceLanguageSelection(const std::optional<std::string>& stored);

struct AboutValues {
  std::string name;
  std::string version;  // the formatted version line
};

AboutValues aboutValues(const Bundle& bundle, const AppStrings& strings);

// The account page's reading of the summary session.
using SummaryPrincipalKind = SummaryAccessSnapshot::PrincipalKind;
using SummaryAuthErrorKind = SummaryServerError::Case;

struct SummaryAccessState {
  // Absent while no session is known.
  std::optional<SummaryPrincipalKind> principalKind;
  std::optional<SummaryAuthErrorKind> authError;
  // False in a build that names no summary service.
  bool isServiceSetUp = true;
  // A restore or sign-in is under way.
  bool isChecking = false;
};

// The summary session as the account page reads it; the composition root
// adapts the summary access controller to it.
class SummaryAccessSource {
public:
  virtual ~SummaryAccessSource() = default;
  // Not offered, and no session known; the settings' title and summary
  // toggles then stay off.
  static SummaryAccessSource& none();
  virtual bool isOffered() const { return true; }
  virtual SummaryAccessState accessState() const = 0;
  // Called after the snapshot or the error changed; one observer.
  virtual void setObserver(std::function<void()> observer) = 0;
};

// What the page knows, in this order: no service set up, the account, the
// failure that kept it from knowing, a check under way, or no session yet.
StringKey accountStatusKey(const SummaryAccessState& state);
// A failure beside a known account; one without an account is the status.
std::optional<StringKey> accountErrorKey(const SummaryAccessState& state);

// The settings screen offers title-bar items only when one of them shows.
bool settingsShowsTitleBarItems(bool hasRecordingNotice, bool isUpdateReadyToOffer, bool isOnBatteryPower);

// Makes the records directory (and the data root above it) as the
// application's own private directories and shows it in the file manager.
// When they cannot be made, shows the nearest existing directory above and
// logs why. Returns the directory shown, or none when nothing could be.
Task<std::optional<FileURL>> revealDirectory(FileURL directory, FileURL dataRoot, DesktopWorkspace& workspace);

}  // namespace korvello
