// `Bundle`: the application's information keys and resource files.
//
// `Bundle::main()` holds the values fixed when the build was configured
// ("KorvelloDataFormatVersion", "KorvelloBuildConfiguration",
// "KorvelloSourceRevision", "KorvelloBuildNumber", "KorvelloVersion",
// "SummaryServiceOrigin", "FeedbackServiceHost", "UpdateFeedURL",
// "ProductEventsHost", "MediaRuntimeFFmpegPath", "MediaRuntimeFFprobePath";
// an outside service's key is absent unless the build names the service)
// and the resources installed with the program: the
// folder "share/korvello/resources" beside the folder of the running
// executable ("<prefix>/bin/korvello" reads "<prefix>/share/korvello/
// resources"; the build tree has the same layout), so a moved installation
// or build still finds its own resources. Tests build their own bundle with
// the values and resources they need.
//
// Immutable, shareable.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace korvello {

// An information value as the information file types it: a number or a text.
using BundleInfoValue = std::variant<std::int64_t, std::string>;

class Bundle {
public:
  // The application's own identifier, used where a bundle has none.
  static constexpr std::string_view kApplicationIdentifier = "com.korvello.Korvello";

  Bundle(std::optional<std::string> identifier, std::map<std::string, BundleInfoValue, std::less<>> info,
         std::string resourcesDirectory);

  static const Bundle& main();
  // The resources folder of the program whose executable is at
  // `executablePath`; empty for an empty path.
  static std::string resourcesDirectoryOfExecutable(std::string_view executablePath);

  // The folder of the running program's executable; empty when the kernel
  // does not say.
  static std::string executableDirectory();
  // The resources folder of the file the loader mapped `address` from (the
  // executable or a shared library), placed as an executable's; empty when
  // no loaded file holds the address.
  static std::string resourcesDirectoryOfCode(const void* address);

  // The keys that name an outside service (summaries and titles, feedback,
  // updates, product events).
  static constexpr std::array<std::string_view, 4> kOutsideServiceKeys = {
      "SummaryServiceOrigin", "FeedbackServiceHost", "UpdateFeedURL", "ProductEventsHost"};
  // This bundle without those keys: what a test host runs the application
  // on, so that it reaches no service the build was configured with.
  Bundle withoutOutsideServices() const;

  const std::optional<std::string>& bundleIdentifier() const { return identifier_; }
  const std::string& resourcesDirectory() const { return resourcesDirectory_; }
  std::optional<BundleInfoValue> infoValue(std::string_view key) const;
  // The value when it is a text; absent or a number give nullopt.
  std::optional<std::string> infoString(std::string_view key) const;
  // The value when it is a number; absent or a text give nullopt.
  std::optional<std::int64_t> infoInteger(std::string_view key) const;

  // The path of the resource file "<name>.<extension>", when it exists.
  std::optional<std::string> resourcePath(std::string_view name, std::string_view extension) const;

private:
  std::optional<std::string> identifier_;
  std::map<std::string, BundleInfoValue, std::less<>> info_;
  std::string resourcesDirectory_;
};

}  // namespace korvello
