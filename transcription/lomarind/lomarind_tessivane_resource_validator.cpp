/*
 * Decides which speech, tokenizer and speaker model files are present on disk, and names those
 * that are not. Each group is first turned into a list that pairs the resource shown to the user
 * with the URL to test; the public methods then return either the whole list or the entries that
 * fail their check. Listing and checking share that one list, so names and order agree between
 * them. All disk access goes through the file manager, and nothing is cached, so each call sees
 * the disk as it is then.
 */
#include "transcription/lomarind/lomarind_tessivane_resource_validator.h"

#include <dirent.h>
#include <sys/stat.h>

#include <array>
#include <cstring>

namespace korvello {
namespace {

using ValidatorExpected = std::vector<FullAudioTranscriptionEngineError::Resource>;

// Also used to cut the model's name back out of a folder name, so names built for checking must
// end in exactly this suffix.
constexpr std::string_view kCompiledModelSuffix = ".mlmodelc";
constexpr std::string_view kModelPackageSuffix = ".mlpackage";
// What ONNX Runtime loads from a compiled model folder here.
constexpr std::string_view kCompiledModelFile = "model.onnx";
// The package form's own layout, spelled as it lies on disk.
constexpr std::string_view kPackageManifest = "Manifest.json";
constexpr std::string_view kPackageModelFile = "Data/com.apple.CoreML/model.mlmodel";

struct SpeakerModelPlace {
  std::string_view name;
  std::string_view folder;
};
// The order here is the order in which speaker resources are reported. The preprocessor and the
// embedder share a folder and are still checked separately, so one can be missing without the
// other.
constexpr std::array<SpeakerModelPlace, 4> kSpeakerModelPlaces = {{
    {"SpeakerSegmenter", "speaker_segmenter/kestrane-v3/W8A16"},
    {"SpeakerEmbedderPreprocessor", "speaker_embedder/kestrane-v3/W8A16"},
    {"SpeakerEmbedder", "speaker_embedder/kestrane-v3/W8A16"},
    {"PldaProjector", "speaker_clusterer/kestrane-v4/W32A32"},
}};

}  // namespace

// `lstat` describes a link itself, not its target, so a link to a perfectly good model is still a
// `symbolicLink` and fails the checks for a folder or file. An unreadable path gives `none`, the
// same as an absent one.
LomarindTessivaneFileManager::ItemType LomarindTessivaneFileManager::itemType(const std::string& path) const {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) return ItemType::none;
  if (S_ISDIR(status.st_mode)) return ItemType::directory;
  if (S_ISREG(status.st_mode)) return ItemType::regularFile;
  if (S_ISLNK(status.st_mode)) return ItemType::symbolicLink;
  return ItemType::other;
}

// `opendir` follows links, unlike `lstat`, so callers must establish that the path is a real
// directory first. An empty folder still yields "." and "..", which are skipped. A read error ends
// the loop like the end of the folder does, and counts as no entry.
bool LomarindTessivaneFileManager::holdsEntry(const FileURL& directoryPath) const {
  DIR* directory = ::opendir(directoryPath.fileSystemPath().c_str());
  if (directory == nullptr) return false;
  bool found = false;
  while (const dirent* entry = ::readdir(directory)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
      found = true;
      break;
    }
  }
  ::closedir(directory);
  return found;
}

// Asks for the type again rather than relying on an earlier `itemType` call, since the item may
// have changed between the two.
std::optional<std::int64_t> LomarindTessivaneFileManager::regularFileSize(const std::string& path) const {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  return static_cast<std::int64_t>(status.st_size);
}

// The pointer must not be null: the checks use it without testing it.
LomarindTessivaneResourceValidator::LomarindTessivaneResourceValidator(
    std::shared_ptr<const LomarindTessivaneFileManager> fileManager)
    : fileManager_(std::move(fileManager)) {}

// The reported name and the checked URL are made from the same suffixed name, so an error message
// points at the very folder that was examined.
std::vector<LomarindTessivaneResourceValidator::ExpectedResource> LomarindTessivaneResourceValidator::expectedModels(
    const std::vector<std::string>& names, const FileURL& directory) const {
  std::vector<ExpectedResource> expected;
  for (const std::string& model : names) {
    const std::string name = model + std::string(kCompiledModelSuffix);
    const FileURL url = directory.appending(name, true);
    expected.push_back({{name, fileURLString(url)}, url});
  }
  return expected;
}

std::vector<LomarindTessivaneResourceValidator::ExpectedResource>
LomarindTessivaneResourceValidator::expectedTokenizerFiles(const std::vector<std::string>& fileNames,
                                                           const FileURL& directory) const {
  std::vector<ExpectedResource> expected;
  for (const std::string& name : fileNames) {
    const FileURL url = directory.appending(name, false);
    expected.push_back({{name, fileURLString(url)}, url});
  }
  return expected;
}

std::vector<LomarindTessivaneResourceValidator::ExpectedResource>
LomarindTessivaneResourceValidator::expectedSpeakerModels(const LomarindTessivaneModelPaths& paths) const {
  std::vector<ExpectedResource> expected;
  for (const SpeakerModelPlace& place : kSpeakerModelPlaces) {
    const std::string name = std::string(place.name) + std::string(kCompiledModelSuffix);
    // The table's folder is relative to the speaker root. For the first entry the result is
    // `speaker_segmenter/kestrane-v3/W8A16/SpeakerSegmenter.mlmodelc` below it.
    const FileURL url = paths.speakerModelDirectory.appending(std::string(place.folder) + "/" + name, true);
    expected.push_back({{name, fileURLString(url)}, url});
  }
  return expected;
}

