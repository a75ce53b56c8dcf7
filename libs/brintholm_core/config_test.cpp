/*
 * Checks `Config` from the outside: how JSON gets in and out of it, how values compare and hash,
 * how names are looked up, and what each accessor gives for a kind it does not serve. Most
 * expectations pin places where two similar paths differ on purpose, such as the object-model
 * reader against the decoder, or `==` against the kind. The tests share no state and can run in
 * any order. `sameValue` is the stricter comparison used where `==` alone would let an integer
 * pass for a boolean.
 */
#include "libs/brintholm_core/config.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/json.h"
#include <limits>
#include <unordered_set>

namespace brintholm {
namespace {

using Json = nlohmann::json;
using Kind = Config::Kind;

// The same document goes through both readers, so each pair of expectations shows one difference
// or one agreement between them.
TEST(Config, TheTwoJsonReadersDifferOnBooleansAndPairs) {
  const Json object = Json::parse(R"({"a": true, "b": 2.5, "c": 3.0, "d": null, "e": false})");

  const Config model = Config::fromJsonObject(object);
  EXPECT_EQ(model.child("a").kind(), Kind::integer);
  EXPECT_EQ(model.child("a").asInteger(), 1);
  EXPECT_EQ(model.child("e").asInteger(), 0);
  EXPECT_EQ(model.child("b").kind(), Kind::floating);
  EXPECT_EQ(model.child("b").asFloating(), 2.5f);
  EXPECT_EQ(model.child("c").kind(), Kind::integer);
  EXPECT_EQ(model.child("c").asInteger(), 3);
  EXPECT_EQ(model.child("d").kind(), Kind::null);

  const Config decoded = Config::decode(object);
  EXPECT_EQ(decoded.child("a").kind(), Kind::boolean);
  EXPECT_EQ(decoded.child("a").asBool(), true);
  EXPECT_EQ(decoded.child("b").kind(), Kind::floating);
  EXPECT_EQ(decoded.child("b").asFloating(), 2.5f);
  // `asInteger` gives nothing for a floating value, so this also proves that the decoder turns 3.0
  // into an integer, as the object model does.
  EXPECT_EQ(decoded.child("c").asInteger(), 3);
  EXPECT_EQ(decoded.child("d").kind(), Kind::null);

  const Json pair = Json::parse(R"([7, "x"])");
  const Config token = Config::decode(pair);
  EXPECT_EQ(token.kind(), Kind::token);
  EXPECT_EQ(token.tokenValue(), (std::pair<std::uint64_t, std::string>(7, "x")));
  const Config array = Config::fromJsonObject(pair);
  ASSERT_EQ(array.kind(), Kind::array);
  EXPECT_EQ(array.asArray()->at(0).asInteger(), 7);
  EXPECT_EQ(array.asArray()->at(1).asString(), "x");
  // Not a token for the decoder: a negative or a fractional first element, a third element.
  for (const char* text : {R"([-1, "x"])", R"([1.5, "x"])", R"([1, "x", 2])", R"(["x", 1])"}) {
    // The last text has the right two elements in the wrong order: the decoder wants the
    // identifier first, although `tokenValue` reads an array with the text first.
    EXPECT_EQ(Config::decode(Json::parse(text)).kind(), Kind::array) << text;
  }
}

// Equal and of the same kind all the way down.
bool sameValue(const Config& a, const Config& b) {
  // `==` holds for 1 and true, so the kinds are compared first, and again at each level of the
  // recursion.
  if (a.kind() != b.kind() || !(a == b)) return false;
  if (const auto* d = a.dictionaryIfAny()) {
    const auto* e = b.dictionaryIfAny();
    // With equal sizes, finding every key of one side in the other proves that the key sets are
    // the same; the order of entries plays no part.
    if (d->size() != e->size()) return false;
    for (const auto& [key, value] : *d) {
      auto it = e->find(key);
      if (it == e->end() || !sameValue(value, it->second)) return false;
    }
  }
  if (const auto* x = a.arrayIfAny()) {
    const auto* y = b.arrayIfAny();
    if (x->size() != y->size()) return false;
    for (std::size_t i = 0; i < x->size(); ++i) {
      if (!sameValue((*x)[i], (*y)[i])) return false;
    }
  }
  return true;
}

// The direct text reader must match the route through a JSON tree, which serves here as the
// reference.
TEST(Config, ReadingTextGivesWhatTheObjectModelGives) {
  // The vocabulary holds a precomposed and a decomposed é, which must stay two keys. The scores
  // include 18446744073709551615, too big for a signed 64-bit integer, and -9223372036854775808,
  // the smallest one that fits. "twice" checks that the later of two equal keys wins.
  const std::string text = R"({"model": {"vocab": {"a": 0, "\u00e9": 1, "e\u0301": 2}, "merges": ["a b", ["c", "d"]],
                               "scores": [-1.5, 3.0, 1e40, 18446744073709551615, -9223372036854775808]},
                              "flags": [true, false, null], "twice": 1, "twice": "later", "empty": {}, "none": []})";
  const Config read = Config::fromJsonText(text);
  EXPECT_TRUE(sameValue(read, Config::fromJsonObject(Json::parse(text))));
  EXPECT_EQ(read.child("twice").asString(), "later");
  // Arrays and objects nested in each other, each closing between siblings' members.
  for (const char* nested : {"[1, 2.5]", R"([[1, [2, {"k": [3, {}], "j": 4}]], {"a": [{"b": {"c": []}}, 5]}, 6])"}) {
    EXPECT_TRUE(sameValue(Config::fromJsonText(nested), Config::fromJsonObject(Json::parse(nested)))) << nested;
  }
  // 513 nested arrays are one level too many; the last expectation of this test accepts 512, so
  // the two together fix the limit exactly.
  const std::string deep = std::string(513, '[') + std::string(513, ']');
  for (const std::string& broken : {std::string("{"), std::string(R"({"a": })"), std::string("[1,]"), std::string(), deep}) {
    // Only the first 16 characters go into the message, since the deep text is 1026 characters
    // long.
    EXPECT_THROW(Config::fromJsonText(broken), korvello::JsonError) << broken.substr(0, 16);
  }
  EXPECT_EQ(Config::fromJsonText(std::string(512, '[') + std::string(512, ']')).kind(), Kind::array);
}

