// `FFmpegMediaFileImporter`: the media importer, over the ffprobe and ffmpeg
// executables run through a `LocalProcessRunning`.
//
//   FFmpegMediaFileImporter importer(MediaRuntimePaths::inMainBundle(), runner);
//   MediaFileInspection inspection = co_await importer.inspectMedia(FileURL::file(chosen));
//   PreparedMediaAudio prepared = co_await importer.prepareAudio(inspection, {{1}}, FileURL::file(destination));
//
// Inspection probes the file and refuses what it cannot import safely
// (playlists and other containers that name further files, files without a
// usable timeline or audio). A header may claim any length, so inspection
// then reads and decodes every audio packet, ends each track, and the
// timeline, no later than its last packet, and notes where a damaged
// packet gave no audio: the import keeps the rest and is silent there. A
// track of which nothing decodes is left out; a file with less than a
// second of audio is refused. Preparation checks that the
// destination's file system has room for the longest audio the timeline can
// give, then has ffmpeg mix the chosen tracks on the file's common timeline
// into a hidden temporary file (mode 0600) beside the destination
// (".<name>.media-import-<UUID>.m4a"), checks that file with ffprobe, and
// publishes it with a create-only rename: the caller gets a new file it
// owns, or a failure and no file. A process killed meanwhile may leave the
// hidden temporary behind; the name identifies it.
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
#include "records/edit/record_file_publisher.h"
#include "services/local_process/local_process_running.h"
#include "services/recording_import/ffprobe_document.h"
#include "services/recording_import/media_file_importer.h"
#include "services/recording_import/media_file_importer_error.h"
#include "services/recording_import/media_runtime_paths.h"

namespace korvello {

class FFmpegMediaFileImporter final : public MediaFileImporter, public Actor {
public:
  static constexpr std::int64_t kMaximumInspectionByteCount = 4'194'304;
  // The packet and frame list of the audio streams: about 35 bytes a
  // packet, so some twenty hours of audio in the usual 20-ms packets.
  static constexpr std::int64_t kMaximumPacketListByteCount = 134'217'728;
  static constexpr int kOutputSampleRate = 48'000;
  // Less audio than this is no recording to transcribe.
  static constexpr double kMinimumAudioDuration = 1.0;

  // What the listing of the audio streams shows, on the file's timeline.
  struct AudioStreamListing {
    // The end of each stream's last packet, by stream index.
    std::map<std::int64_t, double> packetEnds;
    // The streams of which at least one packet decoded.
    std::unordered_set<std::int64_t> decodedStreams;
    // Each stream's packets that gave no audio, merged, in order.
    std::map<std::int64_t, std::vector<MediaTimeRange>> undecodedRanges;
  };

  FFmpegMediaFileImporter(MediaRuntimePaths paths, LocalProcessRunning& runner,
                          RecordFilePublisher filePublisher = {});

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
  // ffprobe's arguments listing the audio streams' sample rates and time
  // bases, every audio packet's stream, timestamps and duration, and every
  // frame decoding gave (stream, timestamp, sample count), as CSV.
  static std::vector<std::string> packetListArguments(const FileURL& file);
  // The end (seconds on the file's timeline) of each audio stream's last
  // packet, by stream index, from that list; a stream without a packet
  // with a timestamp, or without a usable time base, has none.
  static std::map<std::int64_t, double> audioPacketEnds(std::string_view packetList);
  // All the list tells. A packet gave no audio when no decoded frame of its
  // stream overlaps it; a stream's first packet, packets without a
  // duration, and streams without a usable sample rate show none missing.
  static AudioStreamListing audioStreamListing(std::string_view packetList);
  // The inspection with each track's unreadable ranges (clipped to the
  // track) and without the tracks of which nothing decoded. Throws
  // `undecodableAudio` when no track is left, `insufficientAudio` when no
  // track has `kMinimumAudioDuration` of audio that reads.
  static MediaFileInspection withReadableAudio(MediaFileInspection inspection, const AudioStreamListing& listing);
  // Seconds of the timeline in an unreadable range of any of the tracks.
  static double unreadableDuration(const std::vector<MediaAudioTrack>& tracks);
  // The inspection with every track, and the timeline, ending no later than
  // the end of its packets (one output sample of slack keeps honest headers
  // as they are). Throws `invalidAudioTrack` for a track without packets
  // after its start, `invalidDuration` when no audio is left on the timeline.
  static MediaFileInspection boundedByPacketEnds(MediaFileInspection inspection,
                                                 const std::map<std::int64_t, double>& packetEnds);
  // The most bytes the prepared audio of a timeline of `duration` seconds
  // can take: ALAC keeps incompressible sound as it is, 3 bytes a sample,
  // plus its frame headers and the container's tables.
  static std::int64_t preparedAudioByteBound(double duration);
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
  // Throws `invalidDestination` or `destinationAlreadyExists`; whether the
  // name is taken is asked of `fileSystem`, the one the audio is published
  // through.
  static void validateDestination(DurableFileSystem& fileSystem, const FileURL& destination);
  static std::string trackFilterChain(std::size_t position, const MediaAudioTrack& track,
                                      const std::string& originText, const std::string& durationText);
  static std::string filterGraph(const MediaFileInspection& inspection, const std::vector<MediaAudioTrack>& tracks);
  // ffmpeg's 43 arguments.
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
  Task<AudioStreamListing> listAudioStreams(FileURL file);
  // ffprobe's standard output; its failures are inspection failures.
  Task<std::string> runFFprobe(std::vector<std::string> arguments, std::int64_t maximumOutputByteCount);
  static void checkSpace(const FileURL& destination, double duration);
  Task<void> convert(const MediaFileInspection& inspection, const std::vector<MediaAudioTrack>& tracks,
                     const FileURL& temporary);
  void publish(const FileURL& temporary, const FileURL& destination) const;

  const MediaRuntimePaths paths_;
  LocalProcessRunning& runner_;
  const RecordFilePublisher filePublisher_;
};

}  // namespace korvello
