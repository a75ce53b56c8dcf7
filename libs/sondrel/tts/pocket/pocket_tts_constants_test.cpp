// The Pocket vocabulary (languages, placements, errors, constants) and the
// loader of a language folder's constants and snapshot voices, on files the
// tests write: float files of chosen sizes, a hand-encoded tokenizer and
// crafted safetensors headers.
#include "libs/sondrel/tts/pocket/pocket_tts_constants_loader.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/file_error.h"
#include "core/file_io.h"
#include "core/log.h"
#include "core/scratch_files.h"
#include "core/testing/capturing_log_sink.h"
#include "core/testing/starting_values.h"
#include "libs/sondrel/hub/pocket_tts_precision.h"
#include "libs/sondrel/tts/pocket/pocket_tts_constants.h"

namespace sondrel {
namespace {

using PocketLoadError = PocketTtsConstantsLoader::LoadError;
namespace fs = std::filesystem;

// A tokenizer model with the single piece "▁a" (score -1).
std::string pocketTokenizerBytes() {
  // The literal is split in two because a hex escape takes every hex digit that follows it, so
  // "\x81a" would be read as one overlong escape. The text is 4 bytes: three for "▁" and one for
  // "a".
  const std::string text = "\xE2\x96\x81" "a";
  // Protobuf wire format by hand: 0x0A opens field 1 as length-delimited, 0x15 opens field 2 as a
  // 32-bit value. A length fits in one byte only up to 127, so a longer text would need a real
  // varint here.
  std::string piece = "\x0A" + std::string(1, static_cast<char>(text.size())) + text + "\x15";
  const float score = -1.0f;
  char scoreBytes[4];
  // The score goes in as raw host bytes, which match the little-endian wire order only on a
  // little-endian machine.
  std::memcpy(scoreBytes, &score, 4);
  piece.append(scoreBytes, 4);
  // The piece is 1 + 1 + 4 + 1 + 4 = 11 bytes, so the whole model is 13 bytes: tag 0x0A, length
  // 11, then the piece.
  return "\x0A" + std::string(1, static_cast<char>(piece.size())) + piece;
}

// Value i is `first` + i, so a test can tell from a value which index it was read from: with the
// default, index 31 holds 31.5. The halves stay exact in a float at the sizes used here.
std::string pocketFloatBytes(std::size_t count, float first = 0.5f) {
  std::vector<float> values(count);
  for (std::size_t i = 0; i < count; ++i) values[i] = first + static_cast<float>(i);
  return std::string(reinterpret_cast<const char*>(values.data()), count * sizeof(float));
}

// Copies the host's own byte order, so the result is little-endian only where the machine is.
std::string pocketLittleEndian64(std::uint64_t value) {
  std::string bytes(8, '\0');
  std::memcpy(bytes.data(), &value, 8);
  return bytes;
}

// Safetensors layout: an 8-byte header length, the JSON header, then the data region. The offsets
// in the header count from the start of the data region, not of the file, so the header can grow
// without shifting them.
std::string pocketSafetensors(const std::string& headerJson, const std::string& data) {
  return pocketLittleEndian64(headerJson.size()) + headerJson + data;
}

// A well-formed snapshot voice: `layers` layers of S positions, layer i's
// cache filled with i + 0.25 and its offset 100 + i.
std::string pocketSnapshotVoice(int layers, int positions) {
  // One position takes 2 * 1 * 16 * 64 = 2048 floats over keys and values, so two positions make 2
  // * 2048 * 4 = 16384 bytes.
  const std::size_t cacheBytes = static_cast<std::size_t>(positions) * 2048 * 4;
  // With the metadata entry first, each tensor entry below can begin with a comma. The closing
  // brace is added only at the return.
  std::string header = "{\"__metadata__\":{\"format\":\"pt\"}";
  std::string data;
  for (int i = 0; i < layers; ++i) {
    const std::string layer = "transformer.layers." + std::to_string(i);
    // Taken before the append, so it is where this layer's cache begins. With two positions, layer
    // 0 has its cache at [0, 16384] and its offset at [16384, 16392], and layer 1 starts at 16392.
    const std::size_t cacheStart = data.size();
    std::vector<float> cache(cacheBytes / 4, static_cast<float>(i) + 0.25f);
    data.append(reinterpret_cast<const char*>(cache.data()), cacheBytes);
    const std::size_t offsetStart = data.size();
    data += pocketLittleEndian64(static_cast<std::uint64_t>(100 + i));
    header += ",\"" + layer + ".self_attn/cache\":{\"dtype\":\"F32\",\"shape\":[2,1," + std::to_string(positions) +
              ",16,64],\"data_offsets\":[" + std::to_string(cacheStart) + "," +
              std::to_string(cacheStart + cacheBytes) + "]}";
    header += ",\"" + layer + ".self_attn/offset\":{\"dtype\":\"I64\",\"shape\":[1],\"data_offsets\":[" +
              std::to_string(offsetStart) + "," + std::to_string(offsetStart + 8) + "]}";
  }
  return pocketSafetensors(header + "}", data);
}

// Gives each test its own "english" language folder with an empty constants_bin, and a sink that
// captures the log. Tests fill the folder through `put` or `putCompletePack`, then damage single
// files before they call the loader.
class PocketConstantsFolderTest : public ::testing::Test {
protected:
  PocketConstantsFolderTest()
      : scratch_(korvello::PrivateScratchDirectory::create("pocket-constants")),
        language_(fs::path(scratch_.path()) / "english"),
        previousLevel_(korvello::minimumLogLevel()) {
    // `put` writes straight into this folder, so it has to exist before a test body runs.
    fs::create_directories(language_ / "constants_bin");
    korvello::setStandardErrorLogging(false);
    // The message about a missing voice prefix is logged at debug level, so a higher minimum would
    // keep it from the sink.
    korvello::setMinimumLogLevel(korvello::LogLevel::debug);
  }
  // The logging settings are process-wide and would carry over into later tests. The body runs
  // before the members are destroyed, so the sink is still there while they are put back.
  ~PocketConstantsFolderTest() override {
    korvello::setMinimumLogLevel(previousLevel_);
    korvello::setStandardErrorLogging(true);
  }

