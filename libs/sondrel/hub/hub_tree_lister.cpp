#include "libs/sondrel/hub/hub_tree_lister.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/json.h"
#include "core/text/text_trimming.h"
#include "libs/sondrel/hub/download_types.h"
#include "libs/sondrel/hub/hub_limits.h"
#include "libs/sondrel/hub/model_hub.h"
#include "libs/sondrel/hub/model_registry.h"

namespace sondrel {

namespace {

std::string percentDecoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

bool isSpace(char c) { return c == ' ' || c == '\t'; }

std::string_view trimmedBlanks(std::string_view text) {
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  return text;
}

// The longest prefix of at most `limit` bytes that is valid UTF-8; nullopt
// when the bytes are not valid UTF-8 up to there (a cut character counts).
std::optional<std::string> strictUtf8Prefix(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    std::size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || i + length > bytes.size()) return std::nullopt;
    for (std::size_t k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(bytes[i + k]) >> 6) != 0x2) return std::nullopt;
    }
    i += length;
  }
  return std::string(bytes);
}

// The first `count` characters (code points) of valid UTF-8 text.
std::string firstCharacters(const std::string& text, std::size_t count) {
  std::size_t i = 0;
  for (std::size_t n = 0; n < count && i < text.size(); ++n) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    i += c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : 4;
  }
  return text.substr(0, std::min(i, text.size()));
}

struct TreeEntry {
  std::string path;
  std::string type;
  std::int64_t size = -1;
};

// The usable entries of one page, parsed outside any coroutine so that no
// JSON value lives across a suspension. Throws the reader's error, or
// invalidResponse for anything but an array of objects.
std::vector<TreeEntry> parsedEntries(const std::string& body) {
  nlohmann::json json = korvello::parseBoundedJson(body);
  if (!json.is_array()) throw DownloadError::invalidResponse();
  for (const auto& entry : json) {
    if (!entry.is_object()) throw DownloadError::invalidResponse();
  }
  std::vector<TreeEntry> entries;
  for (const auto& entry : json) {
    auto pathValue = entry.find("path");
    auto typeValue = entry.find("type");
    if (pathValue == entry.end() || !pathValue->is_string() || typeValue == entry.end() || !typeValue->is_string()) {
      continue;
    }
    TreeEntry parsed{pathValue->get<std::string>(), typeValue->get<std::string>(), -1};
    if (parsed.type == "file") {
      auto sizeValue = entry.find("size");
      if (sizeValue != entry.end()) {
        if (sizeValue->is_number_integer()) {
          parsed.size = sizeValue->get<std::int64_t>();
        } else if (sizeValue->is_number_float()) {
          double value = sizeValue->get<double>();
          if (std::isfinite(value) && value == std::floor(value) && std::abs(value) < 9.2e18) {
            parsed.size = static_cast<std::int64_t>(value);
          }
        }
      }
    }
    entries.push_back(std::move(parsed));
  }
  return entries;
}

// Folders below the top of the repository that a listed path names.
int folderDepth(std::string_view path) { return static_cast<int>(std::count(path.begin(), path.end(), '/')); }

korvello::Task<std::vector<RemoteFile>> listFolder(std::string repo, std::string path, IncludeRule include,
                                                   PageFetch fetchPage, int depth,
                                                   std::shared_ptr<std::int64_t> entriesSeen) {
  const std::string folderName = path.empty() ? "repo root" : path;
  const auto limits = hubLimits();
  if (depth > limits.maxListingDepth) {
    HubTreeLister::logger().warning(
        fmt::format("Listing of {} is nested deeper than {} folders; giving up", folderName, limits.maxListingDepth));
    throw DownloadError::invalidResponse();
  }
  std::optional<std::string> next = ModelRegistry::apiModels(repo, path.empty() ? "tree/main" : "tree/main/" + path);
  std::set<std::string> fetched;
  std::vector<RemoteFile> result;
  while (next) {
    if (!fetched.insert(*next).second) {
      HubTreeLister::logger().warning(fmt::format("Pagination cursor for {} repeats {}; stopping after {} page(s).",
                                                  folderName, *next, fetched.size()));
      break;
    }
    if (static_cast<int>(fetched.size()) > limits.maxListingPages) {
      HubTreeLister::logger().warning(
          fmt::format("Listing of {} runs past {} pages; giving up", folderName, limits.maxListingPages));
      throw DownloadError::invalidResponse();
    }
    korvello::Task<HubBody> fetching = fetchPage(*next);
    HubBody page = co_await std::move(fetching);
    const int status = page.response.status;
    if (status == 429 || status == 503) {
      throw DownloadError::rateLimited(
          status, fmt::format("Rate limited while {} (HTTP {})",
                              path.empty() ? std::string("listing files") : "listing files in " + path, status));
    }
    HubTreeLister::rejectHTMLBody(page.body, path);
    const std::vector<TreeEntry> entries = parsedEntries(page.body);
    *entriesSeen += static_cast<std::int64_t>(entries.size());
    if (*entriesSeen > limits.maxListingEntries) {
      HubTreeLister::logger().warning(fmt::format("Listing of {} runs past {} entries; giving up", folderName,
                                                  limits.maxListingEntries));
      throw DownloadError::invalidResponse();
    }
    for (const TreeEntry& entry : entries) {
      // A path may nest folders without the listing descending into them.
      if (folderDepth(entry.path) > limits.maxListingDepth) {
        HubTreeLister::logger().warning(fmt::format("Listing of {} names a path deeper than {} folders; giving up",
                                                    folderName, limits.maxListingDepth));
        throw DownloadError::invalidResponse();
      }
    }
    for (const TreeEntry& entry : entries) {
      if (entry.type == "directory") {
        if (!include(entry.path, true)) continue;
        korvello::Task<std::vector<RemoteFile>> descent =
            listFolder(repo, entry.path, include, fetchPage, depth + 1, entriesSeen);
        std::vector<RemoteFile> below = co_await std::move(descent);
        result.insert(result.end(), std::make_move_iterator(below.begin()), std::make_move_iterator(below.end()));
      } else if (entry.type == "file") {
        if (!include(entry.path, false)) continue;
        result.push_back(RemoteFile{entry.path, entry.size});
      }
    }
    next = HubTreeLister::nextPageURL(page.response);
  }
  co_return result;
}

}  // namespace

