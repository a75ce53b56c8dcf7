// The model-file checks on real folders: a complete set, each way a model
// or tokenizer file can be missing (links included), the package form, and
// the two file-system failures only a replaced query can show.
#include "transcription/lomarind/lomarind_tessivane_resource_validator.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "core/file_io.h"
#include "core/scratch_files.h"

namespace korvello {
namespace {

namespace fs = std::filesystem;
using ValidatorResources = std::vector<FullAudioTranscriptionEngineError::Resource>;

// Base names only: validatorWriteCompleteSet adds ".mlmodelc" to make the folder, and the expected
// resources carry the same suffix, as "TextDecoder" becomes "TextDecoder.mlmodelc".
const std::vector<std::string> kValidatorModels = {"MelSpectrogram", "AudioEncoder", "TextDecoder"};
const std::vector<std::string> kValidatorTokenizerFiles = {"tokenizer.json", "tokenizer_config.json"};

// The smallest folder the checks accept as a compiled model: one regular, non-empty model.onnx.
// Four arbitrary bytes are enough, so the tests depend on presence and size and not on a readable
// model.
void validatorWriteModelFolder(const fs::path& folder) {
  fs::create_directories(folder);
  writeFileContents((folder / "model.onnx").string(), "onnx");
}

// The defaults give a package that counts as complete. An empty `manifest` writes a file of zero
// bytes, and `withModel` false leaves the inner data folder in place but without its model, so a
// row can break one part at a time.
void validatorWritePackage(const fs::path& package, std::string_view manifest = "{}", bool withModel = true) {
  fs::create_directories(package / "Data/com.apple.CoreML");
  writeFileContents((package / "Manifest.json").string(), manifest);
  if (withModel) writeFileContents((package / "Data/com.apple.CoreML/model.mlmodel").string(), "onnx");
}

// Lays out three sibling folders under `root` and returns their URLs in the order whisper,
// tokenizer, speakers. The speaker subfolders, down to version and variant, have to equal the
// paths the validator builds itself; otherwise the complete set would already report missing
// models and the rows below would prove nothing.
LomarindTessivaneModelPaths validatorWriteCompleteSet(const fs::path& root) {
  for (const std::string& model : kValidatorModels) validatorWriteModelFolder(root / "whisper" / (model + ".mlmodelc"));
  fs::create_directories(root / "tokenizer");
  for (const std::string& file : kValidatorTokenizerFiles) writeFileContents((root / "tokenizer" / file).string(), "{}");
  validatorWriteModelFolder(root / "speakers/speaker_segmenter/kestrane-v3/W8A16/SpeakerSegmenter.mlmodelc");
  validatorWriteModelFolder(root / "speakers/speaker_embedder/kestrane-v3/W8A16/SpeakerEmbedderPreprocessor.mlmodelc");
  validatorWriteModelFolder(root / "speakers/speaker_embedder/kestrane-v3/W8A16/SpeakerEmbedder.mlmodelc");
  validatorWriteModelFolder(root / "speakers/speaker_clusterer/kestrane-v4/W32A32/PldaProjector.mlmodelc");
  return {FileURL::directory((root / "whisper").string()), FileURL::directory((root / "tokenizer").string()),
          FileURL::directory((root / "speakers").string())};
}

// Answers as the real file system does, except for one path.
class ValidatorFaultyFileManager : public LomarindTessivaneFileManager {
public:
  // Both paths are compared as whole strings, so a row must spell them just as the validator asks
  // for them; the rows write them without a trailing slash. Left empty they match no path of the
  // set, and the base class answers.
  std::string unlistable;
  std::string unsized;
  bool holdsEntry(const FileURL& directory) const override {
    return directory.fileSystemPath() != unlistable && LomarindTessivaneFileManager::holdsEntry(directory);
  }
  // Reports the size as unreadable although the file on disk is whole, a state the rows can't
  // produce by editing the folder.
  std::optional<std::int64_t> regularFileSize(const std::string& path) const override {
    if (path == unsized) return std::nullopt;
    return LomarindTessivaneFileManager::regularFileSize(path);
  }
};

struct ValidatorMissing {
  ValidatorResources models, tokenizers, speakers;
};

// Runs the three checks together, so a row that breaks one group also shows that the other two
// still report nothing.
ValidatorMissing validatorMissingIn(const LomarindTessivaneResourceValidator& validator, const LomarindTessivaneModelPaths& paths) {
  return {validator.missingModelResources(kValidatorModels, paths.whisperModelDirectory),
          validator.missingTokenizerResources(kValidatorTokenizerFiles, paths.tokenizerDirectory),
          validator.missingSpeakerResources(paths)};
}

TEST(ResourceValidatorTest, ACompleteSetMissesNothingAndTheListsNameEveryResource) {
  const PrivateScratchDirectory scratch = PrivateScratchDirectory::create("lomarind-validator");
  const LomarindTessivaneModelPaths paths = validatorWriteCompleteSet(scratch.path());
  const LomarindTessivaneResourceValidator validator;
  const ValidatorMissing missing = validatorMissingIn(validator, paths);
  EXPECT_TRUE(missing.models.empty());
  EXPECT_TRUE(missing.tokenizers.empty());
  EXPECT_TRUE(missing.speakers.empty());
  // A file URL is the scheme followed by the absolute path. In the expectations below a model
  // folder's URL ends with a slash, while that of a tokenizer file doesn't.
  const std::string root = "file://" + scratch.path();
  EXPECT_EQ(validator.modelResources({"TextDecoder"}, paths.whisperModelDirectory),
            (ValidatorResources{{"TextDecoder.mlmodelc", root + "/whisper/TextDecoder.mlmodelc/"}}));
  EXPECT_EQ(validator.tokenizerResources({"tokenizer.json"}, paths.tokenizerDirectory),
            (ValidatorResources{{"tokenizer.json", root + "/tokenizer/tokenizer.json"}}));
  // The list has a fixed order, with the embedder at index 2 and the projector at index 3; callers
  // of the list see that order, so a reordering fails here.
  const ValidatorResources speakers = validator.speakerResources(paths);
  ASSERT_EQ(speakers.size(), 4u);
  EXPECT_EQ(speakers[2], (FullAudioTranscriptionEngineError::Resource{
                             "SpeakerEmbedder.mlmodelc",
                             root + "/speakers/speaker_embedder/kestrane-v3/W8A16/SpeakerEmbedder.mlmodelc/"}));
  EXPECT_EQ(speakers[3].name, "PldaProjector.mlmodelc");
}

// A table of single changes, each applied to a fresh complete set. Whatever form the model has on
// disk, a missing one is expected under its ".mlmodelc" name, even where only a package is
// present.
TEST(ResourceValidatorTest, EachBrokenFileIsMissingUnderItsCompiledName) {
  struct ValidatorRow {
    const char* name;
    // Runs after the complete set is written and before the checks. It may change the disk under
    // `root`, the answers of `files`, or both.
    std::function<void(const fs::path& root, ValidatorFaultyFileManager& files)> breakSet;
    ValidatorMissing expected;
  };
  // Relative paths, because each row gets its own scratch root and joins them to it.
  const fs::path encoder = "whisper/AudioEncoder.mlmodelc";
  const fs::path package = "whisper/AudioEncoder.mlpackage";
  // The compiled folder has to go first: left in place, it would satisfy the check by itself and
  // the state of the package would not matter.
  const auto replaceByPackage = [encoder, package](const fs::path& root, std::string_view manifest, bool withModel) {
    fs::remove_all(root / encoder);
    validatorWritePackage(root / package, manifest, withModel);
  };
  const ValidatorRow rows[] = {
      {"an empty compiled folder", [&](const fs::path& root, auto&) {
         // The folder itself stays, so this row shows that an existing directory is not enough.
         fs::remove(root / encoder / "model.onnx");
       }, {{{"AudioEncoder.mlmodelc", ""}}, {}, {}}},
      {"a folder of another platform's compiled files", [&](const fs::path& root, auto&) {
         // With coremldata.bin inside, the folder is not empty; the row fails a check that only
         // looks for some entry instead of model.onnx.
         fs::remove(root / encoder / "model.onnx");
         writeFileContents((root / encoder / "coremldata.bin").string(), "bin");
       }, {{{"AudioEncoder.mlmodelc", ""}}, {}, {}}},
      {"an empty model.onnx", [&](const fs::path& root, auto&) {
         // Overwrites the file with zero bytes: it is still present and regular, and its size
         // alone makes it count as missing.
         writeFileContents((root / encoder / "model.onnx").string(), "");
       }, {{{"AudioEncoder.mlmodelc", ""}}, {}, {}}},
      {"a linked model.onnx", [&](const fs::path& root, auto&) {
         // The content moves out of the folder and stays whole, so following the link would find a
         // good model. The expected miss therefore comes from the link itself.
         fs::rename(root / encoder / "model.onnx", root / "elsewhere.onnx");
         fs::create_symlink(root / "elsewhere.onnx", root / encoder / "model.onnx");
       }, {{{"AudioEncoder.mlmodelc", ""}}, {}, {}}},
      {"a regular file in place of the folder", [&](const fs::path& root, auto&) {
         // The folder is removed first because a file can't be written over a directory. The new
         // file is not empty, which leaves its type as the only reason for the miss.
         fs::remove_all(root / encoder);
         writeFileContents((root / encoder).string(), "onnx");
       }, {{{"AudioEncoder.mlmodelc", ""}}, {}, {}}},
      {"a link to a complete folder", [&](const fs::path& root, auto&) {
         // The same idea one level up: the target is a complete model folder, and only the link at
         // the expected place is refused.
         fs::rename(root / encoder, root / "real.mlmodelc");
         fs::create_directory_symlink(root / "real.mlmodelc", root / encoder);
       }, {{{"AudioEncoder.mlmodelc", ""}}, {}, {}}},
      {"a dangling link beside a complete package", [&](const fs::path& root, auto&) {
         // The package alone would pass, as the "a complete package" row shows. The link leads
         // nowhere, yet its entry at the compiled path still decides the result, so a check that
         // follows links and sees nothing there would wrongly turn to the package.
         replaceByPackage(root, "{}", true);
         fs::create_directory_symlink(root / "nowhere", root / encoder);
       }, {{{"AudioEncoder.mlmodelc", ""}}, {}, {}}},
      {"a package with an empty manifest", [&](const fs::path& root, auto&) {
         replaceByPackage(root, "", true);
       }, {{{"AudioEncoder.mlmodelc", ""}}, {}, {}}},
      {"a package without its model", [&](const fs::path& root, auto&) {
         replaceByPackage(root, "{}", false);
       }, {{{"AudioEncoder.mlmodelc", ""}}, {}, {}}},
      {"a complete package", [&](const fs::path& root, auto&) {
         // The only row that expects nothing missing. It shows that the package rows above fail
         // because of the part they break and not because a package is refused as such.
         replaceByPackage(root, "{}", true);
       }, {{}, {}, {}}},
      {"an empty tokenizer file", [](const fs::path& root, auto&) {
         // An empty JSON file counts as missing, as an empty model.onnx does; tokenizer.json stays
         // whole and must not be reported.
         writeFileContents((root / "tokenizer/tokenizer_config.json").string(), "");
       }, {{}, {{"tokenizer_config.json", ""}}, {}}},
      {"a linked tokenizer file", [](const fs::path& root, auto&) {
         fs::rename(root / "tokenizer/tokenizer_config.json", root / "config.json");
         fs::create_symlink(root / "config.json", root / "tokenizer/tokenizer_config.json");
       }, {{}, {{"tokenizer_config.json", ""}}, {}}},
      {"a folder that cannot be listed", [](const fs::path& root, ValidatorFaultyFileManager& files) {
         // The folder on disk is complete; only the replaced query denies that it holds anything.
         // The other three speaker models must still pass.
         files.unlistable = (root / "speakers/speaker_clusterer/kestrane-v4/W32A32/PldaProjector.mlmodelc").string();
       }, {{}, {}, {{"PldaProjector.mlmodelc", ""}}}},
      {"a size that cannot be read", [](const fs::path& root, ValidatorFaultyFileManager& files) {
         files.unsized = (root / "tokenizer/tokenizer.json").string();
       }, {{}, {{"tokenizer.json", ""}}, {}}},
  };
  for (const ValidatorRow& row : rows) {
    SCOPED_TRACE(row.name);
    // A new folder for each row, so the damage done by one row can't reach the next.
    const PrivateScratchDirectory scratch = PrivateScratchDirectory::create("lomarind-validator");
    const LomarindTessivaneModelPaths paths = validatorWriteCompleteSet(scratch.path());
    // Kept as the concrete type so that breakSet can set its fields; the validator then shares the
    // same object.
    auto files = std::make_shared<ValidatorFaultyFileManager>();
    row.breakSet(scratch.path(), *files);
    const LomarindTessivaneResourceValidator validator(files);
    const ValidatorMissing missing = validatorMissingIn(validator, paths);
    // Each expected resource is reported with the URL its list gives it.
    const auto withURLs = [](ValidatorResources expected, const ValidatorResources& all) {
      // The rows leave the URL empty because the scratch root is known only at run time. Each
      // expected name is looked up in the validator's full list and takes the URL found there; a
      // name that is not listed keeps the empty URL and so fails the comparison.
      for (auto& resource : expected) {
        for (const auto& listed : all) {
          if (listed.name == resource.name) resource.url = listed.url;
        }
      }
      return expected;
    };
    // The vectors are compared whole, so an extra resource, a wrong URL or a different order fails
    // as well as a missing one.
    EXPECT_EQ(missing.models, withURLs(row.expected.models, validator.modelResources(kValidatorModels, paths.whisperModelDirectory)));
    EXPECT_EQ(missing.tokenizers,
              withURLs(row.expected.tokenizers, validator.tokenizerResources(kValidatorTokenizerFiles, paths.tokenizerDirectory)));
    EXPECT_EQ(missing.speakers, withURLs(row.expected.speakers, validator.speakerResources(paths)));
  }
}

}  // namespace
}  // namespace korvello
