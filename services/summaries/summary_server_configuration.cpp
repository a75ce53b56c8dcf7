/*
 * Decides which origin the summary client talks to and builds request URLs from it. `fromBundle`
 * first looks for an acceptance file in the bundle, which takes precedence over the Info entry,
 * and both routes end in `fromOrigin`, which holds the common rules. An unacceptable origin or
 * acceptance file throws the same configuration error and is never replaced by another source.
 * Separately, an environment variable for background probes is checked, and setting it to any
 * value makes validation throw.
 */
#include "services/summaries/summary_server_configuration.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "core/durable_write.h"
#include "core/json.h"
#include "platform/bundle/bundle.h"
#include "services/summaries/origin_url.h"
#include "services/summaries/summary_server_error.h"

#ifndef KORVELLO_SUMMARY_PRODUCTION_HOSTS
#define KORVELLO_SUMMARY_PRODUCTION_HOSTS ""
#endif

namespace korvello {

namespace {

std::string lowercased(std::string_view text) {
  std::string result(text);
  // `std::tolower` is undefined for negative values, hence the unsigned parameter.
  std::transform(result.begin(), result.end(), result.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return result;
}

// Compared exactly as written: "LOCALHOST" is not one of them.
bool isLoopbackHost(std::string_view host) { return host == "127.0.0.1" || host == "localhost" || host == "::1"; }

[[noreturn]] void refuse() { throw SummaryServerError::configuration(); }

}  // namespace

// Splits the build's list at commas and semicolons once and keeps it for the life of the process:
// "A.test,;b.test" gives "a.test" and "b.test". Spaces are not trimmed.
const std::vector<std::string>& summaryProductionHosts() {
  static const std::vector<std::string> hosts = [] {
    std::vector<std::string> result;
    std::string_view list = KORVELLO_SUMMARY_PRODUCTION_HOSTS;
    while (!list.empty()) {
      std::size_t comma = list.find_first_of(",;");
      std::string_view host = list.substr(0, comma);
      if (!host.empty()) result.push_back(lowercased(host));
      // Without a separator left the list must be emptied here: `npos + 1` wraps to 0, which would
      // give the same list again and loop forever.
      list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    }
    return result;
  }();
  return hosts;
}

SummaryServerConfiguration SummaryServerConfiguration::fromOrigin(std::string origin) {
  std::optional<OriginURLComponents> parts = parseOriginURL(origin);
  if (!parts || !parts->scheme) refuse();
  const std::string scheme = lowercased(*parts->scheme);
  if (scheme == "http") {
    if (!parts->host || !isLoopbackHost(*parts->host)) refuse();
  } else if (scheme != "https") {
    refuse();
  }
  if (parts->user || parts->password || parts->query || parts->fragment) refuse();
  if (!parts->path.empty() && parts->path != "/") refuse();
  return SummaryServerConfiguration{std::move(origin)};
}

SummaryServerConfiguration SummaryServerConfiguration::fromBundle(const Bundle& bundle,
                                                                  const std::vector<std::string>& productionHosts,
                                                                  DurableFileSystem& fileSystem) {
  // Only a missing acceptance file leads on to the Info entry; a broken one throws.
  if (std::optional<std::string> override =
          SummaryAcceptanceConfiguration::acceptanceOrigin(bundle, productionHosts, fileSystem)) {
    return fromOrigin(std::move(*override));
  }
  std::optional<std::string> origin = bundle.infoString("SummaryServiceOrigin");
  if (!origin) refuse();
  std::optional<OriginURLComponents> parts = parseOriginURL(*origin);
  // Exactly "https", as written: plain http is for acceptance servers only.
  if (!parts || parts->scheme != "https") refuse();
  return fromOrigin(std::move(*origin));
}

std::string SummaryServerConfiguration::url(std::string_view path) const {
  std::string_view base = origin;
  if (base.ends_with('/')) base.remove_suffix(1);
  while (path.starts_with('/')) path.remove_prefix(1);
  while (path.ends_with('/')) path.remove_suffix(1);
  std::string result(base);
  if (!path.empty()) {
    result += '/';
    result += path;
  }
  return result;
}

std::string SummaryServerConfiguration::scheme() const {
  std::optional<OriginURLComponents> parts = parseOriginURL(origin);
  return parts && parts->scheme ? lowercased(*parts->scheme) : std::string();
}

// Returns nullopt only when the file is absent. The rules are stricter than in `fromOrigin`: https
// only, no path at all, not even "/", and no production host.
std::optional<std::string> SummaryAcceptanceConfiguration::acceptanceOrigin(
    const Bundle& bundle, const std::vector<std::string>& productionHosts, DurableFileSystem& fileSystem) {
  std::optional<std::string> path = bundle.resourcePath("AcceptanceServices", "json");
  if (!path) return std::nullopt;
  std::string origin;
  try {
    Json document = parseJson(readFileContents(fileSystem, FileURL::file(*path)));
    if (!document.is_object()) refuse();
    const Json& version = requireMember(document, "schema_version");
    // The type is tested first, so the string "1" is refused before any conversion.
    if (!version.is_number_integer() || version.get<std::int64_t>() != 1) refuse();
    origin = requireString(document, "origin");
  } catch (const SummaryServerError&) {
    throw;
  } catch (const std::exception&) {
    // Failures to read, parse or find a member become the same configuration error.
    refuse();
  }
  for (char c : origin) {
    unsigned char u = static_cast<unsigned char>(c);
    if (std::isspace(u) || std::iscntrl(u) || c == '%' || c == '\\') refuse();
  }
  if (origin.ends_with(':')) refuse();
  std::optional<OriginURLComponents> parts = parseOriginURL(origin);
  if (!parts || !parts->scheme || lowercased(*parts->scheme) != "https") refuse();
  if (!parts->host) refuse();
  std::string host = lowercased(*parts->host);
  // Outer dots are removed for the comparison only, so "API.test." matches the entry "api.test".
  // Entries must already be in lower case.
  std::string_view folded = host;
  while (folded.starts_with('.')) folded.remove_prefix(1);
  while (folded.ends_with('.')) folded.remove_suffix(1);
  if (std::find(productionHosts.begin(), productionHosts.end(), folded) != productionHosts.end()) refuse();
  if (parts->user || parts->password || parts->query || parts->fragment) refuse();
  if (!parts->path.empty()) refuse();
  if (parts->port && (*parts->port < 1 || *parts->port > 65535)) refuse();
  return origin;
}

BackgroundProbeError::BackgroundProbeError(Case c)
    : Error("BackgroundProbeError", static_cast<int>(c),
            c == Case::unsupportedBuild ? "background probes are not supported by this build"
                                        : "the background probe variable holds an invalid value"),
      case_(c) {}

// Looks at presence alone: even "0" or an empty value counts as requested.
bool SummaryAcceptanceConfiguration::isBackgroundProbeRequested() {
  return std::getenv(kBackgroundProbeVariable) != nullptr;
}

// Returns normally only when the variable is unset. "1" is a valid request that this build cannot
// serve; anything else is an invalid value.
void SummaryAcceptanceConfiguration::validateBackgroundProbe() {
  const char* value = std::getenv(kBackgroundProbeVariable);
  if (value == nullptr) return;
  if (std::string_view(value) != "1") throw BackgroundProbeError(BackgroundProbeError::Case::invalidOptIn);
  throw BackgroundProbeError(BackgroundProbeError::Case::unsupportedBuild);
}

}  // namespace korvello