TEST(Config, NumbersBeyondTheExactRanges) {
  // Held exactly by neither an integer nor a float: rounded to single precision.
  EXPECT_EQ(Config::fromJsonObject(Json::parse("0.1")).asFloating(), 0.1f);
  // This is 2^64 - 1, above the largest signed 64-bit integer, so the object model falls back to a
  // floating value.
  EXPECT_EQ(Config::fromJsonObject(Json::parse("18446744073709551615")).kind(), Kind::floating);
  EXPECT_EQ(Config::fromJsonObject(Json::parse("-9223372036854775808")).asInteger(), INT64_MIN);
  // The decoder gives null for a number beyond the range of single precision instead of an
  // infinity.
  EXPECT_EQ(Config::decode(Json::parse("1e300")).kind(), Kind::null);
  // The number as written stays within reach of `asDouble`, on every reader,
  // while the value compares as its single-precision rounding.
  const Config read[] = {Config::fromJsonObject(Json::parse("-2.000000001")), Config::fromJsonText("-2.000000001"),
                         Config::decode(Json::parse("-2.000000001"))};
  // Neighbouring floats near 2 lie more than 1e-7 apart, so -2.000000001 rounds to -2.0f while the
  // double keeps the last digit.
  for (const Config& value : read) {
    EXPECT_EQ(value.asDouble(), -2.000000001) << value.description();
    EXPECT_EQ(value.asFloating(), -2.0f);
    EXPECT_EQ(value, Config(-2.0f));
    // Equal values need equal hashes, so the extra digits kept for `asDouble` must stay out of the
    // hash.
    EXPECT_EQ(value.hashValue(), Config(-2.0f).hashValue());
  }
  EXPECT_EQ(Config(7).asDouble(), 7.0);
  EXPECT_EQ(Config("7").asDouble(), std::nullopt);
}

