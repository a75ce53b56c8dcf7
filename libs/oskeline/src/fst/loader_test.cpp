/*
 * Checks load_grammar against members built in memory from a two-state toy grammar. The grammar is
 * written out as transducer bytes, single fields are overwritten at fixed offsets, and the result
 * is compressed again, so the gzip layer is intact and the transducer reader has to judge the
 * change. Damage to the compressed bytes themselves must yield the gzip message instead. The
 * offsets hold for this one grammar, and the first test pins them; if the written layout changes,
 * correct them before reading anything into the other results.
 */
#include "libs/oskeline/src/fst/loader.h"

#include "libs/oskeline/src/fst/engine.h"
#include "libs/oskeline/testing/toy_grammar.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>

namespace oskeline::fst {
namespace {

using testing::ToyGrammar;

// Two states: "a" read as "b" from the start to the final state.
ToyGrammar twoStates() {
  ToyGrammar g;
  g.states.resize(2);
  g.states[0].arcs.push_back({'a', 'b', 0.5f, 1});
  g.states[1].final = 0;
  return g;
}

// The tests pass temporaries here and use the grammar afterwards, so a loaded grammar must not
// point into the member's bytes.
LoadedGrammar load(const std::string& member) {
  return load_grammar(reinterpret_cast<const unsigned char*>(member.data()), member.size());
}

// T sets how many bytes are overwritten, so calls name it: 4 for the version, 8 for a count.
// memcpy allows offsets such as 26 that are not aligned for T. The caller keeps offset plus size
// within the string.
template <typename T>
void put(std::string& bytes, std::size_t offset, T value) {
  std::memcpy(bytes.data() + offset, &value, sizeof value);
}

// Offsets in the two-state grammar's decoded bytes.
constexpr std::size_t kVersion = 26;
constexpr std::size_t kFlags = 30;
constexpr std::size_t kProperties = 34;
// The properties, start state, state count and transition count take 8 bytes each: 34 + 4 * 8 =
// 66.
constexpr std::size_t kFirstState = 66;
// The 4 bytes skipped are the state's final weight.
constexpr std::size_t kFirstArcCount = kFirstState + 4;
// Past the state's 12 bytes of weight and count, then the transition's two labels and weight: 66 +
// 12 + 12 = 90.
constexpr std::size_t kFirstArcNext = kFirstState + 12 + 12;

// 66 header bytes, a state with one 16-byte transition and a state with none make 106. Each type
// name follows a 4-byte length, hence 4 + 4 = 8 and 8 + 6 + 4 = 18.
TEST(GrammarLoader, TheOffsetsFitTheWrittenFormat) {
  const std::string bytes = testing::transducerBytes(twoStates());
  ASSERT_EQ(bytes.size(), kFirstState + 12 + 16 + 12);
  EXPECT_EQ(bytes.substr(8, 6), "vector");
  EXPECT_EQ(bytes.substr(18, 8), "standard");
}

TEST(GrammarLoader, RefusesDamagedDataWithTheMatchingMessage) {
  const std::string decoded = testing::transducerBytes(twoStates());
  const std::string member = testing::gzipped(decoded);
  struct Row {
    const char* damage;
    std::function<std::string()> bytes;
    std::string_view message;
  };
  // Works on a copy, so no row sees another's damage. `decoded` is held by reference and must
  // outlive the rows.
  auto transducer = [&](std::function<void(std::string&)> damage) {
    return [&decoded, damage] {
      std::string d = decoded;
      damage(d);
      return testing::gzipped(d);
    };
  };
  // A count of 2 needs 32 bytes of transitions where 28 are left. With 1 << 60, count times 16 is
  // 2^64, which wraps to 0 in 64 bits, so a check that multiplies first would let it pass. A gzip
  // member ends in 4 bytes of CRC and 4 of length: size - 8 is the first CRC byte, and the last
  // byte belongs to the length.
  const std::vector<Row> rows = {
      {"magic", transducer([](std::string& d) { d[0] ^= 1; }), kInvalidTransducer},
      {"type", transducer([](std::string& d) { d[8] = 'w'; }), kInvalidTransducer},
      {"arc type", transducer([](std::string& d) { d[18] = 't'; }), kInvalidTransducer},
      {"version 1", transducer([](std::string& d) { put<std::int32_t>(d, kVersion, 1); }), kInvalidTransducer},
      {"flag bit 3", transducer([](std::string& d) { put<std::int32_t>(d, kFlags, 8); }), kInvalidTransducer},
      {"cut inside a state", transducer([](std::string& d) { d.resize(kFirstState + 6); }), kInvalidTransducer},
      {"transitions beyond the bytes", transducer([](std::string& d) { put<std::int64_t>(d, kFirstArcCount, 2); }),
       kInvalidTransducer},
      {"huge transition count",
       transducer([](std::string& d) { put<std::int64_t>(d, kFirstArcCount, std::int64_t{1} << 60); }),
       kInvalidTransducer},
      {"huge state count", transducer([](std::string& d) { put<std::int64_t>(d, 50, std::int64_t{1} << 40); }),
       kInvalidTransducer},
      {"start beyond the states", transducer([](std::string& d) { put<std::int64_t>(d, 42, 2); }),
       kInvalidTransducer},
      {"next state 7", transducer([](std::string& d) { put<std::int32_t>(d, kFirstArcNext, 7); }),
       kInvalidTransducer},
      {"symbol count beyond the bytes",
       [] {
         ToyGrammar g = twoStates();
         g.inputSymbols = true;
         std::string d = testing::transducerBytes(g);
         // The input symbols come before the states, so their table starts at kFirstState and its
         // count is at 66 + 19 = 85.
         put<std::int64_t>(d, kFirstState + 4 + 4 + 3 + 8, std::int64_t{1} << 40);  // after magic, "toy", next key
         return testing::gzipped(d);
       },
       kInvalidTransducer},
      {"symbol flag without a table", transducer([](std::string& d) { put<std::int32_t>(d, kFlags, 1); }),
       kInvalidTransducer},
      {"last byte", [&] { std::string m = member; m.back() ^= 1; return m; }, kInvalidGzip},
      {"a CRC byte", [&] { std::string m = member; m[m.size() - 8] ^= 1; return m; }, kInvalidGzip},
      {"cut member", [&] { return member.substr(0, member.size() - 5); }, kInvalidGzip},
      {"bytes after it", [&] { return member + "x"; }, kInvalidGzip},
      {"no gzip at all", [&] { return decoded; }, kInvalidGzip},
      {"empty", [] { return std::string(); }, kInvalidGzip},
  };
  for (const auto& row : rows) {
    const LoadedGrammar loaded = load(row.bytes());
    // error() may be called only when there is no value, so an accepted row ends the test here.
    ASSERT_FALSE(loaded.has_value()) << row.damage;
    EXPECT_EQ(loaded.error().message, row.message) << row.damage;
  }
}

TEST(GrammarLoader, LoadsWhatTheFormatAllows) {
  const std::string decoded = testing::transducerBytes(twoStates());
  {
    std::string d = decoded;
    put<std::int32_t>(d, kFlags, 4);  // aligned: nothing changes for a vector transducer
    const auto loaded = load(testing::gzipped(d));
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(engine::apply_grammar(**loaded, "a"), "b");
  }
  {
    ToyGrammar g = twoStates();
    g.inputSymbols = true;
    const auto loaded = load(testing::memberBytes(g));
    ASSERT_TRUE(loaded.has_value());
    EXPECT_TRUE((*loaded)->hasInputSymbols());
    EXPECT_FALSE((*loaded)->hasOutputSymbols());
    EXPECT_EQ(engine::apply_grammar(**loaded, "a"), "b");
  }
  {
    ToyGrammar g = twoStates();
    // An infinite final weight means "not final": the transition still reads "a", but no path can
    // end.
    g.states[0].final = std::numeric_limits<float>::infinity();
    g.states[1].final = std::numeric_limits<float>::infinity();
    const auto loaded = load(testing::memberBytes(g));
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ((*loaded)->finalStateCount(), 0);
    EXPECT_EQ(engine::apply_grammar(**loaded, "a"), std::nullopt);
  }
  {
    ToyGrammar g = twoStates();
    // -1 is the format's way to say there is no start state, unlike the start of 2 refused above.
    g.start = -1;
    const auto loaded = load(testing::memberBytes(g));
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ((*loaded)->start(), std::nullopt);
    for (const char* text : {"", "a", "b"}) EXPECT_EQ(engine::apply_grammar(**loaded, text), std::nullopt);
  }
  {
    std::string d = decoded;
    put<std::uint64_t>(d, kProperties, ~std::uint64_t{0});
    const auto loaded = load(testing::gzipped(d));
    ASSERT_TRUE(loaded.has_value());
    // Of 64 set bits only bits 16 to 47 are kept.
    EXPECT_EQ((*loaded)->storedProperties(), 0x0000FFFFFFFF0000ULL);
  }
  {
    ToyGrammar g;
    g.states.resize(2);
    // Label 0 is epsilon. The first two transitions have it as input, the first and third as
    // output, so both counts are 2.
    g.states[0].arcs = {{0, 0, 0, 1}, {0, 'x', 0, 1}, {'a', 0, 0, 1}, {'a', 'b', 0, 1}};
    g.states[1].final = 0;
    const auto loaded = load(testing::memberBytes(g));
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ((*loaded)->inputEpsilonCount(0), 2);
    EXPECT_EQ((*loaded)->outputEpsilonCount(0), 2);
    EXPECT_EQ((*loaded)->inputEpsilonCount(1), 0);
  }
}

}  // namespace
}  // namespace oskeline::fst
