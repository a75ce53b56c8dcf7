/*
 * Builds a model folder on disk by copying: metadata and tokenizer first, then one bundle
 * directory per requested model, each holding a model.onnx from the pool. Filesystem errors
 * surface as exceptions, so a partly filled folder can remain after a failure.
 */
#include "libs/sondrel/testing/multilingual_streaming_test_models.h"

#include "core/file_io.h"

namespace sondrel::testing {

std::filesystem::path multilingualStreamingPool() { return KORVELLO_MULTILINGUAL_STREAMING_MODELS; }

void composeMultilingualFolder(const std::filesystem::path& folder, const std::vector<MultilingualFolderModel>& models,
                               const std::optional<std::string>& metadata) {
  std::filesystem::create_directories(folder);
  const auto pool = multilingualStreamingPool();
  if (metadata) {
    korvello::writeFileContents((folder / "metadata.json").string(), *metadata);
  } else {
    std::filesystem::copy_file(pool / "metadata.json", folder / "metadata.json",
                               std::filesystem::copy_options::overwrite_existing);
  }
  std::filesystem::copy_file(KORVELLO_MULTILINGUAL_STREAMING_TOKENIZER, folder / "tokenizer.json",
                             std::filesystem::copy_options::overwrite_existing);
  for (const auto& model : models) {
    // The source is a .mlmodelc entry either way: {"joint", "joint", true} copies from
    // joint.mlmodelc to joint.mlpackage.
    const auto source = pool / ((model.poolEntry.empty() ? model.name : model.poolEntry) + ".mlmodelc");
    const auto target = folder / (model.name + (model.package ? ".mlpackage" : ".mlmodelc"));
    // copy_file without overwrite_existing fails on an existing target, so the old bundle goes
    // first; that also drops a marker left from an earlier composition.
    std::filesystem::remove_all(target);
    std::filesystem::create_directories(target);
    std::filesystem::copy_file(source / "model.onnx", target / "model.onnx");
    if (!model.package && std::filesystem::exists(source / "coremldata.bin")) {
      std::filesystem::copy_file(source / "coremldata.bin", target / "coremldata.bin");
    }
  }
}

}  // namespace sondrel::testing
