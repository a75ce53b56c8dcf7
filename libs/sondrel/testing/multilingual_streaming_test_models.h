// Test support: model folders of the multilingual streaming recognizer,
// composed from the build-time pool of stand-in models
// (streaming/multilingual/tools/make_multilingual_streaming_models.py) and
// the committed vocabulary (25 pieces, "<blank>" at 24).
//
//   composeMultilingualFolder(dir, {{"encoder"}, {"decoder"}, {"joint", "joint", true}});
//
// Any thread; each folder belongs to one test.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace sondrel::testing {

struct MultilingualFolderModel {
  std::string name;               // "encoder", "decoder_joint", ... in the folder
  std::string poolEntry = {};     // the pool's entry; the name when empty
  bool package = false;           // ".mlpackage" (no compiled marker) instead of ".mlmodelc"
};

std::filesystem::path multilingualStreamingPool();

// Writes the folder (created when missing) with the pool's "metadata.json",
// or `metadata` as its text, "tokenizer.json" and the models.
void composeMultilingualFolder(const std::filesystem::path& folder, const std::vector<MultilingualFolderModel>& models,
                               const std::optional<std::string>& metadata = std::nullopt);

}  // namespace sondrel::testing