// The dictionary mixes a token, each scalar kind and a nested dictionary, so one round trip covers
// them together.
TEST(Config, TokensAndValuesSurviveEncoding) {
  const Config original = Config::dictionary({
      {"token", Config(Config::Token{42, "hello"})},
      {"list", Config::array({1, 0.1f, "x", nullptr, true})},
      {"nested", Config::dictionary({{"k", "v"}})},
  });
  const Json encoded = original.encode();
  EXPECT_EQ(encoded["token"], Json::parse(R"([42, "hello"])"));
  // The float is written as 0.1, not as the longer digits its widening to double would show.
  EXPECT_EQ(encoded["list"].dump(), R"([1,0.1,"x",null,true])");
  const Config back = Config::decode(encoded);
  EXPECT_EQ(back, original);
  // `==` can hold across kinds, so the kind is checked on its own.
  EXPECT_EQ(back.child("token").kind(), Kind::token);
}

// Each row is compared in both directions, because equality must be symmetric even where it is not
// transitive.
TEST(Config, EqualityTable) {
  struct Row {
    Config a, b;
    bool equal;
  };
  // The float 1.0f equals the integer 1 but not true, since `asBool` gives nothing for a floating
  // value. Containers compare their elements by the same rules, so {"a": 1} equals {"a": true}.
  const Row rows[] = {
      {1, 1.0f, true},
      {1, true, true},
      {"1", true, true},
      {"True", true, true},
      {"1", 1, false},  // not transitive
      {2, true, false},
      {2, false, true},  // every integer but 1 is false
      {0.0f, -0.0f, true},
      {Config(std::numeric_limits<float>::quiet_NaN()), Config(std::numeric_limits<float>::quiet_NaN()), false},
      {1.0f, true, false},
      {"a", "a", true},
      {Config(u"\u00E9"), Config(u"e\u0301"), false},
      {Config(), Config(), true},
      {Config(), 0, false},
      {Config::array({1, 2}), Config::array({1.0f, 2}), true},
      {Config::array({1, 2}), Config::array({1}), false},
      {Config::dictionary({{"a", 1}}), Config::dictionary({{"a", true}}), true},
      {Config::dictionary({{"a", 1}}), Config::dictionary({{"b", 1}}), false},
      {Config(Config::Token{1, "x"}), Config(Config::Token{1, "x"}), true},
      {Config(Config::Token{1, "x"}), Config::array({"x", 1}), false},
  };
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    EXPECT_EQ(rows[i].a == rows[i].b, rows[i].equal) << "row " << i;
    EXPECT_EQ(rows[i].b == rows[i].a, rows[i].equal) << "row " << i << " reversed";
  }
  // Equal values hash alike; those equal only through a conversion need not.
  EXPECT_EQ(Config::dictionary({{"a", 1}, {"b", "x"}}).hashValue(),
            Config::dictionary({{"b", "x"}, {"a", 1}}).hashValue());
  // The two zeros differ in their bits but compare equal, so they must hash alike.
  EXPECT_EQ(Config(0.0f).hashValue(), Config(-0.0f).hashValue());
  // 1 and "1" both equal true yet not each other, so all four values stay in the set.
  const std::unordered_set<Config> distinct{Config(1), Config(2), Config("1"), Config()};
  EXPECT_EQ(distinct.size(), 4u);
}

// "ModelType" gets no leading underscore, and in "URLPath" the P follows another capital, so no
// underscore is put in there either. A digit is no capital, hence "layer2_norm".
TEST(Config, SnakeCasing) {
  const std::pair<const char*, const char*> cases[] = {
      {"modelType", "model_type"},   {"tokenizerClass", "tokenizer_class"},
      {"handleChineseChars", "handle_chinese_chars"},
      {"ModelType", "model_type"},   {"URLPath", "urlpath"},
      {"layer2Norm", "layer2_norm"}, {"already_snake", "already_snake"},
      {"\u01C5ab", "\u01C6ab"},  // a title-case letter counts as a capital
  };
  for (const auto& [key, snake] : cases) EXPECT_EQ(snakeCaseKey(key), BinaryDistinctString(snake)) << key;
}

