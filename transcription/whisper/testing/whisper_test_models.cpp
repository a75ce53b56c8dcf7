/*
 * Gives end-to-end tests installed models and a faster whisper library. The local model files are
 * read into memory, described in a test catalog and scripted into a fake downloader, from which
 * the real `ModelInstaller` then installs them. The installation is a main-actor task, so the
 * test's loop has to be driven until it reports a result. Separately,
 * `whisperLibraryWithoutFallback` supplies a function table whose recognition call makes one
 * decoding pass per window.
 */
#include "transcription/whisper/testing/whisper_test_models.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/concurrency/task_handle.h"
#include "core/file_io.h"
#include "core/sha256.h"
#include "model_resources/model_resource_catalog.h"
#include "model_resources/testing/fake_model_resource_downloader.h"
#include "transcription/whisper/silero_batch_speech_detector.h"
#include "transcription/whisper/sondrel_speaker_diarizer.h"
#include "transcription/whisper/whisper_model_resolver.h"

namespace korvello::testing {
namespace {

namespace fs = std::filesystem;
using Kind = ModelResourceDescriptor::Kind;

// A catalog resource whose files the downloader serves from `source` (a
// file, or a directory whose files are taken whole).
ModelResourceDescriptor resource(FakeModelResourceDownloader& downloader, const std::string& id, Kind kind,
                                 const std::string& finalRelativePath, const fs::path& source) {
  ModelResourceDescriptor descriptor;
  descriptor.id = id;
  descriptor.displayName = id;
  descriptor.kind = kind;
  descriptor.artifactRevision = "1";
  descriptor.finalRelativePath = finalRelativePath;
  std::vector<std::pair<std::string, fs::path>> files;
  if (kind == Kind::file) {
    files.emplace_back(finalRelativePath, source);
  } else {
    for (const auto& entry : fs::recursive_directory_iterator(source)) {
      // Paths are kept relative to `source`, so a file b.onnx in its subfolder a is listed as
      // a/b.onnx.
      if (entry.is_regular_file()) files.emplace_back(fs::relative(entry.path(), source).string(), entry.path());
    }
    // Directory iteration has no specified order; sorting keeps the catalog the same from run to
    // run.
    std::sort(files.begin(), files.end());
  }
  for (const auto& [relativePath, path] : files) {
    std::string bytes = readFileContents(path.string());
    // Only a key that ties the catalog entry to the downloader's script. The ID in it keeps equal
    // relative paths of different resources apart.
    std::string url = "https://models.invalid/" + id + "/" + relativePath;
    // Size and digest are taken from the very bytes that will be served, and before the move below
    // empties them.
    descriptor.files.push_back(
        {relativePath, static_cast<std::int64_t>(bytes.size()), sha256Hex(bytes), {"test", relativePath, url}});
    downloader.setScript(url, {.bytes = std::move(bytes)});
  }
  return descriptor;
}

int fullWithoutFallback(whisper_context* context, whisper_full_params params, const float* samples, int count) {
  // whisper_full retries a poor window at temperatures rising by this step up to 1.0; from 0 in
  // steps of 0.2 that is up to six passes. A step of 0 leaves the first alone. `params` is a copy,
  // so the caller's stay unchanged.
  params.temperature_inc = 0;
  return whisper_full(context, params, samples, count);
}

}  // namespace

std::shared_ptr<ModelInstaller> installWhisperTestModels(const WhisperTestModelSources& sources,
                                                         const FileURL& modelsDirectory, TestMainLoop& loop) {
  auto downloader = std::make_shared<FakeModelResourceDownloader>();
  const std::string whisperID(whisperModelResourceID(sources.whisperModel));
  // The file names of the application's catalog.
  const std::string whisperFile =
      sources.whisperModel == WhisperModel::largeV3TurboF16 ? "ggml-large-v3-turbo.bin" : "ggml-large-v3-turbo-q5_0.bin";
  const std::string diarizerID(SondrelSpeakerDiarizer::modelResourceID);
  nlohmann::json document = {{"schemaVersion", 1}, {"resources", nlohmann::json::array()},
                             {"configurationSets", nlohmann::json::array()}};
  document["resources"].push_back(
      resource(*downloader, whisperID, Kind::file, whisperFile, sources.whisperModelFile));
  document["resources"].push_back(
      resource(*downloader, sileroModelResourceID, Kind::file, "silero_vad.onnx", sources.sileroModelFile));
  document["resources"].push_back(resource(*downloader, diarizerID, Kind::directory, "speaker-diarization",
                                           sources.diarizerModelDirectory.fileSystemPath()));
  // The catalog passes through JSON text, so the descriptors are decoded by `ModelResourceCatalog`
  // rather than handed over directly.
  auto installer = ModelInstaller::make(
      {ModelResourceCatalog::decode(document.dump()), modelsDirectory, downloader});
  std::optional<ModelInstallationResult> result;
  // The task refers to `result`, `installer` and the IDs by reference, so these locals must
  // outlive its run.
  auto handle = spawn(TaskPriority::medium, MainActor::executor(), [&]() -> Task<void> {
    Task<ModelInstallationResult> installing = installer->install({whisperID, sileroModelResourceID, diarizerID});
    result = co_await std::move(installing);
  });
  // Verifying the copied models takes long on a loaded machine.
  EXPECT_TRUE(loop.runUntil([&] { return result.has_value(); }, std::chrono::minutes(3)));
  // An empty `result` equals no value, so a timeout fails here as well. These checks don't stop
  // the function: the installer is returned even after a failure.
  EXPECT_EQ(result, ModelInstallationResult::completed());
  return installer;
}

const WhisperLibrary& whisperLibraryWithoutFallback() {
  // Static because `NativeWhisperBatchInferenceAPI` keeps only a pointer to its library, which
  // must outlive it. Entries other than `full` keep the defaults of `WhisperLibrary`.
  static const WhisperLibrary library = [] {
    WhisperLibrary l;
    l.full = &fullWithoutFallback;
    return l;
  }();
  return library;
}

}  // namespace korvello::testing
