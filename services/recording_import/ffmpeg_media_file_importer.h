// `FFmpegMediaFileImporter`: the media importer, over the ffprobe and ffmpeg
// executables run through a `LocalProcessRunning`.
//
//   FFmpegMediaFileImporter importer(MediaRuntimePaths::inMainBundle(), runner);
//   MediaFileInspection inspection = co_await importer.inspectMedia(FileURL::file(chosen));
//   PreparedMediaAudio prepared = co_await importer.prepareAudio(inspection, {{1}}, FileURL::file(destination));
//
// Inspection probes the file and refuses what it cannot import safely
// (playlists and other containers that name further files, files without a
// usable timeline or audio). Preparation has ffmpeg mix the chosen tracks on
// the file's common timeline into a hidden temporary file beside the
// destination (".<name>.media-import-<UUID>.m4a"), checks that file with
// ffprobe, and publishes it with a create-only rename: the caller gets a new
// file it owns, or a failure and no file. A process killed meanwhile may
// leave the hidden temporary behind; the name identifies it.
//
// The source is compared with its inspected identity (device, inode, size,
// modification time) before ffmpeg runs, after it, and before publishing.
// Paths reach the executables as single arguments of an absolute path, with
// the file protocol the only one allowed, and the children get a fixed
// environment ("LANG", "LC_ALL", "PATH", "TMPDIR").
//
// Thread rule: actor; both operations hop onto its executor and let others
// run while ffprobe or ffmpeg runs. Nothing it holds changes after creation.
// Ownership rule: `runner` must outlive the importer.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/concurrency/actor.h"
#include "core/durable_write.h"
#include "services/local_process/local_process_running.h"
#include "services/recording_import/ffprobe_document.h"
#include "services/recording_import/media_file_importer.h"
#include "services/recording_import/media_file_importer_error.h"
#include "services/recording_import/media_runtime_paths.h"

namespace korvello {

class FFmpegMediaFileImporter final : public MediaFileImporter, public Actor {
public:
  static constexpr std::int64_t kMaximumInspectionByteCount = 4'194'304;
  static constexpr int kOutputSampleRate = 48'000;

  FFmpegMediaFileImporter(MediaRuntimePaths paths, LocalProcessRunning& runner,
                          ExclusiveFilePublisher filePublisher = ExclusiveFilePublisher{});

  const MediaRuntimePaths& paths() const { return paths_; }

  Task<MediaFileInspection> inspectMedia(FileURL url) override;
  Task<PreparedMediaAudio> prepareAudio(MediaFileInspection inspection, std::unordered_set<MediaAudioTrackID> trackIDs,
                                        FileURL destination) override;

  // The steps below are pure or touch only the file system; any thread.

  // Something exists at the path, is no directory and may be executed.
  static bool isRuntimeExecutable(const FileURL& url);
  // The complete environment of ffprobe and ffmpeg: "LANG" and "LC_ALL" = "C",
  // "PATH" = "/usr/bin:/bin", "TMPDIR" = $TMPDIR, else the C library's default.
  static std::map<std::string, std::string> processEnvironment();
  // ffprobe's eleven arguments for the file.
  static std::vector<std::string> probeArguments(const FileURL& file);
  // Throws `invalidSource` for a path that is not absolute and
  // `sourceUnavailable` for anything but a non-empty regular file.
  static MediaSourceFileIdentity sourceFileIdentity(const FileURL& url);
  // Throws the analysis' error cases.
  static MediaFileInspection makeInspection(const FFprobeDocument& document, const FileURL& sourceURL,
                                            const MediaSourceFileIdentity& sourceIdentity);
  // The whole text as a C-locale floating-point literal, without leading space.
  static std::optional<double> parseNumber(const std::optional<std::string>& text);
  // The value of the key equal to `key` when letter case is ignored.
  static std::optional<std::string> tagValue(std::string_view key, const std::optional<FFprobeDocument::Tags>& tags);
  // "h:m:s" in seconds, when positive and finite.
  static std::optional<double> parseTagDuration(const std::optional<std::string>& text);
  // An ISO 8601 date-time that names its zone.
  static std::optional<Date> parseCreationDate(const std::optional<std::string>& text);

  // The chosen tracks in the inspection's order; throws `emptyTrackSelection`
  // or `staleTrackSelection`.
  static std::vector<MediaAudioTrack> selectedTracks(const std::unordered_set<MediaAudioTrackID>& trackIDs,
                                                     const MediaFileInspection& inspection);
  static std::optional<Date> recordingDate(const std::unordered_set<MediaAudioTrackID>& trackIDs,
                                           const MediaFileInspection& inspection);
  // Throws `invalidDestination` or `destinationAlreadyExists`.
  static void validateDestination(const FileURL& destination);
  static std::string trackFilterChain(std::size_t position, const MediaAudioTrack& track,
                                      const std::string& originText, const std::string& durationText);
  static std::string filterGraph(const MediaFileInspection& inspection, const std::vector<MediaAudioTrack>& tracks);
  // ffmpeg's 44 arguments.
  static std::vector<std::string> ffmpegArguments(const MediaFileInspection& inspection,
                                                  const std::vector<MediaAudioTrack>& tracks, const FileURL& outputURL);
  // Throws `invalidPreparedAudio` unless the report shows one mono 48 kHz ALAC
  // stream of 24-bit samples lasting the expected duration (within a sample).
  static void validatePreparedAudio(const FFprobeDocument& document, double expectedDuration);
  // ".<name without extension>.media-import-<UUID>.m4a" beside the destination.
  static FileURL temporaryOutputURL(const FileURL& destination, const Uuid& uuid);

private:
  void checkRuntime() const;
  static void verifySourceUnchanged(const MediaFileInspection& inspection);
  Task<FFprobeDocument> probe(FileURL file);
  Task<void> convert(const MediaFileInspection& inspection, const std::vector<MediaAudioTrack>& tracks,
                     const FileURL& temporary);
  void publish(const FileURL& temporary, const FileURL& destination) const;

  const MediaRuntimePaths paths_;
  LocalProcessRunning& runner_;
  const ExclusiveFilePublisher filePublisher_;
};

}  // namespace korvello
