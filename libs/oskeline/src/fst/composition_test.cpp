// The direct composition against the transducer library's: the same machine,
// bit for bit (numbering, transition order, weights), on toy grammars that
// reach its corners and on every composition the bundled grammars make for
// the sentences of testdata/oskeline in all seven languages.
#include "libs/oskeline/facility/composition.h"

#include "libs/oskeline/src/fst/driver.h"
#include "libs/oskeline/src/fst/engine.h"
#include "libs/oskeline/src/fst/loader.h"
#include "libs/oskeline/src/fst/pipelines.h"
#include "libs/oskeline/src/fst/loaded_toy_grammar_test_support.h"
#include "libs/oskeline/testing/toy_grammar.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace oskeline::fst {
namespace {

using testing::loaded;
using testing::ToyGrammar;

std::string describe(const ComposedArc& arc) {
  std::ostringstream out;
  out << "(" << arc.ilabel << ":" << arc.olabel << " w" << arc.weight << " bits "
      << std::bit_cast<std::uint32_t>(arc.weight) << " -> " << arc.next << ")";
  return out.str();
}

// Where the two machines first differ; empty when they are the same.
std::string difference(const std::optional<ComposedMachine>& direct, const std::optional<ComposedMachine>& library) {
  if (direct.has_value() != library.has_value()) {
    return direct ? "only the direct route has a machine" : "only the library has a machine";
  }
  if (!direct) return "";
  if (direct->start != library->start) return "start";
  if (direct->states.size() != library->states.size()) {
    return "states " + std::to_string(direct->states.size()) + " against " + std::to_string(library->states.size());
  }
  for (std::size_t s = 0; s < direct->states.size(); ++s) {
    const ComposedState& a = direct->states[s];
    const ComposedState& b = library->states[s];
    const auto bits = [](const std::optional<float>& w) { return w ? std::bit_cast<std::uint32_t>(*w) : 0u; };
    if (a.final.has_value() != b.final.has_value() || bits(a.final) != bits(b.final)) {
      return "final of state " + std::to_string(s);
    }
    if (a.arcCount != b.arcCount) return "transitions of state " + std::to_string(s);
    for (std::uint32_t i = 0; i < a.arcCount; ++i) {
      const ComposedArc& x = direct->arcs[a.firstArc + i];
      const ComposedArc& y = library->arcs[b.firstArc + i];
      if (x.ilabel != y.ilabel || x.olabel != y.olabel || x.next != y.next ||
          std::bit_cast<std::uint32_t>(x.weight) != std::bit_cast<std::uint32_t>(y.weight)) {
        return "state " + std::to_string(s) + " transition " + std::to_string(i) + ": " + describe(x) + " against " +
               describe(y);
      }
    }
  }
  return "";
}

ToyGrammar states(std::size_t count) {
  ToyGrammar g;
  g.states.resize(count);
  return g;
}

TEST(Composition, TheDirectRouteBuildsTheLibrarysMachineOnToyGrammars) {
  struct Row {
    const char* what;
    ToyGrammar grammar;
    std::vector<std::string> texts;
    bool direct;
  };
  std::vector<Row> rows;

  // Equal outputs to two finals, a branch that reads the next byte and then
  // dies, a loop at the start.
  ToyGrammar ties = states(4);
  ties.states[0].arcs = {{'a', 'x', 0, 1}, {'a', 'y', 0, 2}, {'a', 'z', 0, 3}, {'b', 'b', 0.5f, 0}};
  ties.states[1].final = 0;
  ties.states[2].final = 0;
  ties.states[3].arcs = {{'q', 'q', 0, 1}};
  rows.push_back({"ties and dead branches", ties, {"a", "ba", "aq", "bbaq", "c", "", "ab"}, true});

  // Branches that read the next byte and die on the one after it, on the
  // third, or on the text's end, one of them after empty-input transitions
  // on both sides.
  ToyGrammar lookahead = states(8);
  lookahead.states[0].arcs = {{0, 'e', 0, 6}, {'a', 'x', 0, 1}, {'a', 'z', 0.5f, 4}};
  lookahead.states[1].arcs = {{0, 'y', 0, 2}};
  lookahead.states[2].arcs = {{'b', 'b', 0, 3}};
  lookahead.states[3].final = 0;
  lookahead.states[4].arcs = {{'b', 'w', 1, 5}, {'c', 'c', 0, 5}};
  lookahead.states[5].final = 0;
  lookahead.states[6].arcs = {{'a', 'v', 0, 7}};
  lookahead.states[7].arcs = {{0, 'u', 0, 3}, {'d', 'd', 0, 5}};
  rows.push_back({"dead on the byte after next", lookahead, {"ab", "ac", "ad", "a", "abb", "aab", "b", "abc", "acd", "aad"}, true});

  // An empty-input cycle after the final state, and one before it.
  ToyGrammar cycles = states(4);
  cycles.states[0].arcs = {{0, 's', 0.25f, 3}, {'a', 'x', 0, 1}};
  cycles.states[1].final = 0;
  cycles.states[1].arcs = {{0, 'n', 0.5f, 2}};
  cycles.states[2].arcs = {{0, 'm', 0.25f, 1}, {'a', 'y', 0, 1}};
  cycles.states[3].arcs = {{0, 't', 0, 0}};
  rows.push_back({"empty-input cycles", cycles, {"a", "aa", "aaa", ""}, true});

  // Transitions alike in labels and target are merged: a few of them, and
  // more than a handful, with equal weights of both signs of zero.
  ToyGrammar alike = states(3);
  alike.states[0].arcs = {{'a', 'x', 1, 1}, {'a', 'x', 0.5f, 1}, {'a', 'y', 0, 1}, {'a', 'x', 0.5f, 1}};
  for (int i = 0; i < 12; ++i) {
    const float weight = i % 4 == 0 ? -0.0f : (i % 4 == 1 ? 0.0f : static_cast<float>(i) / 8);
    alike.states[0].arcs.push_back({'b', 'p' + i % 3, weight, 1 + i % 2});
  }
  alike.states[1].final = 0;
  alike.states[2].final = -0.0f;
  rows.push_back({"alike transitions", alike, {"a", "b", "ab"}, true});

  // A final state without transitions, a dead one, negative weights.
  ToyGrammar ends = states(4);
  ends.states[0].arcs = {{'a', 'a', -2, 1}, {'a', 'b', 1, 2}, {'a', 'c', -1000.0001f, 3}};
  ends.states[1].final = -0.5f;
  ends.states[3].final = 200;
  ends.states[3].arcs = {{'a', 'd', 0, 3}};
  rows.push_back({"ends and negative weights", ends, {"a", "aa", "aaa", "b"}, true});

  // A final start that loops, and a text with a zero byte (which the
  // library reads as an empty label).
  ToyGrammar loop = states(1);
  loop.states[0].final = 0.25f;
  loop.states[0].arcs = {{'a', 'a', 0, 0}};
  rows.push_back({"final start", loop, {"", "aaa", std::string("a\0a", 3)}, true});

  rows.push_back({"multi-byte pairs",
                  testing::stringPairs({{"d\xC3\xA9", "x", 0}, {"d", "y", 1}, {"\xC3\xA9", "", 0}}),
                  {"d\xC3\xA9", "d", "\xC3\xA9", "\xC3"}, true});

  // More composed states a byte than the table of them starts with room
  // for, so that it grows while they are met.
  ToyGrammar dense = states(128);
  for (int from = 0; from < 128; ++from) {
    for (int to = 0; to < 128; ++to) {
      dense.states[from].arcs.push_back({'a', 'a' + (from + to) % 26, static_cast<float>((from * to) % 7) / 4, to});
    }
    if (from % 9 == 0) dense.states[from].final = static_cast<float>(from % 5);
  }
  rows.push_back({"dense", dense, {"aa", "aaaaaaaa"}, true});

  // What the direct route leaves to the library: a transition empty on both
  // sides, a label beyond a byte, unsorted transitions, a weight outside the
  // semiring.
  ToyGrammar emptyPair = states(2);
  emptyPair.states[0].arcs = {{0, 0, 0.5f, 1}, {'a', 'x', 0, 1}};
  emptyPair.states[1].final = 0;
  emptyPair.states[1].arcs = {{'a', 'y', 0, 0}};
  rows.push_back({"empty pair", emptyPair, {"", "a", "aa"}, false});
  ToyGrammar wide = states(2);
  wide.states[0].arcs = {{'a', 300, 0, 1}};
  wide.states[1].final = 0;
  rows.push_back({"wide label", wide, {"a"}, false});
  ToyGrammar unsorted = states(2);
  unsorted.states[0].arcs = {{'b', 'b', 0, 1}, {'a', 'a', 0, 1}};
  unsorted.states[1].final = 0;
  rows.push_back({"unsorted", unsorted, {"a", "b"}, false});
  ToyGrammar notANumber = states(2);
  notANumber.states[0].arcs = {{'a', 'a', std::numeric_limits<float>::quiet_NaN(), 1}};
  notANumber.states[1].final = 0;
  rows.push_back({"NaN weight", notANumber, {"a"}, false});

  for (const Row& row : rows) {
    const auto grammar = loaded(row.grammar);
    ASSERT_TRUE(grammar) << row.what;
    EXPECT_EQ(grammar->composesDirectly(), row.direct) << row.what;
    for (const std::string& text : row.texts) {
      EXPECT_EQ(difference(composeWithText(*grammar, text), composeWithTextByLibrary(*grammar, text)), "")
          << row.what << ", text \"" << text << "\"";
    }
  }
}

struct Pipeline {
  const char* code;
  const GrammarGlobal* classify;
  const GrammarGlobal* verbalize;
  const GrammarGlobal* post;
  const char* joiner;
};

std::vector<std::string> corpusSentences(const std::string& code) {
  std::ifstream file(std::string(KORVELLO_OSKELINE_CORPUS) + "/" + code + ".tsv");
  std::vector<std::string> sentences;
  std::string line;
  while (std::getline(file, line)) {
    std::istringstream fields(line);
    std::string kind, before, written, after;
    std::getline(fields, kind, '\t');
    std::getline(fields, before, '\t');
    std::getline(fields, written, '\t');
    std::getline(fields, after, '\t');
    sentences.push_back(before + written + after);
  }
  return sentences;
}

TEST(Composition, TheBundledGrammarsComposeTheCorpusAsTheLibraryDoes) {
  const Pipeline pipelines[] = {
      {"en", &en::CLASSIFY, &en::VERBALIZE, &en::POST, " "}, {"de", &de::CLASSIFY, &de::VERBALIZE, nullptr, " "},
      {"es", &es::CLASSIFY, &es::VERBALIZE, nullptr, " "},   {"fr", &fr::CLASSIFY, &fr::VERBALIZE, nullptr, " "},
      {"hi", &hi::CLASSIFY, &hi::VERBALIZE, &hi::POST, " "}, {"ja", &ja::CLASSIFY, &ja::VERBALIZE, nullptr, ""},
      {"zh", &zh::CLASSIFY, &zh::VERBALIZE, nullptr, ""},
  };
  for (const Pipeline& p : pipelines) {
    const Grammar* classify = p.classify->grammar();
    const Grammar* verbalize = p.verbalize->grammar();
    const Grammar* post = p.post ? p.post->grammar() : nullptr;
    ASSERT_TRUE(classify && verbalize && (post || !p.post)) << p.code;
    // The bundled grammars must keep the direct route: the library's takes
    // many times as long.
    for (const Grammar* g : {classify, verbalize, post}) {
      if (g) {
        EXPECT_TRUE(g->composesDirectly()) << p.code;
      }
    }
    std::vector<std::string> texts = corpusSentences(p.code);
    ASSERT_GE(texts.size(), 200u) << p.code;
    // Longer texts too: two runs of eight sentences.
    for (std::size_t i = 0; i + 8 <= texts.size() && i < 16; i += 8) {
      std::string run;
      for (std::size_t j = i; j < i + 8; ++j) run += texts[j] + " ";
      texts.push_back(run);
    }
    std::size_t compared = 0;
    std::size_t differing = 0;
    const driver::ApplyFunction apply = [&](const Grammar& g, std::string_view text) {
      ++compared;
      const std::string found = difference(composeWithText(g, text), composeWithTextByLibrary(g, text));
      if (!found.empty() && ++differing <= 5) {
        ADD_FAILURE() << p.code << ": \"" << text << "\": " << found;
      }
      return engine::apply_grammar(g, text);
    };
    for (const std::string& text : texts) driver::run(*classify, *verbalize, post, text, p.joiner, apply);
    EXPECT_EQ(differing, 0u) << p.code << " of " << compared << " compositions";
    EXPECT_GT(compared, texts.size() * 2) << p.code;
  }
}

}  // namespace
}  // namespace oskeline::fst
