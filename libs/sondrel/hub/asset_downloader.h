// `AssetDownloader`: one auxiliary file (a lexicon, a voice, a small data
// asset) fetched from a URL into a cache location unless it is there, with
// one request, no resume and no retry.
//
//   auto path = co_await AssetDownloader::ensure({"lexicon", url, destination, true,
//                                                 AssetDownloader::TransferMode::data()}, logger);
//
// Offline mode refuses both operations (networkDisabled, "ensure(<description>)"
// after an existing file was returned, and "fetchData(<description>)"), like
// every other hub request. In memory (`data` mode) a body is bounded by
// `hubLimits().maxInMemoryBodyBytes`; in `file` mode the body goes to a hidden
// sibling of the destination, removed when anything fails.
//
// Thread rule: the caller's task; two calls for one destination are not
// coordinated (the later one wins).
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/concurrency/task.h"
#include "core/error.h"
#include "libs/sondrel/runtime/app_logger.h"

namespace sondrel {

class AssetDownloaderError : public korvello::Error {
public:
  // "Unexpected response (status <code>) while downloading <description>"
  AssetDownloaderError(std::string description, int statusCode);
  const std::string& assetDescription() const { return description_; }
  int statusCode() const { return statusCode_; }

private:
  std::string description_;
  int statusCode_;
};

namespace AssetDownloader {

using DataWriter = std::function<void(std::string_view bytes, const std::filesystem::path& destination)>;
using FileMover = std::function<void(const std::filesystem::path& source, const std::filesystem::path& destination)>;

// Writes through a temporary sibling renamed over the destination.
void defaultDataWriter(std::string_view bytes, const std::filesystem::path& destination);
// Replaces the destination with the source in one rename.
void defaultFileMover(const std::filesystem::path& source, const std::filesystem::path& destination);

struct TransferMode {
  enum class Kind { data, file };
  Kind kind = Kind::data;
  DataWriter writer;
  FileMover mover;

  static TransferMode data(DataWriter writer = defaultDataWriter) { return {Kind::data, std::move(writer), {}}; }
  static TransferMode file(FileMover mover = defaultFileMover) { return {Kind::file, {}, std::move(mover)}; }
};

struct Descriptor {
  std::string description;
  std::string remoteURL;
  std::filesystem::path destinationURL;
  bool skipIfExists = true;
  TransferMode transferMode;
};

korvello::Task<std::filesystem::path> ensure(Descriptor descriptor, const AppLogger& logger);
korvello::Task<std::string> fetchData(std::string url, std::string description, const AppLogger& logger);

}  // namespace AssetDownloader
}  // namespace sondrel