namespace {

// A template because `ExpectedResource` is a private type of the validator, which a free function
// cannot name but can deduce.
template <class Expected>
ValidatorExpected validatorResourcesOf(const std::vector<Expected>& expected) {
  ValidatorExpected resources;
  for (const Expected& item : expected) resources.push_back(item.resource);
  return resources;
}

// Keeps list order and collects every failure instead of stopping at the first, so the user can be
// told about all missing files at once.
template <class Expected, class Check>
ValidatorExpected validatorFailingResources(const std::vector<Expected>& expected, Check isPresent) {
  ValidatorExpected missing;
  for (const Expected& item : expected) {
    if (!isPresent(item.url)) missing.push_back(item.resource);
  }
  return missing;
}

}  // namespace

std::vector<LomarindTessivaneResourceValidator::Resource> LomarindTessivaneResourceValidator::modelResources(
    const std::vector<std::string>& names, const FileURL& directory) const {
  return validatorResourcesOf(expectedModels(names, directory));
}

std::vector<LomarindTessivaneResourceValidator::Resource> LomarindTessivaneResourceValidator::tokenizerResources(
    const std::vector<std::string>& fileNames, const FileURL& directory) const {
  return validatorResourcesOf(expectedTokenizerFiles(fileNames, directory));
}

std::vector<LomarindTessivaneResourceValidator::Resource> LomarindTessivaneResourceValidator::speakerResources(
    const LomarindTessivaneModelPaths& paths) const {
  return validatorResourcesOf(expectedSpeakerModels(paths));
}

std::vector<LomarindTessivaneResourceValidator::Resource> LomarindTessivaneResourceValidator::missingModelResources(
    const std::vector<std::string>& names, const FileURL& directory) const {
  // The lambda holds `this` for the length of this call alone; the helper does not store it.
  return validatorFailingResources(expectedModels(names, directory), [this](const FileURL& url) { return isCompiledModelPresent(url); });
}

std::vector<LomarindTessivaneResourceValidator::Resource> LomarindTessivaneResourceValidator::missingTokenizerResources(
    const std::vector<std::string>& fileNames, const FileURL& directory) const {
  return validatorFailingResources(expectedTokenizerFiles(fileNames, directory),
                          [this](const FileURL& url) { return isNonEmptyRegularFile(url.fileSystemPath()); });
}

std::vector<LomarindTessivaneResourceValidator::Resource> LomarindTessivaneResourceValidator::missingSpeakerResources(
    const LomarindTessivaneModelPaths& paths) const {
  return validatorFailingResources(expectedSpeakerModels(paths), [this](const FileURL& url) { return isCompiledModelPresent(url); });
}

// The type check comes first because `holdsEntry` would look through a link.
bool LomarindTessivaneResourceValidator::isNonEmptyFolder(const std::string& path) const {
  return fileManager_->itemType(path) == LomarindTessivaneFileManager::ItemType::directory &&
         fileManager_->holdsEntry(FileURL::directory(path));
}

// An empty file counts as missing, which catches a download that created the file and wrote
// nothing. A size that cannot be read counts the same.
bool LomarindTessivaneResourceValidator::isNonEmptyRegularFile(const std::string& path) const {
  if (fileManager_->itemType(path) != LomarindTessivaneFileManager::ItemType::regularFile) return false;
  const std::optional<std::int64_t> size = fileManager_->regularFileSize(path);
  return size && *size > 0;
}

bool LomarindTessivaneResourceValidator::isCompiledModelPresent(const FileURL& url) const {
  // Whatever stands at the compiled path settles the answer. A file, a link or an incomplete
  // folder there makes the model missing even if a complete package lies beside it; the package is
  // considered just for `none`.
  if (fileManager_->itemType(url.fileSystemPath()) != LomarindTessivaneFileManager::ItemType::none) {
    return isNonEmptyFolder(url.fileSystemPath()) &&
           isNonEmptyRegularFile(url.appending(kCompiledModelFile, false).fileSystemPath());
  }
  std::string model = url.lastPathComponent();
  // Cuts the nine characters of the suffix: "AudioEncoder.mlmodelc" becomes "AudioEncoder", and
  // the package looked for is "AudioEncoder.mlpackage". The subtraction needs a name at least as
  // long as the suffix, which both list builders guarantee by appending it.
  model.resize(model.size() - kCompiledModelSuffix.size());
  const FileURL package = url.deletingLastPathComponent().appending(model + std::string(kModelPackageSuffix), true);
  // A package needs its manifest as well as the model file. When either is missing, the resource
  // reported is still the ".mlmodelc" one from the list.
  return isNonEmptyFolder(package.fileSystemPath()) &&
         isNonEmptyRegularFile(package.appending(kPackageManifest, false).fileSystemPath()) &&
         isNonEmptyRegularFile(package.appending(kPackageModelFile, false).fileSystemPath());
}

}  // namespace korvello
