/*
 * Checks the driver's parser, its order of candidates and whole runs, without applying a real
 * grammar. The parser tests compare trees put together with small field builders, and the
 * serialization tests then use the parser to write their own input as mark-up. The run tests
 * replace the engine by a table of accepted texts, so they depend on the exact spacing that
 * serialization produces. The grammars the fixture loads serve only to tell a classifier call from
 * a verbalizer call.
 */
#include "libs/oskeline/src/fst/driver.h"

#include "core/text/text.h"
#include "libs/oskeline/src/fst/loader.h"
#include "libs/oskeline/testing/toy_grammar.h"

#include <gtest/gtest.h>

#include <map>

namespace oskeline::fst::driver {
namespace {

Field str(std::string name, std::string text) { return {std::move(name), Val{Val::Str{std::move(text)}}}; }
Field nested(std::string name, FieldList fields) { return {std::move(name), Val{Val::Nested{std::move(fields)}}}; }
Field flag() { return {"preserve_order", Val{Val::Flag{}}}; }

// The fields own their text, so they may outlive the decoded characters. The cursor is handed out
// for tests that check where parsing stopped.
FieldList parse(std::string_view text, std::size_t* cursorOut = nullptr) {
  const std::u32string chars = korvello::text::toUtf32(text);
  std::size_t cursor = 0;
  FieldList fields = parse_fields(chars, cursor);
  if (cursorOut) *cursorOut = cursor;
  return fields;
}

TEST(ClassifyVerbalizeDriver, ParsesMarkUpAndStopsWhereItDoesNotFit) {
  struct Row {
    std::string markUp;
    FieldList expected;
  };
  // The third row shows how far the quote rule reaches: the quotes after x and before y are
  // followed by neither a space nor the end, so x"} b: "y is one value, and c starts the next
  // field. The rows with missing braces still give complete trees, while a brace at the top level
  // ends the list before anything is read.
  const std::vector<Row> rows = {
      {R"(tokens { cardinal { integer: "23" } } tokens { name: "dogs" })",
       {nested("tokens", {nested("cardinal", {str("integer", "23")})}), nested("tokens", {str("name", "dogs")})}},
      {R"(name: "5"8")", {str("name", "5\"8")}},
      {R"(name: "x"} b: "y" c: "z")", {str("name", "x\"} b: \"y"), str("c", "z")}},
      {R"(name: "x"})", {str("name", "x\"}")}},
      {R"(a { preserve_order: "true" })", {nested("a", {flag()})}},
      {R"(tokens { name: "a" )", {nested("tokens", {str("name", "a")})}},
      {R"(tokens { cardinal { integer: "1")", {nested("tokens", {nested("cardinal", {str("integer", "1")})})}},
      {"a b", {nested("a", {nested("b", {})})}},
      {"name:", {str("name", "")}},
      {"} a: \"1\"", {}},
      {"", {}},
  };
  for (const auto& row : rows) EXPECT_EQ(parse(row.markUp), row.expected) << row.markUp;

  std::size_t cursor = 0;
  EXPECT_EQ(parse(R"(preserve_order: "true")", &cursor), FieldList{flag()});
  EXPECT_EQ(cursor, 16u);  // at the quote, which ends the list
}

TEST(ClassifyVerbalizeDriver, StopsAtSixtyFourLevelsOfNesting) {
  std::string deep;
  for (int i = 0; i < 100; ++i) deep += "a { ";
  const FieldList fields = parse(deep);
  int depth = 0;
  const FieldList* level = &fields;
  // Every level holds one field, so following the first one down counts the nested fields until
  // the innermost, empty list.
  while (!level->empty()) {
    ++depth;
    level = &std::get<Val::Nested>(level->front().val.value).fields;
  }
  // The field that would open level 64 is refused, which leaves 63 nested ones around an empty
  // list.
  EXPECT_EQ(depth, kMaxNesting - 1);
  // One field per level has one order, and the innermost empty list still counts as one, so a tree
  // of the greatest depth the parser gives is serialized and not cut off.
  EXPECT_EQ(serialize(fields).size(), 1u);
}