korvello::Task<HubBody> listTree(std::string url, HubSessionConfiguration configuration) {
  if (ModelHub::offlineMode()) {
    std::string urlPath;
    if (auto parts = korvello::parseHttpUrl(url)) urlPath = percentDecoded(parts->path);
    throw DownloadError::networkDisabled("listTree(" + urlPath + ")");
  }
  korvello::HttpRequest request = makeHubRequest(std::move(url), 1800, configuration);
  korvello::Task<HubBody> fetching = performHubDataRequest(std::move(request));
  co_return co_await std::move(fetching);
}

namespace HubTreeLister {

const AppLogger& logger() {
  static const AppLogger* log = new AppLogger("HubTreeLister");
  return *log;
}

korvello::Task<std::vector<RemoteFile>> listFiles(std::string repo, std::string path, IncludeRule include,
                                                  PageFetch fetchPage) {
  return listFolder(std::move(repo), std::move(path), std::move(include), std::move(fetchPage), 0,
                    std::make_shared<std::int64_t>(0));
}

std::optional<std::string> nextPageURL(const korvello::HttpResponseHead& response) {
  std::optional<std::string> header = response.header("Link");
  if (!header) return std::nullopt;
  std::string_view rest = *header;
  for (;;) {
    std::size_t open = rest.find('<');
    if (open == std::string_view::npos) return std::nullopt;
    std::size_t close = rest.find('>', open + 1);
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view target = rest.substr(open + 1, close - open - 1);
    std::size_t comma = rest.find(',', close + 1);
    std::string parameters(rest.substr(close + 1, comma == std::string_view::npos ? std::string_view::npos : comma - close - 1));
    std::transform(parameters.begin(), parameters.end(), parameters.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    std::size_t rel = parameters.find("rel=");
    if (rel != std::string::npos) {
      std::string_view value = std::string_view(parameters).substr(rel + 4);
      value = value.substr(0, value.find(';'));
      value = trimmedBlanks(value);
      while (!value.empty() && value.front() == '"') value.remove_prefix(1);
      while (!value.empty() && value.back() == '"') value.remove_suffix(1);
      bool isNext = false;
      std::size_t start = 0;
      while (start < value.size()) {
        std::size_t blank = value.find(' ', start);
        std::string_view word = value.substr(start, blank == std::string_view::npos ? std::string_view::npos : blank - start);
        if (word == "next") isNext = true;
        if (blank == std::string_view::npos) break;
        start = blank + 1;
      }
      if (isNext) {
        if (!korvello::parseHttpUrl(target)) return std::nullopt;
        return std::string(target);
      }
    }
    if (comma == std::string_view::npos || comma + 1 >= rest.size()) return std::nullopt;
    rest = rest.substr(comma + 1);
  }
}

void rejectHTMLBody(std::string_view body, const std::string& path) {
  std::optional<std::string> head = strictUtf8Prefix(body.substr(0, 512));
  if (head) {
    const std::string_view text = korvello::trimmingWhitespaceAndNewlines(*head);
    if (text.starts_with("<") || looksLikeHTML(body)) {
      throw DownloadError::htmlErrorResponse(path, firstCharacters(std::string(text), 100));
    }
    return;
  }
  if (looksLikeHTML(body)) throw DownloadError::htmlErrorResponse(path, "");
}

}  // namespace HubTreeLister
}  // namespace sondrel
