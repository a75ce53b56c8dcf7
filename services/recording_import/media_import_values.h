// The values of a media import: what inspecting a file found (its timeline,
// its audio tracks, creation dates and the identity of the file as it was
// inspected) and what preparing its chosen tracks produced.
//
// Immutable, shareable plain values.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/date.h"
#include "core/file_url.h"

namespace korvello {

// A stream's position among all streams of the file, video and others included.
struct MediaAudioTrackID {
  std::int64_t sourceStreamIndex = 0;

  friend bool operator==(const MediaAudioTrackID&, const MediaAudioTrackID&) = default;
};

// Seconds on the file's own timeline.
struct MediaTimeRange {
  double startTime = 0;
  double duration = 0;

  friend bool operator==(const MediaTimeRange&, const MediaTimeRange&) = default;
};

struct MediaAudioTrack {
  MediaAudioTrackID id;
  // 1 for the file's first audio stream, counting audio streams only.
  std::int64_t uiOrdinal = 0;
  std::optional<std::string> title;
  std::optional<std::string> language;
  // Present only when above zero.
  std::optional<std::int64_t> channelCount;
  MediaTimeRange timeRange;
  std::optional<Date> metadataCreationDate;
  // The stream's codec as ffprobe names it ("aac", "opus"); shown to the
  // user choosing tracks, never checked (ffmpeg decodes what it can).
  std::optional<std::string> codecName;
  // Where the track's packets gave no audio when decoded (a damaged file),
  // on the file's own timeline, in order and apart; the prepared audio is
  // silent there.
  std::vector<MediaTimeRange> unreadableRanges;

  friend bool operator==(const MediaAudioTrack&, const MediaAudioTrack&) = default;
};

// Two identities match only when every field is equal.
struct MediaSourceFileIdentity {
  std::uint64_t deviceID = 0;
  std::uint64_t fileID = 0;
  std::uint64_t byteCount = 0;
  std::int64_t modificationTimeSeconds = 0;
  std::int64_t modificationTimeNanoseconds = 0;

  friend bool operator==(const MediaSourceFileIdentity&, const MediaSourceFileIdentity&) = default;
};

struct MediaFileInspection {
  // Standardized: no ".", ".." or doubled slashes.
  FileURL sourceURL;
  // Positive and finite: the length of the media timeline.
  double duration = 0;
  // Finite, possibly zero or negative: where the media timeline starts on
  // the file's own timeline.
  double timelineOrigin = 0;
  // Never empty, in the file's stream order.
  std::vector<MediaAudioTrack> audioTracks;
  // Taken just before the file was probed.
  MediaSourceFileIdentity sourceIdentity;
  std::optional<Date> quickTimeCreationDate;
  std::optional<Date> containerCreationDate;

  friend bool operator==(const MediaFileInspection&, const MediaFileInspection&) = default;
};

struct PreparedMediaAudio {
  // The standardized destination, where the published file now is.
  FileURL outputURL;
  // The inspection's duration; the written file is within one sample of it.
  double duration = 0;
  std::optional<Date> recordingDate;
  // Seconds of the timeline where a chosen track's audio could not be read
  // and silence stands instead; 0 when everything decoded.
  double unreadableDuration = 0;

  friend bool operator==(const PreparedMediaAudio&, const PreparedMediaAudio&) = default;
};

}  // namespace korvello

template <>
struct std::hash<korvello::MediaAudioTrackID> {
  std::size_t operator()(const korvello::MediaAudioTrackID& id) const noexcept {
    return std::hash<std::int64_t>()(id.sourceStreamIndex);
  }
};