TEST(ClassifyVerbalizeDriver, SerializesCandidatesInOrder) {
  EXPECT_EQ(serialize(parse(R"(tokens { cardinal { integer: "23" } })")),
            std::vector<std::string>{" tokens {  cardinal { integer: \"23\"  }  } "});
  // Two fields without preserve_order come in both orders, the parsed one first; the next case
  // adds the flag and leaves one.
  EXPECT_EQ(serialize(parse(R"(tokens { money { currency: "$" integer_part: "5" } })")),
            (std::vector<std::string>{" tokens {  money { currency: \"$\" integer_part: \"5\"  }  } ",
                                      " tokens {  money { integer_part: \"5\" currency: \"$\"  }  } "}));
  EXPECT_EQ(serialize(parse(R"(tokens { money { currency: "$" integer_part: "5" preserve_order: true } })")),
            std::vector<std::string>{
                " tokens {  money { currency: \"$\" integer_part: \"5\" preserve_order: true  }  } "});
  const FieldList abc = {str("a", "1"), str("b", "2"), str("c", "3")};
  std::vector<std::string> orders;
  for (const auto& order : permutations(abc)) {
    std::string names;
    for (const auto& field : order) names += field.name;
    orders.push_back(names);
  }
  EXPECT_EQ(orders, (std::vector<std::string>{"abc", "acb", "bac", "bca", "cab", "cba"}));
  // An empty list has one order, the empty one; with none, a nested level without fields could not
  // be serialized.
  EXPECT_EQ(permutations({}).size(), 1u);
}

// A fake engine: the classifier gives fixed mark-up, the verbalizer a table
// of accepted candidates; every call is counted.
class FakeEngine {
public:
  // No mark-up stands for a classifier that rejects the input.
  FakeEngine(const Grammar& classify, std::optional<std::string> markUp) : classify_(classify), markUp_(markUp) {}

  // Looked up by the whole candidate text, so a key must match the driver's spacing to the
  // character.
  std::map<std::string, std::string> accepted;
  // Counts rejected candidates as well as accepted ones, which is how the tests see that the
  // search is lazy.
  std::size_t verbalizerCalls = 0;

  ApplyFunction function() {
    // Captures this, so the fake has to outlive the function it returns.
    return [this](const Grammar& grammar, std::string_view text) -> std::optional<std::string> {
      // The grammar is recognised by its address, not its content: the classifier and the
      // verbalizer must be two objects, even though the fixture builds both from the same pairs.
      if (&grammar == &classify_) return markUp_;
      ++verbalizerCalls;
      const auto found = accepted.find(std::string(text));
      if (found == accepted.end()) return std::nullopt;
      return found->second;
    };
  }

private:
  const Grammar& classify_;
  std::optional<std::string> markUp_;
};

class DriverRun : public ::testing::Test {
protected:
  DriverRun() {
    for (auto* slot : {&classify_, &verbalize_}) {
      const std::string member = testing::memberBytes(testing::stringPairs({{"a", "a", 0}}));
      *slot = *load_grammar(reinterpret_cast<const unsigned char*>(member.data()), member.size());
    }
  }

  static std::string name(const std::string& value) { return "tokens { name: \"" + value + "\" } "; }
  // The form in which the driver writes such a token back: a space in front, and two before the
  // closing brace, one from the value and one from the wrapper.
  static std::string nameCandidate(const std::string& value) { return " tokens { name: \"" + value + "\"  } "; }

  // Runs with name tokens that speak themselves.
  std::string runNames(const std::vector<std::string>& tokens, std::string_view input, std::string_view joiner,
                       RunStats* stats = nullptr) {
    std::string markUp;
    for (const auto& token : tokens) markUp += name(token);
    FakeEngine fake(*classify_, markUp);
    for (const auto& token : tokens) fake.accepted[nameCandidate(token)] = token;
    return run(*classify_, *verbalize_, nullptr, input, joiner, fake.function(), stats);
  }

