/*
 * Prepares model folders for tests: a whole set is copied first, then single models are swapped
 * inside it. The swap needs the model's folder to exist already.
 */
#include "libs/tessivane/testing/kestrane_model_sets.h"

namespace tessivane::testing {

namespace fs = std::filesystem;

fs::path kestraneModelFolder(const fs::path& set, const std::string& name) {
  if (name == "SpeakerSegmenter") return set / "speaker_segmenter" / "kestrane-v3" / "W8A16";
  if (name == "PldaProjector") return set / "speaker_clusterer" / "kestrane-v4" / "W32A32";
  // Any name not matched above ends up here, both embedder models among them.
  return set / "speaker_embedder" / "kestrane-v3" / "W8A16";
}

void copyKestraneModelSet(const fs::path& modelsRoot, const fs::path& destination) {
  // Deletes everything at `destination`, so no variant from an earlier run survives.
  fs::remove_all(destination);
  fs::create_directories(destination);
  fs::copy(modelsRoot / "kestrane", destination, fs::copy_options::recursive);
}

void replaceKestraneModel(const fs::path& modelsRoot, const fs::path& set, const std::string& variant,
                          const std::string& name) {
  const fs::path folder = kestraneModelFolder(set, name);
  // Both forms go, since the variant may have the other one.
  fs::remove_all(folder / (name + ".mlmodelc"));
  fs::remove_all(folder / (name + ".mlpackage"));
  const fs::path source = modelsRoot / "variants" / variant;
  fs::copy(source, folder / (name + source.extension().string()), fs::copy_options::recursive);
}

}  // namespace tessivane::testing