TEST(Config, LookupsFallBackToSnakeCase) {
  const Config onlySnake = Config::dictionary({{"unk_id", 3}});
  // With both spellings present, the name as given must win, so the two entries hold different
  // numbers.
  const Config both = Config::dictionary({{"unkId", 1}, {"unk_id", 2}});
  EXPECT_EQ(onlySnake.child("unkId").asInteger(), 3);
  EXPECT_EQ(onlySnake.child(BinaryDistinctString("unkId")).asInteger(), 3);
  EXPECT_EQ(both.child("unkId").asInteger(), 1);
  EXPECT_TRUE(onlySnake.child("missing").isNull());
  // On a dictionary a missing key gives a present null; an empty optional is kept for values that
  // are no dictionary, as the loop below checks.
  ASSERT_TRUE(onlySnake.childIfPresent("missing").has_value());
  EXPECT_TRUE(onlySnake.childIfPresent("missing")->isNull());
  for (const Config& other : {Config("text"), Config::array({1}), Config()}) {
    EXPECT_TRUE(other.child("unkId").isNull());
    EXPECT_FALSE(other.childIfPresent("unkId").has_value());
  }
  // A key given twice keeps the later value.
  EXPECT_EQ(Config::dictionary({{"a", 1}, {"a", 2}}).child("a").asInteger(), 2);
  EXPECT_EQ(Config::dictionary(std::vector<std::pair<BinaryDistinctString, Config>>{}).asDictionary()->size(), 0u);
}

TEST(Config, Accessors) {
  struct BoolRow {
    Config value;
    std::optional<bool> expected;
  };
  // An integer always gives a flag, so 2 is false, while an unknown text such as "yes" and any
  // float give nothing.
  const BoolRow bools[] = {
      {"TRUE", true}, {"t", true},  {"1", true},         {"False", false},        {"f", false},
      {"0", false},   {"yes", std::nullopt}, {1, true},  {0, false},              {2, false},
      {1.0f, std::nullopt}, {true, true}, {Config(), std::nullopt},
  };
  for (std::size_t i = 0; i < std::size(bools); ++i) EXPECT_EQ(bools[i].value.asBool(), bools[i].expected) << i;

  // Accessors convert in one direction: an integer can be read as a float, but 3.0f is not read as
  // an integer, and the text "3" is not parsed.
  EXPECT_EQ(Config(3.0f).asInteger(), std::nullopt);
  EXPECT_EQ(Config(3).asFloating(), 3.0f);
  EXPECT_EQ(Config("3").asInteger(), std::nullopt);
  EXPECT_EQ(Config(3).asString(), std::nullopt);

  // `tokenValue` wants the text first, then a non-negative integer, and exactly two elements; the
  // next three lines break one of these conditions each.
  EXPECT_EQ(Config::array({"A", 5}).tokenValue(), (std::pair<std::uint64_t, std::string>(5, "A")));
  EXPECT_EQ(Config::array({5, "A"}).tokenValue(), std::nullopt);
  EXPECT_EQ(Config::array({"A", -5}).tokenValue(), std::nullopt);
  EXPECT_EQ(Config::array({"A", 5, 6}).tokenValue(), std::nullopt);
  EXPECT_EQ(Config::array({"a", 1, "b"}).stringArray(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(Config("a").stringArray(), std::nullopt);
}

TEST(Config, Descriptions) {
  // The outer bracket marks the kind and the inner one is the array itself, so an empty array
  // prints two pairs.
  EXPECT_EQ(Config::array({}).description(), "[[]]");
  EXPECT_EQ(Config::dictionary({}).description(), "{[:]}");
  EXPECT_EQ(Config(1e-05f).description(), "1e-05");
  // The ".0" keeps a whole float apart from the integer 1 in messages.
  EXPECT_EQ(Config(1.0f).description(), "1.0");
  EXPECT_EQ(Config(0.5f).description(), "0.5");
  EXPECT_EQ(Config::array({1, "a", true, nullptr}).description(), "[[1, \"a\", true, null]]");
  EXPECT_EQ(Config::dictionary({{"k", Config::array({2})}}).description(), "{[k: [[2]]]}");
  // A token's text is printed bare, while a text inside an array is quoted.
  EXPECT_EQ(Config(Config::Token{5, "x"}).description(), "(5, x)");
}

}  // namespace
}  // namespace brintholm
