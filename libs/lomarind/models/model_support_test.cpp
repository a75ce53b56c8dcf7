/*
 * Checks how a device name is matched to a set of models, how known and disabled models are
 * derived, how a document merges with the built-in configuration, and how the JSON form and the
 * variant helpers behave. Many expectations are indices and counts taken from the built-in
 * configuration, so a change to its entries or their order means updating several tests together.
 * Log output is checked through CapturedLog objects that live only within a test or a loop pass.
 */
#include "libs/lomarind/models/model_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/json.h"
#include "libs/lomarind/models/constants.h"
#include "libs/lomarind/models/model_support_json.h"
#include "libs/lomarind/models/model_variant.h"
#include "libs/lomarind/testing/captured_log.h"

namespace lomarind {
namespace {

using Level = brintholm::Logging::LogLevel;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

const ModelSupportConfig& builtIn() { return Constants::fallbackModelSupportConfig(); }

TEST(ModelSupportTest, LookupTakesTheLongestPrefixAndLogsTheMatch) {
  const auto& entries = builtIn().deviceSupports;
  const struct {
    const char* hwModel;
    // Counts from one, so 4 means deviceSupports[3].
    size_t entry;  // 0 for none
    // Null limits the check to the start of the message; otherwise the whole text must match.
    const char* identifiers;
  } cases[] = {
      {"Mac14,2", 4, R"(["Mac14", "Mac15", "Mac16", "iPad14,3", "iPad14,4", "iPad14,5", "iPad14,6", "iPad14,8", )"
                     R"("iPad14,9", "iPad14,10", "iPad14,11", "iPad15", "iPad16"])"},
      {"MacBookPro18,3", 3, nullptr},
      {"iPad13,10", 3, nullptr},  // "iPad13,1" of entry 5 is shorter
      {"iPad15,7", 2, nullptr},   // "iPad15" of entry 4 is shorter
      {"iPad14,1", 6, nullptr},
      {"iPad14,10", 4, nullptr},  // not entry 6's "iPad14,1"
      {"Mac99,1", 0, nullptr},
      {"", 0, nullptr},
  };
  for (const auto& c : cases) {
    // A new capture for each case keeps the message count at one per lookup.
    testing::CapturedLog log;
    const ModelSupport models = builtIn().modelSupport(c.hwModel);
    // A miss, the empty name included, must return the default models and log exactly one message.
    if (c.entry == 0) {
      EXPECT_EQ(models, builtIn().defaultSupport().models) << c.hwModel;
      EXPECT_THAT(log.messages, ElementsAre(std::string("No device support found for ") + c.hwModel + ", using default"));
      continue;
    }
    EXPECT_EQ(models, entries[c.entry - 1].models) << c.hwModel;
    // Must stop the test on failure, because the next line reads messages[0].
    ASSERT_EQ(log.messages.size(), 1u) << c.hwModel;
    EXPECT_TRUE(log.messages[0].starts_with(std::string("Matched ") + c.hwModel + " to devices: [")) << log.messages[0];
    if (c.identifiers) {
      EXPECT_EQ(log.messages[0], std::string("Matched ") + c.hwModel + " to devices: " + c.identifiers);
    }
  }
}

// One capture set to info spans both lookups: the match adds nothing to it and the miss adds one
// message, so the final count of 1 belongs to the miss.
TEST(ModelSupportTest, AMatchLogsAtDebugAndAMissAtInfo) {
  testing::CapturedLog log(Level::info);
  builtIn().modelSupport("Mac14,2");
  EXPECT_TRUE(log.messages.empty());
  builtIn().modelSupport("Mac99,1");
  EXPECT_EQ(log.messages.size(), 1u);
}

TEST(ModelSupportTest, BuiltInConfigurationDerivesKnownAndDisabledModels) {
  const auto& config = builtIn();
  EXPECT_EQ(config.repoName(), "lomarind-coreml-fallback");
  EXPECT_EQ(config.repoVersion(), "0.4");
  ASSERT_EQ(config.knownModels().size(), 22u);
  // Pins the order as well as the names. It is neither alphabetical nor by size, so sorting the
  // known models would break this.
  EXPECT_THAT(std::vector(config.knownModels().begin(), config.knownModels().begin() + 5),
              ElementsAre("openai_whisper-base", "openai_whisper-base.en", "openai_whisper-tiny",
                          "openai_whisper-tiny.en", "openai_whisper-small"));
  EXPECT_EQ(config.knownModels().back(), "openai_whisper-large-v3-v20240930_turbo");
  EXPECT_EQ(Constants::knownModels(), config.knownModels());

  // One count per entry, in entry order. Of the 22 known models the first entry disables 18, which
  // leaves 4; the fourth entry disables none.
  const size_t disabledCounts[] = {18, 8, 9, 0, 16, 8};
  ASSERT_EQ(config.deviceSupports.size(), 6u);
  for (size_t i = 0; i < 6; ++i) {
    const auto& models = config.deviceSupports[i].models;
    EXPECT_EQ(models.disabled.size(), disabledCounts[i]) << "entry " << i + 1;
    for (const auto& name : models.disabled) {
      EXPECT_THAT(models.supported, ::testing::Not(::testing::Contains(name)));
    }
  }
  // The default entry names no chips or identifiers and offers the full list of known models, so
  // nothing is left to disable.
  const auto& fallback = config.defaultSupport();
  EXPECT_EQ(fallback.chips, std::nullopt);
  EXPECT_TRUE(fallback.identifiers.empty());
  EXPECT_EQ(fallback.models.defaultModel, "openai_whisper-base");
  EXPECT_EQ(fallback.models.supported, config.knownModels());
  EXPECT_TRUE(fallback.models.disabled.empty());
  EXPECT_EQ(config.deviceSupports[3].models.defaultModel, "openai_whisper-large-v3-v20240930");
}

// The name is pasted into the JSON text unescaped, so it must not contain quotes or backslashes.
// The extra "unknown" member shows that unrecognized keys are ignored. "Mac14" is chosen because
// the fourth built-in entry lists it too.
korvello::Json oneEntryDocument(const std::string& name) {
  return korvello::parseJson(R"({"name": ")" + name + R"(", "version": "1", "unknown": 3,
    "device_support": [{"identifiers": ["Mac14"], "models": {"default": "x", "supported": ["x"]}}]})");
}

// The document's single entry shares "Mac14" with built-in entry 4 and takes its place, which
// gives 1 + 5 = 6 entries. The merged entry keeps its own identifiers and default model.
TEST(ModelSupportTest, ASiblingOfTheBuiltInConfigurationMergesWithIt) {
  const ModelSupportConfig merged = modelSupportConfigFromJson(oneEntryDocument("lomarind-coreml"));
  ASSERT_EQ(merged.deviceSupports.size(), 6u);
  const auto& first = merged.deviceSupports[0];
  EXPECT_EQ(first.identifiers, std::vector<std::string>{"Mac14"});
  EXPECT_EQ(first.chips, std::nullopt);
  EXPECT_EQ(first.models.defaultModel, "x");
  // The document's own model comes first, followed by those of the built-in entry it merged with.
  std::vector<std::string> supported{"x"};
  for (const auto& name : builtIn().deviceSupports[3].models.supported) supported.push_back(name);
  EXPECT_EQ(first.models.supported, supported);
  EXPECT_TRUE(first.models.disabled.empty());
  // The merged entry goes to the front, so built-in entries 0 to 2 move up by one. Entry 3 has
  // gone into the merge, so entries 4 and 5 keep their indices.
  for (size_t i : {0, 1, 2}) EXPECT_EQ(merged.deviceSupports[i + 1].identifiers, builtIn().deviceSupports[i].identifiers);
  for (size_t i : {4, 5}) EXPECT_EQ(merged.deviceSupports[i].identifiers, builtIn().deviceSupports[i].identifiers);
  // The 22 built-in models plus "x", which leads because its entry does.
  ASSERT_EQ(merged.knownModels().size(), 23u);
  EXPECT_EQ(merged.knownModels().front(), "x");
  // Every built-in entry now also has "x" disabled.
  EXPECT_EQ(merged.deviceSupports[1].models.disabled.size(), 19u);

  // The same content under another name stays as it is, although reading asks for the merge here
  // too: the name decides.
  const ModelSupportConfig alone = modelSupportConfigFromJson(oneEntryDocument("other-repo"));
  ASSERT_EQ(alone.deviceSupports.size(), 1u);
  EXPECT_THAT(alone.knownModels(), ElementsAre("x"));
  // Merging is only asked for, never forced, by the memberwise initializer.
  const ModelSupportConfig unmerged("lomarind-coreml", "1", alone.deviceSupports, /*includeFallback=*/false);
  EXPECT_EQ(unmerged.deviceSupports.size(), 1u);
}

// Even without entries a lookup returns a default model, with empty supported and disabled lists.
// A returned default is therefore not always among the known models.
TEST(ModelSupportTest, AnEmptyConfigurationKnowsNoModels) {
  const auto config = modelSupportConfigFromJson(korvello::parseJson(R"({"name":"empty","version":"v","device_support":[]})"));
  EXPECT_TRUE(config.knownModels().empty());
  testing::CapturedLog log;
  EXPECT_EQ(config.modelSupport("Mac14,2"), (ModelSupport{"openai_whisper-base", {}, {}}));
}

TEST(ModelSupportTest, JsonRoundTripsWithAndWithoutChips) {
  // The name is not one that merges, so the flag adds no built-in entries and the exact text below
  // can be expected.
  const ModelSupportConfig config("my-models", "2.1",
                                  {DeviceSupport{"M9", {"Mac20"}, ModelSupport{"a", {"a", "b"}, {}}},
                                   DeviceSupport{std::nullopt, {"Mac21", "Mac22"}, ModelSupport{"b", {"b"}, {}}}},
                                  /*includeFallback=*/true);
  const std::string text = korvello::dumpCompact(toJson(config));
  // Comparing text also fixes the order of the members and the absence of a "chips" key in the
  // second entry.
  EXPECT_EQ(text,
            R"({"name":"my-models","version":"2.1","device_support":[)"
            R"({"chips":"M9","identifiers":["Mac20"],"models":{"default":"a","supported":["a","b"]}},)"
            R"({"identifiers":["Mac21","Mac22"],"models":{"default":"b","supported":["b"]}}]})");
  EXPECT_EQ(modelSupportConfigFromJson(korvello::parseJson(text)), config);

  // The built-in entries each merge with themselves: the same six come back.
  const auto again = modelSupportConfigFromJson(korvello::parseJson(korvello::dumpCompact(toJson(builtIn()))));
  // Both entry order and derived lists must survive, though the JSON carries neither the known nor
  // the disabled models.
  EXPECT_EQ(again.deviceSupports, builtIn().deviceSupports);
  EXPECT_EQ(again.knownModels(), builtIn().knownModels());
}

// Each document has a single fault, so a case fails if the check for that one key is lost.
TEST(ModelSupportTest, ReadingRefusesMissingOrMistypedKeys) {
  const char* documents[] = {
      R"({"version":"v","device_support":[]})",
      R"({"name":"n","device_support":[]})",
      R"({"name":"n","version":"v"})",
      R"({"name":"n","version":"v","device_support":{}})",
      R"({"name":"n","version":"v","device_support":[{"models":{"default":"a","supported":[]}}]})",
      R"({"name":"n","version":"v","device_support":[{"identifiers":[]}]})",
      R"({"name":"n","version":"v","device_support":[{"identifiers":[],"models":{"supported":[]}}]})",
      R"({"name":"n","version":"v","device_support":[{"identifiers":[],"models":{"default":"a"}}]})",
      R"({"name":"n","version":"v","device_support":[{"identifiers":[1],"models":{"default":"a","supported":[]}}]})",
      R"({"name":5,"version":"v","device_support":[]})",
  };
  for (const char* document : documents) {
    // Parsing happens inside the expectation as well, so new documents must be well-formed JSON
    // for the throw to say something about their keys.
    EXPECT_THROW(modelSupportConfigFromJson(korvello::parseJson(document)), korvello::JsonError) << document;
  }
}

TEST(ModelVariantTest, DescriptionsAndLanguages) {
  std::vector<std::string> descriptions;
  std::vector<bool> multilingual;
  for (auto variant : allModelVariants()) {
    descriptions.emplace_back(description(variant));
    multilingual.push_back(isMultilingual(variant));
  }
  EXPECT_THAT(descriptions, ElementsAre("tiny", "tiny.en", "base", "base.en", "small", "small.en", "medium",
                                        "medium.en", "large", "large-v2", "large-v3"));
  // False falls on the four ".en" names; the three large models have no such twin.
  EXPECT_THAT(multilingual, ElementsAreArray({true, false, true, false, true, false, true, false, true, true, true}));
}

TEST(ModelVariantTest, ComputeOptionsTakeTheNewestSystemsEncoderUnits) {
  using Units = korvello::MLComputeUnits;
  const ModelComputeOptions defaults;
  EXPECT_EQ(defaults.melCompute, Units::cpuAndGPU);
  EXPECT_EQ(defaults.audioEncoderCompute, Units::cpuAndNeuralAccelerator);
  EXPECT_EQ(defaults.textDecoderCompute, Units::cpuAndNeuralAccelerator);
  // The encoder value differs from the default, so the check can tell a kept choice from a
  // replaced one.
  const ModelComputeOptions chosen(Units::cpuOnly, Units::all, Units::cpuOnly);
  EXPECT_EQ(chosen.audioEncoderCompute, Units::all);
}

}  // namespace
}  // namespace lomarind
