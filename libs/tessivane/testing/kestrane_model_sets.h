// Test support: model sets for the kestrane-style diarizer, copied from the
// stand-ins the build makes (a "kestrane" set and its "variants", see
// tools/make_tessivane_models.py) into a test's own folder, where a test may
// put a variant in place of one model.
#pragma once

#include <filesystem>
#include <string>

namespace tessivane::testing {

// Copies <modelsRoot>/kestrane to `destination` (replacing what is there).
void copyKestraneModelSet(const std::filesystem::path& modelsRoot, const std::filesystem::path& destination);
// Replaces the set's model `name` ("SpeakerSegmenter", "SpeakerEmbedderPreprocessor", "SpeakerEmbedder",
// "PldaProjector") by <modelsRoot>/variants/<variant>, keeping the variant's
// form (".mlmodelc" or ".mlpackage").
void replaceKestraneModel(const std::filesystem::path& modelsRoot, const std::filesystem::path& set,
                          const std::string& variant, const std::string& name);
// The folder of model `name` inside a set.
std::filesystem::path kestraneModelFolder(const std::filesystem::path& set, const std::string& name);

}  // namespace tessivane::testing
