// Names inside the library's "records" directory that belong to the
// application's own work, never to a record or a folder. Both programs
// include this header: the application creates and skips these directories,
// and the meeting-library server refuses any material path that passes
// through one of them.
//
// The spellings are stored on disk and never change. Immutable; any thread.
#pragma once

#include <array>
#include <string_view>

namespace korvello::reserved_names {

// Journals of multi-step directory operations.
inline constexpr std::string_view recordDirectoryOperations = ".record-directory-operations";
// Recordings in progress, before their audio is published into a record.
inline constexpr std::string_view recordingStaging = ".recording-staging";
// Hard links that pin a recording while a post-recording job reads it.
inline constexpr std::string_view postRecordingInputStaging = ".post-recording-input-staging";
// Segment files of the segmented-capture engine, one directory per recording.
inline constexpr std::string_view segmentedCaptureSegments = ".screen-capture-kit-segments";
// Segments being assembled or moved out of the segments directory.
inline constexpr std::string_view segmentedCaptureStaging = ".screen-capture-kit-staging";
// The staging directory of a segments root with another name "<root>" is
// ".<root>" followed by this suffix.
inline constexpr std::string_view segmentedCaptureStagingSuffix = "-screen-capture-kit-staging";

// Every service directory of "records".
inline constexpr std::array<std::string_view, 5> serviceDirectories = {
    recordDirectoryOperations, recordingStaging, postRecordingInputStaging, segmentedCaptureStaging,
    segmentedCaptureSegments};

}  // namespace korvello::reserved_names
