/*
 * Builds small Mandarin dictionaries, segmentation tables and a polyphone model, and writes them
 * to disk for tests. The table of single characters is the common source: the dictionary file, the
 * emission table and the vocabulary are all derived from it, so a character added there reaches
 * all three. The encoders turn maps into byte strings, and the write functions create the target
 * folder and store the results under fixed file names. The model is a graph that looks up one row
 * of a given table, which lets a test choose the scores for each position.
 */
#include "libs/sondrel/tts/mandarin/testing/mandarin_test_assets.h"

#include <set>

#include "core/file_io.h"
#include "core/text/text.h"

namespace sondrel::testing {

namespace {

// Writes a count byte, then each reading as a length byte and its UTF-8 bytes. The lengths count
// bytes, not letters: "nǐ" is stored with length 3. Counts and lengths above 255 do not fit this
// layout.
void appendMandarinReadings(std::string& out, const std::vector<std::string>& readings) {
  out.push_back(static_cast<char>(readings.size()));
  for (const std::string& reading : readings) {
    out.push_back(static_cast<char>(reading.size()));
    out += reading;
  }
}

}  // namespace

std::string encodeMandarinSingles(const std::map<std::uint32_t, std::vector<std::string>>& singles) {
  std::string out;
  for (const auto& [codePoint, readings] : singles) {
    // The code point goes out as four bytes, lowest first: 你 (U+4F60) becomes 60 4F 00 00. The
    // map's order makes the records ascend by code point.
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((codePoint >> (8 * i)) & 0xFFU));
    appendMandarinReadings(out, readings);
  }
  return out;
}

std::string encodeMandarinPhrases(const std::map<std::string, std::vector<std::string>>& phrases) {
  std::string out;
  for (const auto& [phrase, readings] : phrases) {
    // The phrase length is in bytes and takes two of them, lowest first: 你好 is six bytes long, so
    // it starts with 06 00.
    out.push_back(static_cast<char>(phrase.size() & 0xFFU));
    out.push_back(static_cast<char>((phrase.size() >> 8) & 0xFFU));
    out += phrase;
    appendMandarinReadings(out, readings);
  }
  return out;
}

const std::map<std::uint32_t, std::vector<std::string>>& mandarinFixtureSingles() {
  // Built on the first call and kept for the life of the program, so the returned reference stays
  // valid.
  static const std::map<std::uint32_t, std::vector<std::string>> singles = [] {
    const std::vector<std::pair<std::string, std::vector<std::string>>> written{
        {"你", {"nǐ"}},   {"好", {"hǎo", "hào"}}, {"我", {"wǒ"}},  {"很", {"hěn"}},
        {"吗", {"ma"}},   {"长", {"cháng", "zhǎng"}}, {"大", {"dà"}}, {"行", {"xíng", "háng"}},
        {"银", {"yín"}},  {"一", {"yī"}},  {"不", {"bù"}},  {"个", {"gè"}},  {"天", {"tiān"}},
        {"要", {"yào"}},  {"花", {"huā"}}, {"儿", {"ér"}},  {"女", {"nǚ"}},  {"嗯", {"ńg"}},
        {"第", {"dì"}},   {"零", {"líng"}}, {"二", {"èr"}}, {"三", {"sān"}}, {"四", {"sì"}},
        {"五", {"wǔ"}},   {"六", {"liù"}}, {"七", {"qī"}},  {"八", {"bā"}},  {"九", {"jiǔ"}},
        {"十", {"shí"}},  {"百", {"bǎi"}}, {"千", {"qiān"}}, {"万", {"wàn"}}, {"亿", {"yì"}},
        {"兆", {"zhào"}}, {"点", {"diǎn"}}, {"分", {"fēn"}}, {"秒", {"miǎo"}}, {"年", {"nián"}},
        {"月", {"yuè"}},  {"日", {"rì"}},  {"元", {"yuán"}}, {"之", {"zhī"}}, {"负", {"fù"}},
    };
    std::map<std::uint32_t, std::vector<std::string>> made;
    for (const auto& [character, readings] : written) {
      // Only the first code point of the key is used, and emplace keeps the earlier entry if a
      // character is listed twice.
      made.emplace(static_cast<std::uint32_t>(korvello::text::toUtf32(character).front()), readings);
    }
    return made;
  }();
  return singles;
}

const std::map<std::string, std::vector<std::string>>& mandarinFixturePhrases() {
  static const std::map<std::string, std::vector<std::string>> phrases{
      {"你好", {"nǐ", "hǎo"}}, {"长大", {"zhǎng", "dà"}}, {"银行", {"yín", "háng"}}};
  return phrases;
}

MandarinJiebaHmmTables mandarinFixtureJiebaTables() {
  // Two-character words are likelier than single ones, so runs split in pairs.
  MandarinJiebaHmmTables::Emissions emit;
  for (const auto& [codePoint, readings] : mandarinFixtureSingles()) {
    emit.emplace(korvello::text::fromUtf32(std::u32string(1, static_cast<char32_t>(codePoint))),
                 MandarinJiebaHmmTables::Row{-2.0, -3.0, -2.0, -2.5});
  }
  // Added up as log scores, two characters taken as a pair (state 0, then 2) give -0.5 - 2.0 - 0.2
  // - 2.0 = -4.7, while two single words (state 3 twice) give -1.0 - 2.5 - 0.8 - 2.5 = -6.8. The
  // -1e30 entries keep a path from using that start or transition.
  return MandarinJiebaHmmTables({-0.5, -1e30, -1e30, -1.0},
                                {{-1e30, -2.0, -0.2, -1e30}, {-1e30, -1.0, -0.5, -1e30},
                                 {-0.6, -1e30, -1e30, -0.9}, {-0.7, -1e30, -1e30, -0.8}},
                                std::move(emit));
}

