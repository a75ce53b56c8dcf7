// The model files the Lomarind + Tessivane engine needs on disk, and which of
// them are missing before it loads anything.
//
// `LomarindTessivaneModelPaths` holds the three folders of one model set;
// `LomarindTessivaneResourceValidator` lists each group's expected resources
// (name and absolute file URL) and returns those that are missing. A
// compiled model is a "<name>.mlmodelc" folder holding a non-empty
// "model.onnx"; where no item stands at that path, a complete
// "<name>.mlpackage" beside it counts instead. Nothing on disk is followed:
// a symbolic link in place of a folder or file is missing, and so is a
// dangling one. Every file-system failure counts as missing; nothing throws
// and nothing is changed on disk.
//
//   LomarindTessivaneResourceValidator validator;
//   auto missing = validator.missingModelResources({"MelSpectrogram", "AudioEncoder", "TextDecoder"},
//                                                  paths.whisperModelDirectory);
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/file_url.h"
#include "domain/transcription/full_audio_transcription_engine_error.h"

namespace korvello {

struct LomarindTessivaneModelPaths {
  FileURL whisperModelDirectory;
  FileURL tokenizerDirectory;
  FileURL speakerModelDirectory;

  friend bool operator==(const LomarindTessivaneModelPaths&, const LomarindTessivaneModelPaths&) = default;
};

// The three questions the validator asks of the file system, over POSIX;
// tests replace single answers.
class LomarindTessivaneFileManager {
public:
  enum class ItemType { none, directory, regularFile, symbolicLink, other };

  virtual ~LomarindTessivaneFileManager() = default;
  // The item itself (`lstat`); `none` when it cannot be read.
  virtual ItemType itemType(const std::string& path) const;
  // The folder lists and yields at least one entry.
  virtual bool holdsEntry(const FileURL& directoryPath) const;
  // The size of a regular file (`lstat`); absent on any failure or another type.
  virtual std::optional<std::int64_t> regularFileSize(const std::string& path) const;
};

class LomarindTessivaneResourceValidator {
public:
  using Resource = FullAudioTranscriptionEngineError::Resource;

  explicit LomarindTessivaneResourceValidator(
      std::shared_ptr<const LomarindTessivaneFileManager> fileManager = std::make_shared<LomarindTessivaneFileManager>());

  // "<name>.mlmodelc" folders in `directory`.
  std::vector<Resource> modelResources(const std::vector<std::string>& names, const FileURL& directory) const;
  // Files in `directory`.
  std::vector<Resource> tokenizerResources(const std::vector<std::string>& fileNames, const FileURL& directory) const;
  // The four speaker models below `paths.speakerModelDirectory`.
  std::vector<Resource> speakerResources(const LomarindTessivaneModelPaths& paths) const;

  // The resources of each group that fail their check, in list order.
  std::vector<Resource> missingModelResources(const std::vector<std::string>& names, const FileURL& directory) const;
  std::vector<Resource> missingTokenizerResources(const std::vector<std::string>& fileNames,
                                                  const FileURL& directory) const;
  std::vector<Resource> missingSpeakerResources(const LomarindTessivaneModelPaths& paths) const;

private:
  struct ExpectedResource {
    Resource resource;
    FileURL url;
  };
  std::vector<ExpectedResource> expectedModels(const std::vector<std::string>& names, const FileURL& directory) const;
  std::vector<ExpectedResource> expectedTokenizerFiles(const std::vector<std::string>& fileNames,
                                                       const FileURL& directory) const;
  std::vector<ExpectedResource> expectedSpeakerModels(const LomarindTessivaneModelPaths& paths) const;
  bool isNonEmptyFolder(const std::string& path) const;
  bool isNonEmptyRegularFile(const std::string& path) const;
  bool isCompiledModelPresent(const FileURL& url) const;

  std::shared_ptr<const LomarindTessivaneFileManager> fileManager_;
};

}  // namespace korvello
