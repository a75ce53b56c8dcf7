/*
 * Finds the best-scoring sequence of word-position states for a run of characters and cuts the run
 * where that sequence closes a word. The model comes either from values in memory or from three
 * byte strings with fixed record sizes, and encoded writes the same layout that the byte
 * constructor reads. segment splits the text into characters, hands them to states for the decoded
 * path, then joins characters up to each closing state. Scores are logarithms, so they are added
 * along a path and the larger sum wins. Emission lookups go through textKey, as do the keys built
 * from bytes.
 */
#include "libs/sondrel/tts/mandarin/mandarin_jieba_hmm.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "core/file_io.h"
#include "core/text/text.h"
#include "libs/sondrel/tts/frontend/tts_text.h"

namespace sondrel {

namespace {

// Permitted predecessors of each state, in the order ties are decided.
constexpr std::array<std::array<int, 2>, 4> kJiebaPredecessors{{
    {2, 3},  // begin after end or single
    {1, 0},  // middle after middle or begin
    {0, 1},  // end after begin or middle
    {3, 2},  // single after single or end
}};

// Least significant byte first: the loop starts at the fourth byte and shifts down, so bytes 01 02
// 00 00 give 0x201. There is no bounds check here; the constructor's size checks guarantee four
// bytes at each offset it passes.
std::uint32_t jiebaReadU32(std::string_view bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
  return value;
}

double jiebaReadFloat(std::string_view bytes, std::size_t at) {
  return static_cast<double>(std::bit_cast<float>(jiebaReadU32(bytes, at)));
}

// Shifting the value out byte by byte keeps the file layout the same whatever the host's byte
// order, and mirrors jiebaReadU32.
void jiebaAppendU32(std::string& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFFU));
}

// Narrowing rounds to the nearest float, so a table that is encoded and loaded again may differ
// slightly from the doubles it started from.
void jiebaAppendFloat(std::string& out, double value) {
  jiebaAppendU32(out, std::bit_cast<std::uint32_t>(static_cast<float>(value)));
}

}  // namespace

// The order equals the raw values 0 to 3, which are also the column indexes of a Row. The array is
// static, so the reference stays valid.
const std::array<JiebaHmmState, 4>& allJiebaHmmStates() {
  static constexpr std::array<JiebaHmmState, 4> states{JiebaHmmState::begin, JiebaHmmState::middle,
                                                       JiebaHmmState::end, JiebaHmmState::single};
  return states;
}

// The range is checked before the cast, so 4 or -1 gives nullopt instead of a state that would
// index past a Row.
std::optional<JiebaHmmState> jiebaHmmState(int rawValue) {
  if (rawValue < 0 || rawValue > 3) return std::nullopt;
  return static_cast<JiebaHmmState>(rawValue);
}

MandarinJiebaHmmTables::LoadError::LoadError(Case errorCase, std::string name, std::string description)
    : korvello::Error("MandarinJiebaHmmTables.LoadError", static_cast<int>(errorCase), std::move(description)),
      case_(errorCase),
      name_(std::move(name)) {}

// The description must be built before name is moved from. The name may carry a reason as well, as
// with the emit size check.
MandarinJiebaHmmTables::LoadError MandarinJiebaHmmTables::LoadError::truncated(std::string name) {
  std::string description = "Jieba HMM table " + name + " is truncated";
  return {Case::truncated, std::move(name), std::move(description)};
}

MandarinJiebaHmmTables::LoadError MandarinJiebaHmmTables::LoadError::wrongSize(std::string name,
                                                                               std::int64_t expected,
                                                                               std::int64_t actual) {
  std::string description = fmt::format("Jieba HMM table {} has size {} bytes, expected {}", name, actual, expected);
  return {Case::wrongSize, std::move(name), std::move(description)};
}