std::string mandarinFixtureVocabText() {
  std::string text = "[PAD]\n[UNK]\n[CLS]\n[SEP]\n";
  // Characters follow in code point order, so 一 (U+4E00), the lowest, is on the fifth line. Adding
  // a character to the fixture shifts the lines of those after it.
  for (const auto& [codePoint, readings] : mandarinFixtureSingles()) {
    text += korvello::text::fromUtf32(std::u32string(1, static_cast<char32_t>(codePoint))) + "\n";
  }
  return text;
}

std::string mandarinFixtureCatalogueText() {
  // The 好 lines separate with a tab and the others with a space, so a reader of this text meets
  // both forms as well as a "#" line.
  return "# polyphones of the test set\n好\tㄏㄠˇ\n好\tㄏㄠˋ\n长 ㄔㄤˊ\n长 ㄓㄤˇ\n行 ㄒㄧㄥˊ\n行 ㄏㄤˊ\n";
}

void writeMandarinDictionaries(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  korvello::writeFileContents((folder / "pinyin_single.bin").string(), encodeMandarinSingles(mandarinFixtureSingles()));
  korvello::writeFileContents((folder / "pinyin_phrases.bin").string(), encodeMandarinPhrases(mandarinFixturePhrases()));
}

void writeMandarinJiebaTables(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  const MandarinJiebaHmmTables tables = mandarinFixtureJiebaTables();
  // The tables are encoded together and stored as three separate files.
  const auto files = MandarinJiebaHmmTables::encoded(tables.start, tables.trans, tables.emit);
  korvello::writeFileContents((folder / "jieba_hmm_start.bin").string(), files.start);
  korvello::writeFileContents((folder / "jieba_hmm_trans.bin").string(), files.trans);
  korvello::writeFileContents((folder / "jieba_hmm_emit.bin").string(), files.emit);
}

// The graph uses only "target_position"; the other three inputs are declared so that the model
// accepts the full set, but no node reads them.
void writeG2pwStandIn(const std::filesystem::path& bundle, const std::vector<std::vector<float>>& table,
                      korvello::testing::OnnxType type, bool withLogits) {
  using korvello::testing::OnnxType;
  korvello::testing::OnnxModelSpec spec;
  const std::string length = "L";
  spec.inputs = {{"input_ids", OnnxType::int32, {int64_t{1}, length}},
                 {"attention_mask", OnnxType::int32, {int64_t{1}, length}},
                 {"token_type_ids", OnnxType::int32, {int64_t{1}, length}},
                 {"target_position", OnnxType::int32, {int64_t{1}}}};
  const auto rows = static_cast<int64_t>(table.size());
  // The width comes from the first row, so all rows must be equally long, or the flattened values
  // would not fill rows times columns.
  const auto columns = static_cast<int64_t>(table.empty() ? 0 : table.front().size());
  std::vector<float> flat;
  for (const auto& row : table) flat.insert(flat.end(), row.begin(), row.end());
  spec.initializers = {{"table", OnnxType::float32, {rows, columns}, std::move(flat), {}}};
  const std::string name = withLogits ? "logits" : "scores";
  if (type == OnnxType::float32) {
    // Gathering along axis 0 with an index of shape {1} gives one row of shape {1, columns}, as
    // the output declares.
    spec.nodes = {{"Gather", {"table", "target_position"}, {name}, {{"axis", 0}}}};
  } else {
    // The table itself stays float32, and the chosen row is converted at the end. The enum value
    // is passed on as the Cast node's type number.
    spec.nodes = {{"Gather", {"table", "target_position"}, {"row"}, {{"axis", 0}}},
                  {"Cast", {"row"}, {name}, {{"to", static_cast<int64_t>(type)}}}};
  }
  spec.outputs = {{name, type, {int64_t{1}, columns}}};
  korvello::testing::writeCompiledModel(bundle, spec);
}

std::vector<std::vector<float>> g2pwLogitsTable(const std::map<std::int64_t, std::vector<float>>& rows) {
  std::vector<std::vector<float>> table(512, std::vector<float>(6, 0.0F));
  // The given row replaces the whole default row, so it needs six values to keep the table
  // rectangular. A position outside 0 to 511 makes at() throw; a negative one turns into a huge
  // index and throws too.
  for (const auto& [position, row] : rows) table.at(static_cast<std::size_t>(position)) = row;
  return table;
}

void writeMandarinG2pwAssets(const std::filesystem::path& folder, const std::vector<std::vector<float>>& table,
                             korvello::testing::OnnxType type, bool withLogits) {
  std::filesystem::create_directories(folder);
  korvello::writeFileContents((folder / "vocab.txt").string(), mandarinFixtureVocabText());
  korvello::writeFileContents((folder / "POLYPHONIC_CHARS.txt").string(), mandarinFixtureCatalogueText());
  // The model is given the same folder as the two text files, under a fixed name.
  writeG2pwStandIn(folder / "g2pw.mlmodelc", table, type, withLogits);
}

}  // namespace sondrel::testing
