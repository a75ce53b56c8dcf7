// The Pocket cache layout, the pack download's skip rule for every
// placement and precision, and the completeness test of a cached pack.
#include "libs/sondrel/tts/pocket/pocket_tts_resource_layout.h"

#include <gtest/gtest.h>

#include "core/file_io.h"
#include "core/scratch_files.h"
#include "libs/sondrel/hub/model_names.h"

namespace sondrel {
namespace {

// Literal paths pin the layout, because packs already on a user's disk are found again only while
// it stays the same.
TEST(PocketTtsResourceLayoutTest, FoldersMirrorTheRepository) {
  EXPECT_EQ(pocketTtsLanguageFolder("/h/.cache/sondrel", PocketTtsLanguage::english),
            std::filesystem::path("/h/.cache/sondrel/Models/pocket-tts/v2.1/english"));
  EXPECT_EQ(pocketTtsRepositoryFolder("/b"), std::filesystem::path("/b/Models/pocket-tts"));
}

// Tries every bundle under each pairing of precision and placement. The expected answer comes from
// the required set itself, so the test keeps holding when that set changes.
TEST(PocketTtsResourceLayoutTest, TheSkipRuleKeepsOnlyTheRequiredBundlesAndConstants) {
  const std::vector<std::string> bundles = {"cond_step.mlmodelc",  "cond_prefill.mlmodelc", "cond_prefill_ane.mlmodelc",
                                            "flowlm_step.mlmodelc", "flowlm_stepv2.mlmodelc", "flowlm_step_ane.mlmodelc",
                                            "flow_decoder.mlmodelc", "flow_decoder_fused.mlmodelc",
                                            "pocket_state.mlmodelc", "mimi_decoder.mlmodelc"};
  for (PocketTtsPrecision precision : {PocketTtsPrecision::fp16, PocketTtsPrecision::int8}) {
    for (PocketTtsModelPlacement placement :
         {PocketTtsModelPlacement::gpu, PocketTtsModelPlacement::ane, PocketTtsModelPlacement::aneState}) {
      const auto required = ModelNames::PocketTTS::requiredModels(precision, placement);
      // Names the pairing in a failure message, which the path alone would not reveal.
      SCOPED_TRACE(std::string(caseName(precision)) + " " + std::string(rawValue(placement)));
      for (const std::string& bundle : bundles) {
        // Files at the top of the bundle and in a subfolder must get the same answer, since the
        // rule goes by the bundle's name and not by the file's.
        for (const char* inside : {"/model.onnx", "/coremldata.bin", "/weights/weight.bin"}) {
          EXPECT_EQ(pocketTtsShouldSkipRemoteFile("v2.1/english/" + bundle + inside, required),
                    !required.contains(bundle))
              << bundle << inside;
        }
        // The folder itself, as a listing may give it.
        EXPECT_EQ(pocketTtsShouldSkipRemoteFile("v2.1/english/" + bundle, required), !required.contains(bundle));
      }
      // "constants_bin" begins with the skipped name "constants", so these paths would be lost if
      // the rule compared prefixes instead of whole components.
      for (const char* kept : {"v2.1/english/constants_bin/alba.safetensors", "v2.1/english/constants_bin",
                               "v2.1/english/constants_bin/tokenizer.model"}) {
        EXPECT_FALSE(pocketTtsShouldSkipRemoteFile(kept, required)) << kept;
      }
      // Folders are tried both bare and with content below them. The ".DS_Store" inside
      // "constants_bin" shows that the file name rule also applies in a folder that is otherwise
      // kept.
      for (const char* skipped :
           {"v2.1/english/constants/bos_emb.bin", "v2.1/english/constants", "v2.1/english/verify.wav",
            "v2.1/english/.DS_Store", "v2.1/english/constants_bin/.DS_Store", "v2.1/english/flowlm_step.mlpackage",
            "v2.1/english/flowlm_step.mlpackage/Data/model.mlmodel"}) {
        EXPECT_TRUE(pocketTtsShouldSkipRemoteFile(skipped, required)) << skipped;
      }
    }
  }
}

// Starts from a complete pack and damages one thing at a time, checking that just the damaged name
// is reported.
TEST(PocketTtsResourceLayoutTest, HalfWrittenPacksCountAsIncomplete) {
  const auto scratch = korvello::PrivateScratchDirectory::create("pocket-layout");
  const std::filesystem::path language = std::filesystem::path(scratch.path()) / "english";
  const std::set<std::string> required = {"cond_step.mlmodelc", "constants_bin"};
  // Creates the parent folders as well, so the first file put into a folder also makes that
  // folder.
  const auto put = [&](const std::string& relative) {
    std::filesystem::create_directories((language / relative).parent_path());
    korvello::writeFileContents((language / relative).string(), "x");
  };
  put("cond_step.mlmodelc/model.onnx");
  put("cond_step.mlmodelc/coremldata.bin");
  for (const char* file : {"bos_emb.bin", "text_embed_table.bin", "tokenizer.model"}) {
    put(std::string("constants_bin/") + file);
  }
  // The baseline: without it, the later checks could pass on a pack that had been incomplete from
  // the start.
  EXPECT_TRUE(pocketTtsPackIncompleteNames(language, required).empty());

  // All needed constants are still present here, so the unfinished file alone must be what makes
  // the folder incomplete.
  put("constants_bin/alba.safetensors.partial");
  EXPECT_EQ(pocketTtsPackIncompleteNames(language, required), std::vector<std::string>{"constants_bin"});
  std::filesystem::remove(language / "constants_bin/alba.safetensors.partial");
  // The unfinished file is gone by now, which leaves the missing tokenizer as the only cause.
  std::filesystem::remove(language / "constants_bin/tokenizer.model");
  EXPECT_EQ(pocketTtsPackIncompleteNames(language, required), std::vector<std::string>{"constants_bin"});
  // Restored so that the constants drop out of the results that follow.
  put("constants_bin/tokenizer.model");

  // The finished model file lies next to the partial one, and the bundle must still be reported.
  put("cond_step.mlmodelc/model.onnx.partial");
  EXPECT_EQ(pocketTtsPackIncompleteNames(language, required), std::vector<std::string>{"cond_step.mlmodelc"});
  std::filesystem::remove(language / "cond_step.mlmodelc/model.onnx.partial");
  // With both files removed the bundle folder remains but is empty, so the mere existence of a
  // folder does not count as complete.
  std::filesystem::remove(language / "cond_step.mlmodelc/coremldata.bin");
  std::filesystem::remove(language / "cond_step.mlmodelc/model.onnx");
  EXPECT_EQ(pocketTtsPackIncompleteNames(language, required), std::vector<std::string>{"cond_step.mlmodelc"});
}

}  // namespace
}  // namespace sondrel
