/*
 * Turns current values into what the settings screen displays: picker rows, about text, account
 * message keys and a directory opened in the file manager. The option builders return rows in
 * display order, and interfaceLanguageSelection reduces the stored preference to the kind of tag
 * those rows carry. The account status and account error functions read one state under opposite
 * conditions, so a failure comes out of at most one of them. The shared none() objects serve
 * screens that have no device list or summary session behind them.
 */
#include "presentation/settings_options.h"

#include <sys/stat.h>

#include <exception>

#include <nlohmann/json.hpp>

#include "core/file_path.h"
#include "core/file_system.h"
#include "core/log.h"
#include "domain/paths/app_paths.h"
#include "platform/bundle/bundle.h"
#include "platform/desktop/desktop_workspace.h"

namespace korvello {

namespace {

const Logger& settingsViewLog() {
  static const Logger log("com.korvello.Settings", "SettingsView");
  return log;
}

// lstat examines the entry itself, so a symbolic link fails this test even when it points to a
// directory. A missing path gives false too.
bool isRealDirectory(const std::string& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

}  // namespace

std::vector<MicrophoneOption> microphoneOptions(const MicrophoneSelection& current,
                                                const std::vector<SettingsMicrophoneDevice>& devices,
                                                const AppStrings& strings) {
  std::vector<MicrophoneOption> options;
  options.push_back({MicrophoneSelection::systemDefault(), strings.text(StringKey::systemDefaultMicrophone)});
  for (const SettingsMicrophoneDevice& device : devices) {
    options.push_back({MicrophoneSelection::device(device.uid, device.name), device.name});
  }
  bool listed = false;
  // The scan includes the system default row, so having the default selected adds no extra row.
  // With two devices connected and a third, unplugged one selected, the three rows become four.
  for (const MicrophoneOption& option : options) listed = listed || option.selection == current;
  // A selected device that is not connected stays visible and selected.
  if (!listed) options.push_back({current, strings.unavailableMicrophoneSelection(current)});
  return options;
}

std::vector<RecordLanguageOption> recordLanguageOptions(const AppStrings& strings) {
  std::vector<RecordLanguageOption> options;
  for (const RecordLanguagePreference& value : RecordLanguagePreference::allCases()) {
    std::string label;
    switch (value.kind()) {
      case RecordLanguagePreference::Kind::interface: label = strings.text(StringKey::interfaceRecordingLanguage); break;
      case RecordLanguagePreference::Kind::automatic: label = strings.text(StringKey::detectRecordingLanguage); break;
      case RecordLanguagePreference::Kind::language: label = std::string(displayName(*value.appLanguage())); break;
    }
    options.push_back({value, std::move(label)});
  }
  return options;
}

std::vector<InterfaceLanguageOption> interfaceLanguageOptions(AppLanguage automaticLanguage,
                                                              const AppStrings& strings) {
  std::vector<InterfaceLanguageOption> options;
  options.push_back({"auto", strings.formatted(StringKey::settingsLanguageAutomaticResolvedFormat,
                                               {std::string(displayName(automaticLanguage))})});
  for (AppLanguage language : allAppLanguages()) {
    options.push_back({std::string(appLanguageCode(language)), std::string(displayName(language))});
  }
  return options;
}

std::string interfaceLanguageSelection(const std::optional<std::string>& stored) {
  if (!stored) return "auto";
  // Read exactly as the window reads the stored preference.
  const nlohmann::json value(*stored);
  // The JSON constructor wraps the stored text as a string value and does not parse it. Returning
  // the recognised language's own code, not the stored text, gives the picker the same tag that
  // interfaceLanguageOptions puts on its row.
  if (std::optional<AppLanguage> language = appLanguageFromStoredValue(&value)) {
    return std::string(appLanguageCode(*language));
  }
  return "auto";
}

AboutValues aboutValues(const Bundle& bundle, const AppStrings& strings) {
  AboutValues values;
  // Only absence moves on to the next name; a key that is present but empty is still used.
  if (auto name = bundle.infoString("KorvelloDisplayName")) {
    values.name = *name;
  } else if (auto plain = bundle.infoString("KorvelloName")) {
    values.name = *plain;
  } else {
    values.name = "Korvello";
  }
  values.version = strings.formatted(
      StringKey::aboutVersionFormat,
      {bundle.infoString("KorvelloVersion").value_or(""), bundle.infoString("KorvelloBuildNumber").value_or("")});
  return values;
}

namespace {

StringKey authErrorKey(SummaryAuthErrorKind error) {
  switch (error) {
    case SummaryAuthErrorKind::transport: return StringKey::accountNetworkError;
    case SummaryAuthErrorKind::storage: return StringKey::accountStorageError;
    case SummaryAuthErrorKind::configuration: return StringKey::summaryAPINotConfigured;
    default: return StringKey::accountError;
  }
}

}  // namespace

// The first matching test decides, so the order of the lines is the precedence. A registered
// account with a transport failure yields accountRegistered here, and accountErrorKey supplies
// accountNetworkError beside it. Without an account the same failure becomes the status, even
// while a check is running.
StringKey accountStatusKey(const SummaryAccessState& state) {
  if (!state.isServiceSetUp) return StringKey::summaryAPINotConfigured;
  if (state.principalKind) {
    return *state.principalKind == SummaryPrincipalKind::registered ? StringKey::accountRegistered
                                                                    : StringKey::accountGuestAnonymous;
  }
  if (state.authError) return authErrorKey(*state.authError);
  return state.isChecking ? StringKey::accountAccessUnknown : StringKey::accountNoSession;
}

std::optional<StringKey> accountErrorKey(const SummaryAccessState& state) {
  if (!state.isServiceSetUp || !state.principalKind || !state.authError) return std::nullopt;
  return authErrorKey(*state.authError);
}

bool settingsShowsTitleBarItems(bool hasRecordingNotice, bool isUpdateReadyToOffer, bool isOnBatteryPower) {
  return hasRecordingNotice || isUpdateReadyToOffer || isOnBatteryPower;
}

// The URLs are held by value for the life of the coroutine, but workspace is a reference the
// caller must keep alive until the task finishes. A failed preparation changes which directory is
// shown; a failed lookup or opening returns none.
Task<std::optional<FileURL>> revealDirectory(FileURL directoryURL, FileURL dataRootURL, DesktopWorkspace& workspace) {
  // The owned-directory checks and the file manager take plain paths.
  const std::string directory = std::move(directoryURL.fileSystemPath());
  const std::string dataRoot = std::move(dataRootURL.fileSystemPath());
  std::string shown = directory;
  try {
    // The data root and the records directory are private (0700); a link or
    // a directory under another parent is refused rather than followed. A
    // data root already in place is the one start-up checked: the folders
    // above it may be links of the user's own.
    if (!isRealDirectory(dataRoot)) AppPaths::prepareOwnedDirectory(dataRoot, parentPath(dataRoot), true);
    // The root has to be prepared first because it is the required parent in this call. When both
    // paths are equal, the root needs no second pass.
    if (directory != dataRoot) AppPaths::prepareOwnedDirectory(directory, dataRoot, true);
  } catch (const std::exception& error) {
    settingsViewLog().error("Could not prepare {} to show it: {}", directory, error.what());
    // The search starts at the parent, so a directory that exists but was refused is not shown
    // itself. If /a/b/records is refused and /a/b is missing, the loop moves on to /a.
    shown = parentPath(directory);
    while (!shown.empty() && !isRealDirectory(shown)) {
      std::string up = parentPath(shown);
      if (up == shown) break;
      shown = up;
    }
    // The loop also stops at a path that is its own parent, which may not be a directory, so the
    // result is tested again.
    if (shown.empty() || !isRealDirectory(shown)) co_return std::nullopt;
  }
  std::optional<std::string> application = workspace.fileManagerApplication();
  if (!application) {
    settingsViewLog().error("No file manager to show {}", shown);
    co_return std::nullopt;
  }
  try {
    // Both the call and the await sit inside the try, so an exception from either is logged and
    // becomes none.
    Task<void> opening = workspace.openDirectory(shown, *application);
    co_await std::move(opening);
  } catch (const std::exception& error) {
    settingsViewLog().error("The file manager could not show {}: {}", shown, error.what());
    co_return std::nullopt;
  }
  co_return FileURL::directory(shown);
}

MicrophoneDeviceList& MicrophoneDeviceList::none() {
  class NoMicrophoneDevices final : public MicrophoneDeviceList {
  public:
    std::vector<SettingsMicrophoneDevice> devices() const override { return {}; }
    void setObserver(std::function<void()>) override {}
  };
  static NoMicrophoneDevices devices;
  return devices;
}

SummaryAccessSource& SummaryAccessSource::none() {
  class NoSummaryAccess final : public SummaryAccessSource {
  public:
    bool isOffered() const override { return false; }
    // The default state leaves isServiceSetUp true and the rest unset, so accountStatusKey answers
    // accountNoSession for it, not summaryAPINotConfigured.
    SummaryAccessState accessState() const override { return {}; }
    void setObserver(std::function<void()>) override {}
  };
  static NoSummaryAccess access;
  return access;
}

}  // namespace korvello
