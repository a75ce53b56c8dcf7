// Small Mandarin front-end assets for tests, written by hand: about 45
// characters and three phrases with their readings, chosen segmentation
// tables, a g2pW vocabulary and a catalogue of three polyphones, and g2pW
// stand-in models whose "logits" is the row of a table chosen by
// "target_position".
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "libs/sondrel/tts/mandarin/mandarin_jieba_hmm.h"
#include "platform/mlmodel/testing/onnx_model_writer.h"

namespace sondrel::testing {

// The two pinyin files, byte by byte as their readers expect.
std::string encodeMandarinSingles(const std::map<std::uint32_t, std::vector<std::string>>& singles);
std::string encodeMandarinPhrases(const std::map<std::string, std::vector<std::string>>& phrases);

const std::map<std::uint32_t, std::vector<std::string>>& mandarinFixtureSingles();
const std::map<std::string, std::vector<std::string>>& mandarinFixturePhrases();
MandarinJiebaHmmTables mandarinFixtureJiebaTables();
// "[PAD]", "[UNK]", "[CLS]", "[SEP]" (ids 0-3), then the fixture's characters.
std::string mandarinFixtureVocabText();
// 好 (ㄏㄠˇ, ㄏㄠˋ), 长 (ㄔㄤˊ, ㄓㄤˇ), 行 (ㄒㄧㄥˊ, ㄏㄤˊ); labels sorted:
// ㄏㄠˇ 0, ㄏㄠˋ 1, ㄏㄤˊ 2, ㄒㄧㄥˊ 3, ㄓㄤˇ 4, ㄔㄤˊ 5.
std::string mandarinFixtureCatalogueText();

// "pinyin_single.bin" and "pinyin_phrases.bin" into the folder.
void writeMandarinDictionaries(const std::filesystem::path& folder);
// The three jieba tables into the folder.
void writeMandarinJiebaTables(const std::filesystem::path& folder);

// A g2pW stand-in at `bundle` ("…/g2pw.mlmodelc"): "logits" of `type`
// (float32, float16 or float64) is row "target_position" of the table; with
// `withLogits` false the graph answers "scores" instead.
void writeG2pwStandIn(const std::filesystem::path& bundle, const std::vector<std::vector<float>>& table,
                      korvello::testing::OnnxType type = korvello::testing::OnnxType::float32,
                      bool withLogits = true);
// 512 rows of six logits: row `position` holds `row`, every other row zeros.
std::vector<std::vector<float>> g2pwLogitsTable(const std::map<std::int64_t, std::vector<float>>& rows);

// "vocab.txt", "POLYPHONIC_CHARS.txt" and the stand-in into the folder.
void writeMandarinG2pwAssets(const std::filesystem::path& folder, const std::vector<std::vector<float>>& table,
                             korvello::testing::OnnxType type = korvello::testing::OnnxType::float32,
                             bool withLogits = true);

}  // namespace sondrel::testing
