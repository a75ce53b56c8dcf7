/*
 * Turns a segment manifest into JSON text and back, and reads or writes the manifest file in an
 * open directory. Decoding checks shape alone: required keys, types and known enum texts.
 * readSegmentManifest then applies the rules that depend on the caller or on neighbouring entries,
 * such as version, record, engine, and the order and names of segments. Writing encodes first, so
 * a value that cannot be encoded fails before the file system is touched, and then creates, fills,
 * syncs and renames a temporary file. File system errors leave the read and write functions as
 * store errors carrying an errno.
 */
#include "audio/segmented_capture/segmented_capture_segment_manifest.h"

#include <cerrno>
#include <cmath>
#include <memory>
#include <span>
#include <nlohmann/json.hpp>

#include "audio/segmented_capture/segmented_capture_segment_store_error.h"
#include "core/file_error.h"

namespace korvello {
namespace {

using StoreError = SegmentedCaptureSegmentStoreError;
using StoreCase = SegmentedCaptureSegmentStoreError::Case;
using nlohmann::json;

// A well-formed name is prefix, four digits and suffix, so 8 + 4 + 4 = 16 characters.
constexpr std::string_view kSegmentPrefix = "segment-";
constexpr std::string_view kSegmentSuffix = ".mp4";

// Compares with rawValue, so reading and writing share one set of spellings. A new status has to
// be added to this list as well, or it would be written but not read back.
std::optional<SegmentedCaptureManifestStatus> statusFromRawValue(std::string_view text) {
  for (auto status : {SegmentedCaptureManifestStatus::recording, SegmentedCaptureManifestStatus::preparing,
                      SegmentedCaptureManifestStatus::failed}) {
    if (rawValue(status) == text) return status;
  }
  return std::nullopt;
}

// The pointer refers into `object` and is valid only while that object lives unchanged; nullptr
// means the key is absent.
const json* member(const json& object, const char* key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// Keeps three outcomes apart: absent or null gives no value and leaves `valid` alone, a string
// gives its text, and another type gives no value and clears `valid`. It never sets `valid` to
// true, so the caller has to initialize it.
std::optional<std::string> optionalText(const json& object, const char* key, bool& valid) {
  const json* value = member(object, key);
  if (value == nullptr || value->is_null()) return std::nullopt;
  if (!value->is_string()) {
    valid = false;
    return std::nullopt;
  }
  return value->get<std::string>();
}

// One unusable field rejects the segment, and through decodeSegmentManifest the whole manifest.
// Ranges of ordinal and duration and the form of the name are left to readSegmentManifest.
std::optional<SegmentedCaptureManifestSegment> decodeSegment(const json& object) {
  if (!object.is_object()) return std::nullopt;
  const json* sources = member(object, "activeSources");
  const json* duration = member(object, "durationSeconds");
  const json* ordinal = member(object, "ordinal");
  const json* name = member(object, "relativeFileName");
  // A duration may be written as 1 or 1.5, but an ordinal of 1.0 is refused because it parses as a
  // floating-point number.
  if (sources == nullptr || !sources->is_array() || duration == nullptr || !duration->is_number() ||
      ordinal == nullptr || !ordinal->is_number_integer() || name == nullptr || !name->is_string()) {
    return std::nullopt;
  }
  SegmentedCaptureManifestSegment segment;
  for (const auto& source : *sources) {
    if (!source.is_string()) return std::nullopt;
    auto value = audioInputSourceFromRawValue(source.get<std::string>());
    if (!value) return std::nullopt;
    // The set absorbs a source that is listed twice, so a repetition is not an error.
    segment.activeSources.insert(*value);
  }
  bool valid = true;
  segment.microphoneDeviceUID = optionalText(object, "microphoneDeviceUID", valid);
  if (!valid) return std::nullopt;
  // The parser keeps non-negative integers unsigned. A value above INT64_MAX, such as
  // 9223372036854775808, would come out negative from the signed read below.
  if (ordinal->is_number_unsigned() && ordinal->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
    return std::nullopt;
  }
  segment.ordinal = ordinal->get<std::int64_t>();
  segment.durationSeconds = duration->get<double>();
  segment.relativeFileName = name->get<std::string>();
  return segment;
}

[[noreturn]] void throwStore(StoreCase c) { throw StoreError(c); }
[[noreturn]] void throwIO(int errnoValue) { throw StoreError::ioFailure(errnoValue); }

}  // namespace

// These texts are part of the file format; changing one makes manifests already on disk
// undecodable. The empty result is reached only by a value outside the enum.
std::string_view rawValue(SegmentedCaptureManifestStatus status) {
  switch (status) {
    case SegmentedCaptureManifestStatus::recording: return "recording";
    case SegmentedCaptureManifestStatus::preparing: return "preparing";
    case SegmentedCaptureManifestStatus::failed: return "failed";
  }
  return {};
}

// The width of four is a minimum: 7 gives "segment-0007.mp4", while 12345 gives
// "segment-12345.mp4", which isWellFormedSegmentName refuses. Usable ordinals are therefore 0 to
// 9999.
std::string segmentFileName(std::int64_t ordinal) {
  char name[48];
  std::snprintf(name, sizeof name, "segment-%04lld.mp4", static_cast<long long>(ordinal));
  return name;
}

bool isWellFormedSegmentName(std::string_view name) {
  if (name.find('/') != std::string_view::npos || name.find('\\') != std::string_view::npos) return false;
  if (!name.starts_with(kSegmentPrefix) || !name.ends_with(kSegmentSuffix)) return false;
  // With the length fixed, the four characters after the prefix are exactly what lies between
  // prefix and suffix.
  if (name.size() != kSegmentPrefix.size() + 4 + kSegmentSuffix.size()) return false;
  for (char c : name.substr(kSegmentPrefix.size(), 4)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Checks nothing itself, so the caller must have tested the name with isWellFormedSegmentName.
// Digits accumulate from the left: "0042" goes 0, 0, 4, 42.
std::int64_t ordinalOfSegmentName(std::string_view name) {
  std::int64_t ordinal = 0;
  for (char c : name.substr(kSegmentPrefix.size(), 4)) ordinal = ordinal * 10 + (c - '0');
  return ordinal;
}

bool isManifestTemporaryName(std::string_view name) {
  return name.starts_with(".manifest-") && name.ends_with(".tmp");
}

std::string encodeSegmentManifest(const SegmentedCaptureSegmentManifest& manifest) {
  // nlohmann's objects keep their keys sorted, which is the file's order.
  json segments = json::array();
  for (const auto& segment : manifest.segments) {
    // JSON has no infinity or NaN. The library would write null instead, which decodeSegment
    // refuses as a duration, leaving a manifest that cannot be read back.
    if (!std::isfinite(segment.durationSeconds)) {
      throw SegmentManifestEncodingError("segment " + std::to_string(segment.ordinal) + " has a duration that is not finite");
    }
    json sources = json::array();
    for (auto source : segment.activeSources) sources.push_back(std::string(rawValue(source)));
    json object = {{"activeSources", sources},
                   {"durationSeconds", segment.durationSeconds},
                   {"ordinal", segment.ordinal},
                   {"relativeFileName", segment.relativeFileName}};
    if (segment.microphoneDeviceUID) object["microphoneDeviceUID"] = *segment.microphoneDeviceUID;
    segments.push_back(std::move(object));
  }
  json object = {{"engineID", std::string(rawValue(manifest.engineID))},
                 {"recordID", manifest.recordID.uuidString()},
                 {"segments", std::move(segments)},
                 {"status", std::string(rawValue(manifest.status))},
                 {"version", manifest.version}};
  if (manifest.diagnostic) object["diagnostic"] = *manifest.diagnostic;
  return object.dump(2);
}

std::optional<SegmentedCaptureSegmentManifest> decodeSegmentManifest(std::string_view bytes) {
  // The last argument turns parse exceptions off; malformed input comes back as a discarded value,
  // tested next.
  json object = json::parse(bytes, nullptr, false);
  if (object.is_discarded() || !object.is_object()) return std::nullopt;
  const json* version = member(object, "version");
  const json* record = member(object, "recordID");
  const json* engine = member(object, "engineID");
  const json* segments = member(object, "segments");
  const json* status = member(object, "status");
  if (version == nullptr || !version->is_number_integer() || record == nullptr || !record->is_string() ||
      engine == nullptr || !engine->is_string() || segments == nullptr || !segments->is_array() ||
      status == nullptr || !status->is_string()) {
    return std::nullopt;
  }
  SegmentedCaptureSegmentManifest manifest;
  // The same signed limit as for ordinals. A version that fits is returned as it stands, and the
  // caller decides which ones it supports.
  if (version->is_number_unsigned() && version->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
    return std::nullopt;
  }
  manifest.version = version->get<std::int64_t>();
  auto recordID = Uuid::parse(record->get<std::string>());
  auto engineID = audioRecordingEngineIDFromRawValue(engine->get<std::string>());
  auto statusValue = statusFromRawValue(status->get<std::string>());
  if (!recordID || !engineID || !statusValue) return std::nullopt;
  manifest.recordID = *recordID;
  manifest.engineID = *engineID;
  manifest.status = *statusValue;
  bool valid = true;
  manifest.diagnostic = optionalText(object, "diagnostic", valid);
  if (!valid) return std::nullopt;
  for (const auto& item : *segments) {
    auto segment = decodeSegment(item);
    if (!segment) return std::nullopt;
    manifest.segments.push_back(std::move(*segment));
  }
  return manifest;
}

// The first failing check decides the error, from the general to the particular: opening, file
// type, decoding and version, record, engine, presence of segments, then the segments one by one.
// A manifest of another record and another engine thus reports recordMismatch.
SegmentedCaptureSegmentManifest readSegmentManifest(DurableFileSystem& fileSystem, const DirectoryHandle& directory,
                                                     const Uuid& expectedRecordID,
                                                     std::optional<AudioRecordingEngineID> expectedEngine,
                                                     bool requiresSegments) {
  std::string bytes;
  std::unique_ptr<ReadableFile> file;
  try {
    file = fileSystem.openForReading(directory, std::string(kSegmentManifestFileName));
  } catch (const FileError& error) {
    // A missing file and a symbolic link get cases of their own, since callers react to them;
    // other errors keep their errno.
    if (error.errnoValue() == ENOENT) throwStore(StoreCase::manifestMissing);
    if (error.errnoValue() == ELOOP) throwStore(StoreCase::symbolicLinkRejected);
    throwIO(error.errnoValue());
  }
  try {
    // The type comes from the open file rather than from its name, so it describes the very file
    // that is read next.
    if (file->status().type != FileStatus::Type::regular) throwStore(StoreCase::symbolicLinkRejected);
    std::byte chunk[16384];
    while (std::size_t count = file->read(chunk)) bytes.append(reinterpret_cast<const char*>(chunk), count);
  } catch (const FileError&) {
    // A failure while examining or reading is reported as EIO, whatever its own errno was.
    throwIO(EIO);
  }
  file.reset();

  auto manifest = decodeSegmentManifest(bytes);
  if (!manifest || manifest->version != 2) throwStore(StoreCase::invalidManifest);
  if (manifest->recordID != expectedRecordID) throwStore(StoreCase::recordMismatch);
  // The manifest and a given expectation must both be segmentedCapture. Expecting another engine
  // fails even if the manifest is right; passing no expectation skips only the second test.
  if (manifest->engineID != AudioRecordingEngineID::segmentedCapture ||
      (expectedEngine && *expectedEngine != AudioRecordingEngineID::segmentedCapture)) {
    throwStore(StoreCase::engineMismatch);
  }
  if (requiresSegments && manifest->segments.empty()) throwStore(StoreCase::segmentMissing);
  std::set<std::string> names;
  std::optional<std::int64_t> previous;
  for (const auto& segment : manifest->segments) {
    // Ordinals must strictly ascend, but gaps are allowed: 0, 2 passes, while 1, 1 and 2, 1 fail.
    // The name must also be the one derived from the ordinal, so ordinal 7 with "segment-0008.mp4"
    // fails.
    bool valid = segment.ordinal >= 0 && std::isfinite(segment.durationSeconds) && segment.durationSeconds > 0 &&
                 isWellFormedSegmentName(segment.relativeFileName) &&
                 segment.relativeFileName == segmentFileName(segment.ordinal) &&
                 names.insert(segment.relativeFileName).second && (!previous || segment.ordinal > *previous);
    if (!valid) throwStore(StoreCase::invalidManifest);
    previous = segment.ordinal;
  }
  return *manifest;
}

void writeSegmentManifest(const SegmentedCaptureSegmentManifest& manifest, const DirectoryHandle& directory,
                          bool replace, DurableFileSystem& fileSystem) {
  const std::string bytes = encodeSegmentManifest(manifest);
  // The random part keeps writers from sharing a temporary, and the form is the one
  // isManifestTemporaryName recognizes when leftovers are swept.
  const std::string temporary = ".manifest-" + Uuid::random().lowercaseString() + ".tmp";
  const std::string destination(kSegmentManifestFileName);
  // Marks the point after which the temporary name no longer exists. If the directory sync then
  // fails, the caller gets an error although the new manifest is already under its final name.
  bool renamed = false;
  try {
    std::unique_ptr<WritableFile> file = fileSystem.createFile(directory, temporary, 0600);
    try {
      file->write(std::as_bytes(std::span(bytes)));
      file->close();
      // The content must be durable before the rename, or a power cut could leave the final name
      // on an incomplete file.
      fileSystem.synchronizeFile(directory, temporary);
      // Create-only uses the exclusive rename so that a manifest another
      // writer put there first is never replaced.
      if (replace) {
        fileSystem.rename(directory, temporary, directory, destination);
      } else {
        fileSystem.renameWithoutReplacing(directory, temporary, directory, destination);
      }
      renamed = true;
      fileSystem.synchronizeDirectory(directory);
    } catch (...) {
      // The handle is released before its file is removed. A failing removal is swallowed below,
      // so the caller hears of the first error.
      file.reset();
      if (!renamed) {
        try {
          fileSystem.removeFile(directory, temporary);
        } catch (const FileError&) {
        }
      }
      throw;
    }
  } catch (const FileError& error) {
    throwIO(error.errnoValue());
  }
}

}  // namespace korvello
