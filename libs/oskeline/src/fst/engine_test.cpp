#include "libs/oskeline/src/fst/engine.h"

#include "libs/oskeline/src/fst/loader.h"

#include "libs/oskeline/src/fst/loaded_toy_grammar_test_support.h"
#include "libs/oskeline/testing/toy_grammar.h"

#include <gtest/gtest.h>

namespace oskeline::fst::engine {
namespace {

using testing::loaded;
using testing::ToyGrammar;

std::shared_ptr<const Grammar> pairs(const std::vector<std::tuple<std::string, std::string, float>>& list) {
  return loaded(testing::stringPairs(list));
}

TEST(TransducerEngine, ChoosesTheCheapestPathAndReadsItsOutput) {
  struct Row {
    const char* what;
    std::shared_ptr<const Grammar> grammar;
    std::string text;
    std::optional<std::string> expected;
  };
  const std::vector<Row> rows = {
      {"cheaper of two", pairs({{"a", "x", 1.0f}, {"a", "y", 0.5f}}), "a", "y"},
      {"empty output wins", pairs({{"a", "", 0.2f}, {"a", "x", 1.0f}}), "a", std::nullopt},
      {"negative arc", pairs({{"a", "x", 0.0f}, {"a", "y", -1.0f}}), "a", "y"},
      {"no path", pairs({{"a", "x", 0.0f}}), "b", std::nullopt},
      {"split character", pairs({{"d\xC3\xA9", "d\xC3", 0.0f}}), "d\xC3\xA9", "d\xEF\xBF\xBD"},
      {"empty text, empty-input path", pairs({{"", "", 0.0f}, {"a", "x", 0.0f}}), "", std::nullopt},
  };
  for (const auto& row : rows) {
    ASSERT_TRUE(row.grammar) << row.what;
    EXPECT_EQ(apply_grammar(*row.grammar, row.text), row.expected) << row.what;
  }

  ToyGrammar emits;  // the empty text through an empty-input path that writes "e"
  emits.states.resize(2);
  emits.states[0].arcs = {{0, 'e', 0, 1}};
  emits.states[1].final = 0;
  EXPECT_EQ(apply_grammar(*loaded(emits), ""), "e");
}

ToyGrammar readsAThenCycles(float first, float second) {
  // "a" read as "x" into a final state that has an empty-input cycle.
  ToyGrammar g;
  g.states.resize(3);
  g.states[0].arcs = {{'a', 'x', 0, 1}};
  g.states[1].final = 0;
  g.states[1].arcs = {{0, 'n', first, 2}};
  g.states[2].arcs = {{0, 'm', second, 1}};
  return g;
}

TEST(TransducerEngine, EndsOnEmptyInputCycles) {
  EXPECT_EQ(apply_grammar(*loaded(readsAThenCycles(0.0f, 0.0f)), "a"), "x");
  EXPECT_EQ(apply_grammar(*loaded(readsAThenCycles(0.5f, 0.6f)), "a"), "x");
  // A negative cycle: the back pointers form a loop; the walk gives up.
  EXPECT_EQ(apply_grammar(*loaded(readsAThenCycles(-1.0f, -1.0f)), "a"), std::nullopt);
}

TEST(TransducerEngine, SearchesInOnePassWithoutRevisitingBackEdges) {
  // After "a": S reaches X (5), Z (3, final) and Y (0); X reaches the final
  // F (0) and Y (100); Y leads back to X (0). The composed machine lists each
  // state's arcs the other way round, so the search explores X first and
  // processes S, Z, X, Y, F: X passes 5 on to F before Y lowers X to 0, and Z
  // wins with 3. An exhaustive search would take F through Y at 0 ("0y34").
  ToyGrammar g;
  g.states.resize(6);
  g.states[0].arcs = {{'a', '0', 0, 1}};
  g.states[1].arcs = {{0, 'x', 5, 2}, {0, '9', 3, 4}, {0, 'y', 0, 3}};
  g.states[2].arcs = {{0, '4', 0, 5}, {0, '5', 100, 3}};
  g.states[3].arcs = {{0, '3', 0, 2}};
  g.states[4].final = 0;
  g.states[5].final = 0;
  EXPECT_EQ(apply_grammar(*loaded(g), "a"), "09");
}

TEST(TransducerEngine, TiesGoToTheLowerComposedState) {
  ToyGrammar g;
  g.states.resize(3);
  g.states[0].arcs = {{'a', 'x', 0, 1}, {'a', 'y', 0, 2}};
  g.states[1].final = 0;
  g.states[2].final = 0;
  Trace trace;
  EXPECT_EQ(apply_grammar(*loaded(g), "a", &trace), "x");
  EXPECT_EQ(trace.finalState, 1);

  // The same outputs, the final states listed the other way round.
  g.states[0].arcs = {{'a', 'y', 0, 2}, {'a', 'x', 0, 1}};
  EXPECT_EQ(apply_grammar(*loaded(g), "a", &trace), "y");
  EXPECT_EQ(trace.finalState, 1);
}

TEST(TransducerEngine, UnsortedArcsGiveNoResult) {
  ToyGrammar g;
  g.states.resize(2);
  g.states[0].arcs = {{'b', 'b', 0, 1}, {'a', 'a', 0, 1}};
  g.states[1].final = 0;
  EXPECT_EQ(apply_grammar(*loaded(g), "a"), std::nullopt);
  EXPECT_EQ(apply_grammar(*pairs({{"a", "x", 0}}), "a"), "x");  // and the process goes on
}

TEST(TransducerEngine, RefusesTextsLongerThanTheLimit) {
  ToyGrammar g;
  g.states.resize(1);
  g.states[0].final = 0;
  g.states[0].arcs = {{'a', 'b', 0, 0}};
  const auto grammar = loaded(g);
  EXPECT_EQ(apply_grammar(*grammar, std::string(kMaxTextBytes, 'a')), std::string(kMaxTextBytes, 'b'));
  EXPECT_EQ(apply_grammar(*grammar, std::string(kMaxTextBytes + 1, 'a')), std::nullopt);
}

}  // namespace
}  // namespace oskeline::fst::engine