// The emission keys are taken as they come, so they must already have the form textKey returns or
// states will not find them. With asserts compiled out, the loops stop at the shorter length,
// missing entries keep 0 and surplus ones are ignored.
MandarinJiebaHmmTables::MandarinJiebaHmmTables(const std::vector<double>& startValues,
                                               const std::vector<std::vector<double>>& transValues,
                                               Emissions emissions)
    : emit(std::move(emissions)) {
  assert(startValues.size() == 4 && "four start values");
  assert(transValues.size() == 4 && "four transition rows");
  for (std::size_t s = 0; s < 4 && s < startValues.size(); ++s) start[s] = startValues[s];
  for (std::size_t from = 0; from < 4 && from < transValues.size(); ++from) {
    assert(transValues[from].size() == 4 && "four transitions per row");
    for (std::size_t to = 0; to < 4 && to < transValues[from].size(); ++to) trans[from][to] = transValues[from][to];
  }
}

// Sizes are checked before anything is read, since the readers trust their offsets. Empty emission
// data passes, as 0 is a multiple of 20, and gives a model in which each character counts as
// unknown.
MandarinJiebaHmmTables::MandarinJiebaHmmTables(std::string_view startData, std::string_view transData,
                                               std::string_view emitData) {
  if (startData.size() != 16) {
    throw LoadError::wrongSize("start", 16, static_cast<std::int64_t>(startData.size()));
  }
  if (transData.size() != 64) {
    throw LoadError::wrongSize("trans", 64, static_cast<std::int64_t>(transData.size()));
  }
  if (emitData.size() % 20 != 0) throw LoadError::truncated("emit (size not a multiple of 20)");
  for (std::size_t s = 0; s < 4; ++s) start[s] = jiebaReadFloat(startData, 4 * s);
  for (std::size_t from = 0; from < 4; ++from) {
    // Rows are indexed by the state being left: trans[1][2], middle to end, sits at byte 16 * 1 +
    // 4 * 2 = 24.
    for (std::size_t to = 0; to < 4; ++to) trans[from][to] = jiebaReadFloat(transData, 16 * from + 4 * to);
  }
  // A record is 20 bytes: a four-byte code point, then four floats in state order.
  for (std::size_t at = 0; at < emitData.size(); at += 20) {
    const std::uint32_t codePoint = jiebaReadU32(emitData, at);
    // Surrogates and values above 0x10FFFF are not Unicode scalars and have no UTF-8 form, so they
    // are rejected before the conversion below.
    if (codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
      throw LoadError::truncated(fmt::format("emit codepoint U+{:X}", codePoint));
    }
    Row row{};
    for (std::size_t s = 0; s < 4; ++s) row[s] = jiebaReadFloat(emitData, at + 4 + 4 * s);
    const std::u32string scalar(1, static_cast<char32_t>(codePoint));
    // When two records produce the same key, the later one replaces the earlier.
    emit.insert_or_assign(tts_text::textKey(korvello::text::fromUtf32(scalar)), row);
  }
}

MandarinJiebaHmmTables MandarinJiebaHmmTables::load(const std::filesystem::path& directory) {
  const std::string startData = korvello::readFileContents((directory / "jieba_hmm_start.bin").string());
  const std::string transData = korvello::readFileContents((directory / "jieba_hmm_trans.bin").string());
  const std::string emitData = korvello::readFileContents((directory / "jieba_hmm_emit.bin").string());
  return MandarinJiebaHmmTables(startData, transData, emitData);
}

MandarinJiebaHmmTables::EncodedFiles MandarinJiebaHmmTables::encoded(const Row& startValues,
                                                                     const std::array<Row, 4>& transValues,
                                                                     const Emissions& emissions) {
  EncodedFiles files;
  for (double value : startValues) jiebaAppendFloat(files.start, value);
  for (const Row& row : transValues) {
    for (double value : row) jiebaAppendFloat(files.trans, value);
  }
  std::vector<std::pair<char32_t, const Row*>> records;
  records.reserve(emissions.size());
  // The records point into the caller's map instead of copying rows. A key is reduced to its first
  // scalar, because the file format has room for one code point.
  for (const auto& [character, row] : emissions) records.emplace_back(tts_text::firstScalar(character), &row);
  std::stable_sort(records.begin(), records.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [scalar, row] : records) {
    jiebaAppendU32(files.emit, static_cast<std::uint32_t>(scalar));
    for (double value : *row) jiebaAppendFloat(files.emit, value);
  }
  return files;
}

