// What an interrupted direct-capture recording leaves in the recovery folder
// of the recording staging area: the writer's finished file
// "<record>-<attempt>.m4a", or its hidden temporary that the launch clean-up
// adopted under that name. When a record has no audio file of its own, the
// audio preparation publishes such a file as the record's audio; these
// functions find the files and tell whether they decode.
//
// Plain functions; any thread. They read the file system, and the decoding
// ones read the whole file: call them off the main actor.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/file_url.h"
#include "core/uuid.h"

namespace korvello {

class DurableFileSystem;

// The records with recorded audio in the recovery folder of `stagingRoot`,
// from one listing through `fileSystem`; empty when the folder is missing or
// unreadable.
std::set<Uuid> recordsWithRecoveredAudio(const FileURL& stagingRoot, DurableFileSystem& fileSystem);
// The record's recorded audio files there: regular, non-empty, the user's,
// largest first. Empty when there are none or the folder cannot be read.
std::vector<std::string> recoveredAudioFiles(const Uuid& recordID, const FileURL& stagingRoot,
                                             DurableFileSystem& fileSystem);
// Every frame the file decodes to; none when it does not decode.
std::optional<std::int64_t> decodedFrameCount(const std::string& path);
// The length of what the file decodes to, in seconds; none when it does not
// decode.
std::optional<double> decodedSeconds(const std::string& path);
// The file's length in seconds when it is AAC that decodes to at least one
// frame; none otherwise.
std::optional<double> decodableAACDuration(const std::string& path);

}  // namespace korvello
