// The manifest of a segmented recording: "manifest.json" in the record's
// segment directory, the durable record of which record and engine the
// directory belongs to, which segments were committed (ascending ordinals,
// each with its sources and duration) and how far the recording got.
//
// File format: one JSON object, UTF-8, pretty-printed with sorted keys:
// "diagnostic" (only when present; null reads as absent), "engineID",
// "recordID" (upper-case UUID; lower case accepted), "segments" (objects with
// "activeSources", "durationSeconds", "microphoneDeviceUID" (only when
// present), "ordinal", "relativeFileName"), "status" and "version" (2).
// Unknown keys are ignored.
//
// Writing goes through a hidden temporary ".manifest-<uuid>.tmp" that is
// synced and renamed over (replace) or onto a free name (create-only), then
// the directory is synced: a reader sees the old or the new manifest. Only
// the segment store calls `readSegmentManifest` and `writeSegmentManifest`.
//
// Plain values; the functions are synchronous and keep no state.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/durable_file_system.h"
#include "core/error.h"
#include "core/file_url.h"
#include "core/uuid.h"
#include "domain/languages/audio_recording_engine_id.h"
#include "domain/settings/audio_input_source.h"

namespace korvello {

enum class SegmentedCaptureManifestStatus { recording, preparing, failed };

std::string_view rawValue(SegmentedCaptureManifestStatus status);

struct SegmentedCaptureManifestSegment {
  std::int64_t ordinal = 0;
  std::string relativeFileName;
  std::set<AudioInputSource> activeSources;
  std::optional<std::string> microphoneDeviceUID;
  double durationSeconds = 0;

  friend bool operator==(const SegmentedCaptureManifestSegment&, const SegmentedCaptureManifestSegment&) = default;
};

struct SegmentedCaptureSegmentManifest {
  std::int64_t version = 2;
  Uuid recordID;
  AudioRecordingEngineID engineID = AudioRecordingEngineID::segmentedCapture;
  std::vector<SegmentedCaptureManifestSegment> segments;
  SegmentedCaptureManifestStatus status = SegmentedCaptureManifestStatus::recording;
  std::optional<std::string> diagnostic;

  friend bool operator==(const SegmentedCaptureSegmentManifest&, const SegmentedCaptureSegmentManifest&) = default;
};

inline constexpr std::string_view kSegmentManifestFileName = "manifest.json";

// "segment-%04d.mp4".
std::string segmentFileName(std::int64_t ordinal);
// No slash or backslash, "segment-", four numeric characters, ".mp4".
bool isWellFormedSegmentName(std::string_view name);
// The ordinal of a well-formed name.
std::int64_t ordinalOfSegmentName(std::string_view name);
// ".manifest-" ... ".tmp".
bool isManifestTemporaryName(std::string_view name);

// A manifest that cannot be encoded (a duration that is not finite).
class SegmentManifestEncodingError : public Error {
public:
  explicit SegmentManifestEncodingError(std::string reason) : Error("SegmentManifestEncodingError", 0, std::move(reason)) {}
};

// Throws `SegmentManifestEncodingError`.
std::string encodeSegmentManifest(const SegmentedCaptureSegmentManifest& manifest);
// None when the bytes do not decode (malformed, a key missing, a wrong type,
// an unknown status, engine or source text).
std::optional<SegmentedCaptureSegmentManifest> decodeSegmentManifest(std::string_view bytes);

// Reads and validates "manifest.json" in the open `directory`.
// Throws `SegmentedCaptureSegmentStoreError`.
SegmentedCaptureSegmentManifest readSegmentManifest(DurableFileSystem& fileSystem, const DirectoryHandle& directory,
                                                     const Uuid& expectedRecordID,
                                                     std::optional<AudioRecordingEngineID> expectedEngine,
                                                     bool requiresSegments);

// Writes "manifest.json" in the open `directory`, replacing an existing one
// when `replace`, else only while the name is free, through `fileSystem`.
// Throws `SegmentManifestEncodingError` before anything is written, else
// `SegmentedCaptureSegmentStoreError`.
void writeSegmentManifest(const SegmentedCaptureSegmentManifest& manifest, const DirectoryHandle& directory,
                          bool replace, DurableFileSystem& fileSystem);

}  // namespace korvello