// Viterbi decoding: score[t][s] is the best sum of any path that ends in state s at character t,
// and from[t][s] is the state that path had at t - 1. Time and memory grow linearly with the
// number of characters.
std::vector<JiebaHmmState> MandarinJiebaHmm::states(const std::vector<std::string_view>& characters) const {
  const std::size_t n = characters.size();
  std::vector<JiebaHmmState> path(n);
  if (n == 0) return path;
  constexpr double minusInfinity = -std::numeric_limits<double>::infinity();
  // An unknown character scores the same in all four states. The value is so large that adding an
  // ordinary transition such as -1.5 leaves the double unchanged, so candidates tie and the order
  // in kJiebaPredecessors decides.
  constexpr MandarinJiebaHmmTables::Row unknown{MandarinJiebaHmmTables::unknownCharLogProb,
                                                MandarinJiebaHmmTables::unknownCharLogProb,
                                                MandarinJiebaHmmTables::unknownCharLogProb,
                                                MandarinJiebaHmmTables::unknownCharLogProb};
  auto emission = [&](std::size_t t) -> const MandarinJiebaHmmTables::Row& {
    auto it = tables.emit.find(tts_text::textKey(characters[t]));
    return it == tables.emit.end() ? unknown : it->second;
  };
  std::vector<std::array<double, 4>> score(n);
  std::vector<std::array<int, 4>> from(n);
  const auto& first = emission(0);
  // The first character can only begin a word or stand alone. Minus infinity keeps middle and end
  // out of any finite path.
  score[0] = {tables.start[0] + first[0], minusInfinity, minusInfinity, tables.start[3] + first[3]};
  from[0] = {0, 1, 2, 3};
  for (std::size_t t = 1; t < n; ++t) {
    const auto& e = emission(t);
    for (std::size_t s = 0; s < 4; ++s) {
      double best = minusInfinity;
      // A valid predecessor is set up front, so the way back stays defined even if no candidate
      // beats minus infinity.
      int choice = kJiebaPredecessors[s][0];
      for (int p : kJiebaPredecessors[s]) {
        const auto pi = static_cast<std::size_t>(p);
        const double candidate = e[s] + (score[t - 1][pi] + tables.trans[pi][s]);
        // The strict comparison keeps the first listed predecessor on a tie; with >= the listed
        // order would be reversed.
        if (candidate > best) {
          best = candidate;
          choice = p;
        }
      }
      score[t][s] = best;
      from[t][s] = choice;
    }
  }
  // The last character has to close a word, so begin and middle are not considered. A tie goes to
  // end.
  int state = score[n - 1][2] >= score[n - 1][3] ? 2 : 3;
  path[n - 1] = static_cast<JiebaHmmState>(state);
  // Walks back from the last character, each step reading the predecessor stored for the state
  // just fixed. It stops after t = 1, so from[0] is never read and the unsigned index cannot wrap.
  for (std::size_t t = n - 1; t >= 1; --t) {
    state = from[t][static_cast<std::size_t>(state)];
    path[t - 1] = static_cast<JiebaHmmState>(state);
  }
  return path;
}

// Empty text gives no words and a single character is returned whole without decoding. A path of
// begin, end, single over 我们去 gives 我们 and 去.
std::vector<std::string> MandarinJiebaHmm::segment(std::string_view text) const {
  const std::vector<std::string_view> characters = tts_text::characters(text);
  const std::size_t n = characters.size();
  if (n == 0) return {};
  if (n == 1) return {std::string(text)};
  const std::vector<JiebaHmmState> path = states(characters);
  std::vector<std::string> words;
  std::size_t wordStart = 0;
  // Both ends are inclusive, so join(0, 1) glues the first two characters.
  auto join = [&](std::size_t from, std::size_t through) {
    std::string word;
    for (std::size_t k = from; k <= through; ++k) word += characters[k];
    return word;
  };
  for (std::size_t t = 0; t < n; ++t) {
    if (path[t] == JiebaHmmState::end) {
      words.push_back(join(wordStart, t));
      wordStart = t + 1;
    } else if (path[t] == JiebaHmmState::single) {
      // The permitted predecessors let single follow only end or single, so no word is open here
      // and wordStart already equals t.
      words.emplace_back(characters[t]);
      wordStart = t + 1;
    }
  }
  if (wordStart < n) words.push_back(join(wordStart, n - 1));
  return words;
}

}  // namespace sondrel
