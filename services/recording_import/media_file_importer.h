// `MediaFileImporter`: what the import controller asks of the media importer.
// Inspection reads a chosen file's timeline and audio tracks; preparation
// mixes the chosen tracks into one mono 48 kHz ALAC file and publishes it at
// a destination where nothing exists yet.
//
// Both fail with `MediaFileImporterError` or `CancellationError`.
// Thread rule: any task may call them; the work never runs on the caller's
// thread. Ownership rule: values in, values out.
#pragma once

#include <unordered_set>

#include "core/concurrency/task.h"
#include "core/file_url.h"
#include "services/recording_import/media_import_values.h"

namespace korvello {

class MediaFileImporter {
public:
  virtual ~MediaFileImporter() = default;
  virtual Task<MediaFileInspection> inspectMedia(FileURL url) = 0;
  virtual Task<PreparedMediaAudio> prepareAudio(MediaFileInspection inspection,
                                                std::unordered_set<MediaAudioTrackID> trackIDs, FileURL destination) = 0;
};

}  // namespace korvello
