/*
 * Loads one version's models and vocabulary from its folder into an AsrModels, with the file names
 * taken from AsrModelFiles. The first load that throws ends the call, and what was loaded before
 * it is discarded.
 */
#include "libs/sondrel/testing/parakeet_stand_in_set.h"

#include <memory>

namespace sondrel::testing {

AsrModels loadParakeetStandInSet(const std::filesystem::path& modelsRoot, AsrModelVersion version) {
  const std::filesystem::path folder = modelsRoot / folderName(repo(version));
  AsrModels models;
  models.version = version;
  models.preprocessor = korvello::MLModel::load(folder / AsrModelFiles::preprocessor(version));
  // A version without an int8 encoder name leaves models.encoder as it was constructed.
  if (auto encoder = AsrModelFiles::encoder(version, ParakeetEncoderPrecision::int8)) {
    models.encoder = korvello::MLModel::load(folder / *encoder);
  }
  models.decoder = korvello::MLModel::load(folder / AsrModelFiles::decoder(version));
  models.joint = korvello::MLModel::load(folder / AsrModelFiles::joint(version));
  models.vocabulary = std::make_shared<const TokenVocabulary>(AsrModels::loadVocabulary(folder, version));
  return models;
}

}  // namespace sondrel::testing
