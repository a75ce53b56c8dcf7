// The whisper.cpp engine's models for end-to-end tests: the tiny
// random-weight whisper model, the Silero detector and the speaker
// diarization set, installed by the real installer from a test catalog whose
// files a fake downloader serves, and a whisper library that decodes each
// window once.
#pragma once

#include <memory>
#include <string>

#include "core/concurrency/main_actor.h"
#include "core/file_url.h"
#include "domain/languages/recognition_models.h"
#include "model_resources/model_installer.h"
#include "transcription/whisper/whisper_library.h"

namespace korvello::testing {

struct WhisperTestModelSources {
  std::string whisperModelFile;      // a ggml model, installed as `whisperModel`
  std::string sileroModelFile;
  FileURL diarizerModelDirectory;
  WhisperModel whisperModel = WhisperModel::largeV3TurboQ5_0;
};

// Installs the three into `modelsDirectory`, driving `loop` until the
// installation ends; a failed installation fails the calling test.
std::shared_ptr<ModelInstaller> installWhisperTestModels(const WhisperTestModelSources& sources,
                                                         const FileURL& modelsDirectory, TestMainLoop& loop);

// A random-weight model never decodes confidently, so every window would be
// decoded again at each higher temperature; one pass per window keeps a test
// to seconds and changes nothing else of recognition.
const WhisperLibrary& whisperLibraryWithoutFallback();

}  // namespace korvello::testing