  // Tests call this again for a name already written and count on the new bytes replacing the old
  // ones.
  void put(const std::string& name, const std::string& bytes) {
    korvello::writeFileContents((language_ / "constants_bin" / name).string(), bytes);
  }
  // Each file has a size the loader accepts: exactly 32 floats, three whole rows of 1024, and
  // exactly 1024 for the voice prefix. Tests start from this pack and change one file, so a
  // failure can come only from that file.
  void putCompletePack() {
    put("bos_emb.bin", pocketFloatBytes(32));
    put("text_embed_table.bin", pocketFloatBytes(3 * 1024));
    put("tokenizer.model", pocketTokenizerBytes());
    put("bos_before_voice.bin", pocketFloatBytes(1024));
  }
  // Returns the message of a `LoadError`, or "no error" when the pack loads. Other exceptions,
  // `FileError` among them, pass through and fail the calling test.
  std::string loadFailure() {
    try {
      PocketTtsConstantsLoader::load(language_);
    } catch (const PocketLoadError& error) {
      return error.what();
    }
    return "no error";
  }

  // Must stay ahead of `language_`: members are initialized in declaration order, and `language_`
  // is built from this directory's path.
  korvello::PrivateScratchDirectory scratch_;
  fs::path language_;
  // The level in force before the constructor lowered it, kept for the destructor.
  korvello::LogLevel previousLevel_;
  korvello::testing::CapturingLogSink log_;
};

TEST(PocketTtsVocabularyTest, LanguagesArePackFoldersWithTheirDepths) {
  EXPECT_EQ(pocketTtsLanguageFromRawValue("german_24l"), PocketTtsLanguage::german24L);
  // Matching is exact: a capital letter, a trailing space, an unknown language and the empty
  // string are each refused, not trimmed or folded.
  for (const char* refused : {"English", "french", "", "english "}) {
    EXPECT_FALSE(pocketTtsLanguageFromRawValue(refused).has_value()) << refused;
  }
  ASSERT_EQ(allPocketTtsLanguages().front(), PocketTtsLanguage::english);
  EXPECT_EQ(allPocketTtsLanguages().back(), PocketTtsLanguage::spanish24L);
  for (PocketTtsLanguage language : allPocketTtsLanguages()) {
    EXPECT_EQ(pocketTtsLanguageFromRawValue(rawValue(language)), language);
    EXPECT_EQ(repoSubdirectory(language), "v2.1/" + std::string(rawValue(language)));
    // The expected depth comes from the folder name: "german_24l" ends in "_24l" and has 24
    // layers, "english" does not and has 6. A new language that breaks this naming rule fails
    // here.
    EXPECT_EQ(transformerLayers(language), rawValue(language).ends_with("_24l") ? 24 : 6) << rawValue(language);
  }
  // Fixed pairs beside the loop, which takes its expected depth from the raw name and so depends
  // on those names being right.
  EXPECT_EQ(transformerLayers(PocketTtsLanguage::french24L), 24);
  EXPECT_EQ(transformerLayers(PocketTtsLanguage::english), 6);
}

TEST(PocketTtsVocabularyTest, PlacementsPrecisionsErrorsAndConstants) {
  EXPECT_EQ(pocketTtsModelPlacementFromRawValue("ane-state"), PocketTtsModelPlacement::aneState);
  EXPECT_EQ(pocketTtsModelPlacementFromRawValue("gpu"), PocketTtsModelPlacement::gpu);
  EXPECT_EQ(pocketTtsModelPlacementFromRawValue("ane"), PocketTtsModelPlacement::ane);
  // The raw value has a hyphen and lower case; the underscore and upper-case spellings give no
  // placement.
  EXPECT_FALSE(pocketTtsModelPlacementFromRawValue("ane_state"));
  EXPECT_FALSE(pocketTtsModelPlacementFromRawValue("ANE-STATE"));
  EXPECT_EQ(rawValue(PocketTtsModelPlacement::aneState), "ane-state");
  EXPECT_EQ(caseName(PocketTtsPrecision::fp16), "fp16");
  EXPECT_EQ(caseName(PocketTtsPrecision::int8), "int8");

  struct PocketErrorRow {
    PocketTTSError error;
    std::string description;
    int code;
  };
  // The codes follow the order of the rows, 0 to 3, and each error keeps its bare text apart from
  // the full description.
  const std::vector<PocketErrorRow> rows = {
      {PocketTTSError::downloadFailed("x"), "Download failed: x", 0},
      {PocketTTSError::corruptedModel("x"), "Model x is corrupted", 1},
      {PocketTTSError::modelNotFound("x"), "Model x not found", 2},
      {PocketTTSError::processingFailed("x"), "Processing failed: x", 3},
  };
  for (const PocketErrorRow& row : rows) {
    EXPECT_EQ(row.error.what(), row.description);
    EXPECT_EQ(row.error.code(), row.code);
    EXPECT_EQ(row.error.text(), "x");
  }
  // Compares the bit pattern, so the constant must be exactly the float nearest to 0.7; a
  // neighbouring float would fail.
  EXPECT_EQ(std::bit_cast<std::uint32_t>(PocketTtsConstants::temperature), 0x3F333333u);
  EXPECT_EQ(PocketTtsConstants::eosThreshold, -4.0f);
}

TEST_F(PocketConstantsFolderTest, ACompletePackLoadsAndLogsItsFolder) {
  putCompletePack();
  put("bos_emb.bin", pocketFloatBytes(32) + "xyz");  // 131 bytes: the tail is ignored
  const PocketTtsConstantsBundle bundle = PocketTtsConstantsLoader::load(language_);
  ASSERT_EQ(bundle.bosEmbedding.size(), 32u);
  // The last of the 32 values, 0.5 + 31. It shows that the three extra bytes moved nothing.
  EXPECT_EQ(bundle.bosEmbedding[31], 31.5f);
  EXPECT_EQ(bundle.textEmbedTable.size(), 3u * 1024);
  // Index 2048 is 2 * 1024, the first value of the row for token id 2.
  EXPECT_EQ(bundle.textEmbedTable[2048], 2048.5f);
  ASSERT_TRUE(bundle.bosBeforeVoice.has_value());
  EXPECT_EQ(bundle.bosBeforeVoice->size(), 1024u);
  EXPECT_EQ(bundle.tokenizer.pieces().size(), 1u);
  // The message names only the last component of the language folder, not its full path.
  EXPECT_TRUE(log_.contains("Loaded PocketTTS constants from english", korvello::LogLevel::info));
}

TEST_F(PocketConstantsFolderTest, FloatFilesAndTheTokenizerFailWithTheirNames) {
  struct PocketFileRow {
    std::string file;
    std::optional<std::string> bytes;  // none removes the file
    std::string failure;
  };
  // Sizes are reported in whole floats: 127 bytes hold 31 floats with 3 bytes over, and "abc"
  // holds none. The embedding table must be a non-empty multiple of 1024, so 0 and 1025 floats
  // both fail, with one row given as the expected size. The float files are named without their
  // extension, the tokenizer with it.
  const std::vector<PocketFileRow> rows = {
      {"bos_emb.bin", pocketFloatBytes(32).substr(0, 127), "invalidSize(\"bos_emb\", expected: 32, actual: 31)"},
      {"bos_emb.bin", std::nullopt, "fileNotFound(\"bos_emb\")"},
      {"text_embed_table.bin", "", "invalidSize(\"text_embed_table\", expected: 1024, actual: 0)"},
      {"text_embed_table.bin", "abc", "invalidSize(\"text_embed_table\", expected: 1024, actual: 0)"},
      {"text_embed_table.bin", pocketFloatBytes(1025),
       "invalidSize(\"text_embed_table\", expected: 1024, actual: 1025)"},
      {"text_embed_table.bin", std::nullopt, "fileNotFound(\"text_embed_table\")"},
      {"tokenizer.model", std::nullopt, "fileNotFound(\"tokenizer.model\")"},
      {"bos_before_voice.bin", pocketFloatBytes(1023),
       "invalidSize(\"bos_before_voice\", expected: 1024, actual: 1023)"},
  };
  for (const PocketFileRow& row : rows) {
    // Written afresh for each row, so a file that the previous row damaged or removed is whole
    // again and cannot cause this row's failure.
    putCompletePack();
    if (row.bytes) {
      put(row.file, *row.bytes);
    } else {
      fs::remove(language_ / "constants_bin" / row.file);
    }
    EXPECT_EQ(loadFailure(), row.failure) << row.file;
  }

  putCompletePack();
  // The second byte claims a piece of 127 bytes, but only 8 follow, so the model cannot be
  // decoded.
  put("tokenizer.model", "\x0A\x7F garbage");
  try {
    PocketTtsConstantsLoader::load(language_);
    ADD_FAILURE() << "garbage tokenizer loaded";
  } catch (const PocketLoadError& error) {
    EXPECT_EQ(error.errorCase(), PocketLoadError::Case::tokenizerLoadFailed);
    // `code()` is the number of the enum case, and `tokenizerLoadFailed` is 3.
    EXPECT_EQ(error.code(), 3);
  }

  // A present file that cannot be read is the file's own error.
  putCompletePack();
  // The file must go first, since a directory cannot be created over it. The name then exists but
  // does not open as a float file, which tells "cannot be read" apart from "not found".
  fs::remove(language_ / "constants_bin" / "bos_emb.bin");
  fs::create_directory(language_ / "constants_bin" / "bos_emb.bin");
  EXPECT_THROW(PocketTtsConstantsLoader::load(language_), korvello::FileError);
}

TEST_F(PocketConstantsFolderTest, AMissingVoicePrefixIsNoFailure) {
  putCompletePack();
  fs::remove(language_ / "constants_bin" / "bos_before_voice.bin");
  // The pack still loads with the optional left empty; only the log tells that the file was
  // missing.
  EXPECT_FALSE(PocketTtsConstantsLoader::load(language_).bosBeforeVoice.has_value());
  EXPECT_TRUE(log_.contains("PocketTTS constants_bin/bos_before_voice.bin not present; cloned-voice v1 prefill will "
                            "fail until the language pack is updated",
                            korvello::LogLevel::debug));
}

TEST_F(PocketConstantsFolderTest, VoiceNamesAreSanitizedBeforeTheFileIsLookedUp) {
  // The file is stored under the sanitized name, so asking for "alba-2" succeeds only if the
  // loader drops the hyphen before it builds the path.
  put("alba2.safetensors", pocketSnapshotVoice(1, 2));
  put("__.safetensors", pocketSnapshotVoice(1, 2));
  EXPECT_EQ(PocketTtsConstantsLoader::sanitizedVoiceName("alba-2"), "alba2");
  // Dots and slashes are dropped, so the name cannot lead out of constants_bin.
  EXPECT_EQ(PocketTtsConstantsLoader::sanitizedVoiceName("../x"), "x");
  // Letters outside ASCII count as letters, so "ë" is kept along with the digit and the
  // underscore.
  EXPECT_EQ(PocketTtsConstantsLoader::sanitizedVoiceName("Zoë_5"), "Zoë_5");
  // A combining mark stays with its letter and goes with a dropped "-".
  EXPECT_EQ(PocketTtsConstantsLoader::sanitizedVoiceName("e\xCC\x81-\xCC\x81"), "e\xCC\x81");
  EXPECT_TRUE(PocketTtsConstantsLoader::loadVoice("alba-2", language_).cacheSnapshot.has_value());
  EXPECT_TRUE(PocketTtsConstantsLoader::loadVoice("__", language_).cacheSnapshot.has_value());
  // "---" sanitizes to nothing, so the error quotes the name as it was given. "../x" leaves "x",
  // and the error names the file that was looked for.
  for (const auto& [name, failure] : std::vector<std::pair<std::string, std::string>>{
           {"---", "fileNotFound(\"invalid voice name: ---\")"}, {"../x", "fileNotFound(\"x.safetensors\")"}}) {
    try {
      PocketTtsConstantsLoader::loadVoice(name, language_);
      ADD_FAILURE() << name;
    } catch (const PocketLoadError& error) {
      EXPECT_EQ(error.what(), failure);
    }
  }
}

TEST_F(PocketConstantsFolderTest, ASixLayerVoiceLoadsWithItsOffsets) {
  put("alba.safetensors", pocketSnapshotVoice(6, 2));
  const PocketTtsVoiceData voice = PocketTtsConstantsLoader::loadVoice("alba", language_);
  // A snapshot voice has no prompt, so the prompt stays empty and its length 0.
  EXPECT_TRUE(voice.audioPrompt.empty());
  EXPECT_EQ(voice.promptLength, 0);
  ASSERT_TRUE(voice.cacheSnapshot.has_value());
  EXPECT_EQ(voice.cacheSnapshot->cacheSeqLen, 2);
  ASSERT_EQ(voice.cacheSnapshot->layers.size(), 6u);
  for (std::size_t i = 0; i < 6; ++i) {
    const auto& layer = voice.cacheSnapshot->layers[i];
    EXPECT_EQ(layer.offset, static_cast<std::int64_t>(100 + i));
    // Two positions of 2048 floats each, 4096 in all.
    ASSERT_EQ(layer.cache.size(), 2u * 2048);
    // The whole layer has one value, so checking both ends shows that the slice neither starts
    // early nor runs into the next layer.
    EXPECT_EQ(layer.cache.front(), static_cast<float>(i) + 0.25f);
    EXPECT_EQ(layer.cache.back(), static_cast<float>(i) + 0.25f);
  }
  EXPECT_TRUE(log_.contains("Loaded PocketTTS voice 'alba' from safetensors (6 layers, seq=2)",
                            korvello::LogLevel::info));
}

// Header entries for the crafted files: a one-position layer cache and its
// offset over a data region of 8200 bytes.
std::string pocketEntry(const std::string& key, const std::string& dtype, const std::string& shape,
                        const std::string& offsets) {
  // Shape and offsets are pasted in as raw JSON, which lets a row pass a fraction, a string or a
  // number too large for 64 bits.
  return "\"" + key + "\":{\"dtype\":\"" + dtype + "\",\"shape\":" + shape + ",\"data_offsets\":" + offsets + "}";
}
// The defaults describe one position: 2048 floats in bytes 0 to 8192, with the offset's 8 bytes
// right after them in `pocketOffset`. Several layers built with the defaults point at the same
// bytes.
std::string pocketCache(int i, const std::string& shape = "[2,1,1,16,64]", const std::string& dtype = "F32",
                        const std::string& offsets = "[0,8192]") {
  return pocketEntry("transformer.layers." + std::to_string(i) + ".self_attn/cache", dtype, shape, offsets);
}
std::string pocketOffset(int i, const std::string& shape = "[1]", const std::string& dtype = "I64",
                         const std::string& offsets = "[8192,8200]") {
  return pocketEntry("transformer.layers." + std::to_string(i) + ".self_attn/offset", dtype, shape, offsets);
}
std::string pocketHeaderOf(const std::vector<std::string>& entries) {
  std::string json = "{";
  // The comma goes before each entry but the first, so an empty list gives "{}".
  for (std::size_t i = 0; i < entries.size(); ++i) json += (i ? "," : "") + entries[i];
  return json + "}";
}

TEST(PocketSafetensorsTest, EveryCheckFailsWithItsMessageAndPayload) {
  // 8200 bytes are one cache of 8192 plus one offset of 8, so an end of 8201 is the first that
  // overflows.
  const std::string data(8200, '\0');
  const auto file = [&](const std::vector<std::string>& entries) {
    return pocketSafetensors(pocketHeaderOf(entries), data);
  };
  const std::string oneLayer = file({pocketCache(0), pocketOffset(0)});
  struct PocketSafetensorsRow {
    std::string label;
    std::string bytes;
    std::string failure;  // empty: loads
  };
  // The header overflow row declares 3 header bytes where 2 follow; its message gives the file's
  // 10 bytes as expected and the declared 3 as actual. In the shape mismatch row, 125 positions
  // would need 1024000 bytes but the entry spans 8192, so the mismatch must be reported ahead of
  // any complaint about size. Offsets [-16,4] are bad in themselves, while [8,4] are valid numbers
  // in the wrong order and get their own message.
  const std::vector<PocketSafetensorsRow> rows = {
      {"too small", "1234567", "invalidSize(\"v.safetensors: too small\", expected: 8, actual: 7)"},
      {"header length over Int.max", pocketLittleEndian64(0x8000000000000000ull) + "{}",
       "invalidSize(\"v.safetensors: header length 9223372036854775808 exceeds Int.max\", expected: "
       "9223372036854775807, actual: 10)"},
      {"header overflow", pocketLittleEndian64(3) + "{}", "invalidSize(\"v.safetensors: header overflow\", "
                                                          "expected: 10, actual: 3)"},
      {"JSON", pocketSafetensors("{", ""), "malformed(\"v.safetensors: header JSON parse failed: "},
      {"not an object", pocketSafetensors("[1]", ""), "malformed(\"v.safetensors: header is not a JSON object\")"},
      {"no dtype", file({"\"k\":{\"shape\":[1],\"data_offsets\":[0,1]}"}),
       "malformed(\"v.safetensors: malformed entry 'k'\")"},
      {"three offsets", file({pocketEntry("k", "F32", "[1]", "[0,1,2]")}),
       "malformed(\"v.safetensors: malformed entry 'k'\")"},
      {"shape of text", file({pocketEntry("k", "F32", "[\"2\"]", "[0,1]")}),
       "malformed(\"v.safetensors: bad shape for 'k'\")"},
      {"fractional shape", file({pocketEntry("k", "F32", "[2.5]", "[0,1]")}),
       "malformed(\"v.safetensors: bad shape for 'k'\")"},
      {"shape of 2^64", file({pocketEntry("k", "F32", "[18446744073709551616]", "[0,1]")}),
       "malformed(\"v.safetensors: bad shape for 'k'\")"},
      {"offset of text", file({pocketEntry("k", "F32", "[1]", "[0,\"1\"]")}),
       "malformed(\"v.safetensors: bad offsets for 'k'\")"},
      {"fractional offset", file({pocketEntry("k", "F32", "[1]", "[0,2.5]")}),
       "malformed(\"v.safetensors: bad offsets for 'k'\")"},
      {"negative start", file({pocketEntry("k", "F32", "[1]", "[-16,4]")}),
       "malformed(\"v.safetensors: bad offsets for 'k'\")"},
      {"negative span", file({pocketEntry("k", "F32", "[1]", "[8,4]")}),
       "invalidSize(\"v.safetensors: negative span for 'k'\", expected: 8, actual: 4)"},
      {"offsets overflow", file({pocketEntry("k", "F32", "[1]", "[0,9223372036854775807]")}),
       "malformed(\"v.safetensors: offsets overflow for 'k'\")"},
      {"overflows file", file({pocketEntry("k", "F32", "[1]", "[0,8201]")}),
       "invalidSize(\"v.safetensors: tensor 'k' overflows file\", expected: "},
      {"no caches", file({pocketOffset(0), "\"__metadata__\":{\"dtype\":7}", "\"x\":[1,2]", "\"y\":\"z\""}),
       "invalidSize(\"v.safetensors: no transformer.layers.*.self_attn/cache entries\", expected: 1, actual: 0)"},
      {"indices differ", file({pocketCache(0), pocketCache(1), pocketCache(3), pocketOffset(0), pocketOffset(1)}),
       "malformed(\"v.safetensors: cache/offset layer indices differ (caches: [0, 1, 3], offsets: [0, 1])\")"},
      {"gap", file({pocketCache(0), pocketCache(1), pocketCache(3), pocketOffset(0), pocketOffset(1),
                    pocketOffset(3)}),
       "invalidSize(\"v.safetensors: layer indices not contiguous (gap at 2)\", expected: 2, actual: 3)"},
      {"unexpected shape", file({pocketCache(0, "[2,1,1,16]"), pocketOffset(0)}),
       "malformed(\"v.safetensors: unexpected cache shape [2, 1, 1, 16]\")"},
      {"shape mismatch", file({pocketCache(0, "[2,1,125,16,64]"), pocketCache(1, "[2,1,124,16,64]"),
                               pocketOffset(0), pocketOffset(1)}),
       "malformed(\"v.safetensors: cache shape mismatch at layer 1 ([2, 1, 124, 16, 64] vs [2, 1, 125, 16, 64])\")"},
      {"F16 cache", file({pocketCache(0, "[2,1,1,16,64]", "F16"), pocketOffset(0)}),
       "malformed(\"v.safetensors: layer 0 cache dtype F16 (want F32)\")"},
      {"[2] offset", file({pocketCache(0), pocketOffset(0, "[2]")}),
       "malformed(\"v.safetensors: layer 0 offset shape/dtype unexpected ([2], I64)\")"},
      {"F32 offset", file({pocketCache(0), pocketOffset(0, "[1]", "F32")}),
       "malformed(\"v.safetensors: layer 0 offset shape/dtype unexpected ([1], F32)\")"},
      {"short offset", file({pocketCache(0), pocketOffset(0, "[1]", "I64", "[8192,8196]")}),
       "malformed(\"v.safetensors: layer 0 offset holds 4 bytes (want 8)\")"},
      // N = byte count - 8 passes the header checks.
      {"no data region", pocketSafetensors("{}", ""),
       "invalidSize(\"v.safetensors: no transformer.layers.*.self_attn/cache entries\""},
      {"no data region, e > 0", pocketSafetensors(pocketHeaderOf({pocketEntry("k", "F32", "[1]", "[0,1]")}), ""),
       "invalidSize(\"v.safetensors: tensor 'k' overflows file\", expected: "},
      {"one layer", oneLayer, ""},
      {"2.0 counts as 2, odd keys ignored",
       file({pocketCache(0, "[2.0,1,1,16,64]", "F32", "[0.0,8192]"), pocketOffset(0),
             pocketEntry("transformer.layers.99999999999999999999.self_attn/cache", "F32", "[1]", "[0,4]"),
             pocketEntry("transformer.layers.x.self_attn/cache", "F32", "[1]", "[0,4]"),
             pocketEntry("transformer.layers.1.self_attn/other", "F32", "[1]", "[0,4]"),
             pocketEntry("transformer.layers.1", "F32", "[1]", "[0,4]")}),
       ""},
  };
  for (const PocketSafetensorsRow& row : rows) {
    // A view into the row's own string, which outlives the call.
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(row.bytes.data()),
                                              row.bytes.size());
    std::string failure;
    std::optional<PocketTtsVoiceCacheSnapshot> snapshot;
    try {
      snapshot = PocketTtsConstantsLoader::parseVoiceCacheSnapshot(bytes, "v");
    } catch (const PocketLoadError& error) {
      failure = error.what();
    }
    // An empty expectation needs its own branch: each string starts with the empty one, so the
    // prefix test below would pass for any failure.
    if (row.failure.empty()) {
      EXPECT_EQ(failure, "") << row.label;
    } else {
      // Only the start is compared, since some rows leave the end open, such as the JSON parser's
      // own text or the sizes after "expected: ".
      EXPECT_TRUE(failure.starts_with(row.failure)) << row.label << ": " << failure;
    }
  }
}

TEST(PocketSafetensorsTest, TheDataRegionBecomesTheLayerAsWritten) {
  std::string data(8200, '\0');
  // Each float differs from the others, so swapped, shifted or repeated values would show. Halves
  // are exact in a float, which allows plain equality below.
  for (int i = 0; i < 2048; ++i) {
    const float value = static_cast<float>(i) * 0.5f;
    std::memcpy(data.data() + 4 * i, &value, 4);
  }
  // A negative offset shows that the value is read as signed and passed on unchanged.
  const std::int64_t offset = -7;
  // 8192 is 2048 * 4, the first byte after the cache and the start that `pocketOffset` declares by
  // default.
  std::memcpy(data.data() + 8192, &offset, 8);
  const std::string bytes = pocketSafetensors(pocketHeaderOf({pocketCache(0), pocketOffset(0)}), data);
  const PocketTtsVoiceCacheSnapshot snapshot = PocketTtsConstantsLoader::parseVoiceCacheSnapshot(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), "v");
  ASSERT_EQ(snapshot.layers.size(), 1u);
  // The third number of the shape [2,1,1,16,64].
  EXPECT_EQ(snapshot.cacheSeqLen, 1);
  EXPECT_EQ(snapshot.layers[0].offset, -7);
  ASSERT_EQ(snapshot.layers[0].cache.size(), 2048u);
  // The last float, 2047 * 0.5, so the cache was read to its end.
  EXPECT_EQ(snapshot.layers[0].cache[2047], 1023.5f);
}

// Reports each constant under a label that spells its own name, in alphabetical order. The labels
// are plain strings, so renaming a constant does not change them.
KORVELLO_STARTING_VALUE_PROBE("sondrel", "PocketTtsConstants", answers) {
  answers.value("audioSampleRate", PocketTtsConstants::audioSampleRate);
  answers.value("condPrefillMaxTokens", PocketTtsConstants::condPrefillMaxTokens);
  answers.value("embeddingDim", PocketTtsConstants::embeddingDim);
  answers.value("extraFramesAfterDetection", PocketTtsConstants::extraFramesAfterDetection);
  answers.value("kvCacheMaxLen", PocketTtsConstants::kvCacheMaxLen);
  answers.value("latentDim", PocketTtsConstants::latentDim);
  answers.value("numLsdSteps", PocketTtsConstants::numLsdSteps);
  answers.value("shortTextPadFrames", PocketTtsConstants::shortTextPadFrames);
  answers.value("temperature", PocketTtsConstants::temperature);
  answers.value("transformerDim", PocketTtsConstants::transformerDim);
}

}  // namespace
}  // namespace sondrel