  std::shared_ptr<const Grammar> classify_;
  std::shared_ptr<const Grammar> verbalize_;
};

TEST_F(DriverRun, RestoresTheInputsSpacingAroundPunctuation) {
  struct Row {
    std::vector<std::string> tokens;
    std::string input;
    std::string expected;
  };
  // Joining with spaces gives "( a )" for the third row, and the input's "(a)" takes both out
  // again. In the fourth, the two backquotes of the input are compared as one double quote, so the
  // space after the quote goes.
  const std::vector<Row> rows = {
      {{"Hello", ",", "world"}, "Hello , world", "Hello , world"},
      {{"Hello", ",", "world"}, "Hello, world", "Hello, world"},
      {{"(", "a", ")"}, "(a)", "(a)"},
      {{"\"", "a"}, "``a", "\"a"},
      {{"twenty three", "dogs", "."}, "23 dogs.", "twenty three dogs."},
  };
  for (const auto& row : rows) EXPECT_EQ(runNames(row.tokens, row.input, " "), row.expected) << row.input;
}

TEST_F(DriverRun, EdgesOfTheRun) {
  FakeEngine noResult(*classify_, std::nullopt);
  // The double space and the blanks at the ends survive, because a rejected input skips all later
  // steps.
  EXPECT_EQ(run(*classify_, *verbalize_, nullptr, " a  b ", " ", noResult.function()), " a  b ");

  FakeEngine blank(*classify_, "  \n ");
  // Blank mark-up is a successful classification with no tokens, so the result is empty and not
  // the input.
  EXPECT_EQ(run(*classify_, *verbalize_, nullptr, "x", " ", blank.function()), "");

  // The middle token has no verbalization and is dropped.
  const std::string markUp = name("a") + "tokens { unknown: \"x\" } " + name("b");
  // With a space as joiner the dropped token leaves two in a row, which are squeezed to one. With
  // an empty joiner a and b are joined directly: both are name tokens, and the dropped one between
  // them does not change that.
  for (const auto& [joiner, expected] : {std::pair{" ", "a b"}, {"", "ab"}}) {
    FakeEngine fake(*classify_, markUp);
    fake.accepted = {{nameCandidate("a"), "a"}, {nameCandidate("b"), "b"}};
    RunStats stats;
    EXPECT_EQ(run(*classify_, *verbalize_, nullptr, "a x b", joiner, fake.function(), &stats), expected);
    EXPECT_EQ(stats.droppedTokens, 1u);
  }
}

TEST_F(DriverRun, TriesCandidatesLazilyUpToTheCap) {
  FakeEngine third(*classify_, R"(tokens { t { a: "1" b: "2" c: "3" } })");
  // The orders come as abc, acb, bac, so this one is the third call and nothing is tried after it.
  third.accepted[" tokens {  t { b: \"2\" a: \"1\" c: \"3\"  }  } "] = "spoken";
  EXPECT_EQ(run(*classify_, *verbalize_, nullptr, "x", " ", third.function()), "spoken");
  EXPECT_EQ(third.verbalizerCalls, 3u);

  // Ten fields have 3,628,800 orders, far beyond the cap, so the count below shows that the cap
  // ends the search and that the token is then dropped.
  std::string tenFields = "tokens { t { ";
  for (char c = 'a'; c < 'a' + 10; ++c) tenFields += std::string(1, c) + ": \"1\" ";
  tenFields += "} }";
  FakeEngine nothing(*classify_, tenFields);
  RunStats stats;
  EXPECT_EQ(run(*classify_, *verbalize_, nullptr, "x", " ", nothing.function(), &stats), "");
  EXPECT_EQ(nothing.verbalizerCalls, kMaxCandidates);
  EXPECT_EQ(stats.droppedTokens, 1u);
}

}  // namespace
}  // namespace oskeline::fst::driver
