// Word segmentation of a run of Chinese characters with a four-state hidden
// Markov model (begin, middle, end of a word, single-character word) decoded
// by Viterbi, and the model's three table files ("jieba_hmm_start.bin",
// "jieba_hmm_trans.bin", "jieba_hmm_emit.bin": little-endian float32).
//
//   MandarinJiebaHmm hmm(MandarinJiebaHmmTables::load(folder));
//   std::vector<std::string> words = hmm.segment("我们去");
//
// Thread rule: immutable values; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace sondrel {

enum class JiebaHmmState : int { begin = 0, middle = 1, end = 2, single = 3 };

const std::array<JiebaHmmState, 4>& allJiebaHmmStates();
std::optional<JiebaHmmState> jiebaHmmState(int rawValue);

struct MandarinJiebaHmmTables {
  class LoadError : public korvello::Error {
  public:
    enum class Case : int { truncated = 0, wrongSize = 1 };
    // "Jieba HMM table <name> is truncated"
    static LoadError truncated(std::string name);
    // "Jieba HMM table <name> has size <actual> bytes, expected <expected>"
    static LoadError wrongSize(std::string name, std::int64_t expected, std::int64_t actual);
    Case errorCase() const { return case_; }
    const std::string& name() const { return name_; }

  private:
    LoadError(Case errorCase, std::string name, std::string description);
    Case case_;
    std::string name_;
  };

  using Row = std::array<double, 4>;
  // Character (NFC) to its log emission under each state.
  using Emissions = std::map<std::string, Row, std::less<>>;

  struct EncodedFiles {
    std::string start;
    std::string trans;
    std::string emit;
  };

  static constexpr double unknownCharLogProb = -3.14e38;

  // Exactly 4 start values and 4 rows of 4 transitions (asserted).
  MandarinJiebaHmmTables(const std::vector<double>& start, const std::vector<std::vector<double>>& trans,
                         Emissions emit);
  // Throws `LoadError`.
  MandarinJiebaHmmTables(std::string_view startData, std::string_view transData, std::string_view emitData);

  // File-system errors pass through.
  static MandarinJiebaHmmTables load(const std::filesystem::path& directory);
  // The three files; emission records in ascending order of the characters'
  // first scalars, values narrowed to float32.
  static EncodedFiles encoded(const Row& start, const std::array<Row, 4>& trans, const Emissions& emit);

  Row start{};
  std::array<Row, 4> trans{};
  Emissions emit;
};

struct MandarinJiebaHmm {
  explicit MandarinJiebaHmm(MandarinJiebaHmmTables tables) : tables(std::move(tables)) {}

  // The text's characters (grapheme clusters) cut into words, in order.
  std::vector<std::string> segment(std::string_view text) const;
  // The decoded state of each character (segment's path), for tests.
  std::vector<JiebaHmmState> states(const std::vector<std::string_view>& characters) const;

  MandarinJiebaHmmTables tables;
};

}  // namespace sondrel
