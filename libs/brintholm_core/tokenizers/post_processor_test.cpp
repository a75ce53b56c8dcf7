/*
 * Checks post-processors through the same path a tokenizer configuration takes: JSON becomes a
 * Config, the factory builds the processor named by "type", and its output is compared token by
 * token. Four tests feed tables of cases to one shared runner, which builds a fresh processor for
 * each case, so no state carries over between them. The last test covers construction alone,
 * separating configurations that yield a null pointer from those that throw with an exact message.
 */
#include "libs/brintholm_core/tokenizers/post_processor.h"

#include <gtest/gtest.h>

#include "core/json.h"
#include "libs/brintholm_core/brintholm_core_error.h"

namespace brintholm {
namespace {

using korvello::Json;
using Tokens = std::vector<std::string>;
using Pair = std::optional<Tokens>;

// Returns null as well as throwing, so callers must test the pointer before using it.
std::unique_ptr<PostProcessor> processorOf(const Json& json) {
  return PostProcessorFactory::fromConfig(Config::fromJsonObject(json));
}

// Builds one template item in object form; the id is the literal text expected in the output, not
// a number.
Json special(const std::string& id) { return Json{{"SpecialToken", {{"id", id}, {"type_id", 0}}}}; }
Json sequence(const std::string& id) { return Json{{"Sequence", {{"id", id}, {"type_id", 0}}}}; }

// Cases fill this by position, so reordering the fields breaks every table. Write an empty second
// list as Tokens{}: a bare {} would make an empty optional, which means no pair at all.
struct ProcessCase {
  const char* name;
  Json config;
  Tokens tokens;
  Pair pair;
  bool addSpecialTokens;
  Tokens expected;
};

// Calls through operator(), so the forwarding to postProcess is exercised too. A null processor
// ends this call and skips the remaining cases, whereas a wrong result is only recorded and the
// loop goes on.
void expectCases(const std::vector<ProcessCase>& cases) {
  for (const ProcessCase& c : cases) {
    auto processor = processorOf(c.config);
    ASSERT_NE(processor, nullptr) << c.name;
    EXPECT_EQ((*processor)(c.tokens, c.pair, c.addSpecialTokens), c.expected) << c.name;
  }
}

TEST(PostProcessors, TemplatesTakeTheirItemsInOrderAndOnlyTheObjectForms) {
  const Json wrap = Json{{"type", "TemplateProcessing"},
                         {"single", Json::array({special("<s>"), sequence("A"), special("</s>")})},
                         {"pair", Json::array({special("<s>"), sequence("A"), special("</s>"), sequence("B"),
                                               special("</s>")})}};
  // Of the six single items only sequence("A") yields anything: "$A" is a bare string, "C" names
  // no list, "Other" is no known kind, "B" has no second list here, and the id 7 is not text. So
  // {"a"} comes back as {"a"}.
  const Json odd = Json{{"type", "TemplateProcessing"},
                        {"single", Json::array({"$A", sequence("C"), Json{{"Other", {{"id", "x"}}}}, sequence("B"),
                                                sequence("A"), Json{{"SpecialToken", {{"id", 7}}}}})},
                        {"pair", Json::array()},
                        {"special_tokens", {{"<s>", {{"id", "<s>"}}}}}};
  // Empty arrays are valid templates, unlike absent ones, and the tokens vanish because no item
  // asks for them.
  const Json empty = Json{{"type", "TemplateProcessing"}, {"single", Json::array()}, {"pair", Json::array()}};
  expectCases({
      {"single with special tokens", wrap, {"a", "b"}, std::nullopt, true, {"<s>", "a", "b", "</s>"}},
      {"single without", wrap, {"a", "b"}, std::nullopt, false, {"a", "b"}},
      {"pair", wrap, {"a"}, Tokens{"c"}, true, {"<s>", "a", "</s>", "c", "</s>"}},
      {"an empty pair still picks the pair template", wrap, {"a"}, Tokens{}, true, {"<s>", "a", "</s>", "</s>"}},
      {"pair without special tokens", wrap, {"a"}, Tokens{"c"}, false, {"a", "c"}},
      {"B without a pair, texts, unknown items and ids that are not texts", odd, {"a"}, std::nullopt, true, {"a"}},
      {"an empty pair template", odd, {"a"}, Tokens{"c"}, true, {}},
      {"an empty single template", empty, {"a", "b"}, std::nullopt, true, {}},
      {"an empty single template without special tokens", empty, {"a"}, std::nullopt, false, {}},
  });
}

TEST(PostProcessors, BertWrapsWithClsAndSepAndHonoursTheFlag) {
  const Json bert = Json{{"type", "BertProcessing"}, {"sep", Json::array({"[SEP]", 102})},
                         {"cls", Json::array({"[CLS]", 101})}};
  // An empty pair counts as no pair here and adds no second [SEP], whereas a template switches to
  // its pair form for it.
  expectCases({
      {"single", bert, {"a", "b"}, std::nullopt, true, {"[CLS]", "a", "b", "[SEP]"}},
      {"pair", bert, {"a", "b"}, Tokens{"c"}, true, {"[CLS]", "a", "b", "[SEP]", "c", "[SEP]"}},
      {"empty pair", bert, {"a", "b"}, Tokens{}, true, {"[CLS]", "a", "b", "[SEP]"}},
      {"without special tokens", bert, {"a"}, Tokens{"c"}, false, {"a", "c"}},
  });
}

TEST(PostProcessors, RobertaTrimsTokenEndsAndWrapsPairsWithDoubleSeparators) {
  // Neither trimming key is set, so the cases using this object pin the defaults: trimming on, one
  // white-space character kept at each end.
  const Json roberta = Json{{"type", "RobertaProcessing"}, {"sep", Json::array({"</s>", 2})},
                            {"cls", Json::array({"<s>", 0})}};
  Json noPrefix = roberta;
  noPrefix["add_prefix_space"] = false;
  Json untrimmed = roberta;
  untrimmed["trim_offset"] = false;
  Json plural = roberta;  // only the singular key is read: trimming stays on
  plural["trim_offsets"] = false;
  expectCases({
      {"one white-space character stays at each end", roberta, {"  a  ", "a", "  ", " ", "\u3000\u3000b\n\n"},
       std::nullopt, true, {"<s>", " a ", "a", "", " ", "\u3000b\n", "</s>"}},
      {"white space alone never fails", roberta, {"   ", "\t\t\t\t"}, std::nullopt, true, {"<s>", "", "", "</s>"}},
      {"without prefix space: spaces and tabs go, line breaks stay", noPrefix, {" a\t", "b\n", "\u00A0c "},
       std::nullopt, true, {"<s>", "a", "b\n", "c", "</s>"}},
      // Ends that only look like white space, or are not a whole character of it.
      {"other ends stay", roberta,
       {"\u0120world", "\u0120", "a\u0301 ", " \u0301", "\u0301 ", "x\u3000\u3000", "\xFF", "a\xE3\x80"},
       std::nullopt, true,
       {"<s>", "\u0120world", "\u0120", "a\u0301 ", " \u0301", "\u0301 ", "x\u3000", "\xFF", "a\xE3\x80", "</s>"}},
      {"no trimming", untrimmed, {"  a  "}, std::nullopt, true, {"<s>", "  a  ", "</s>"}},
      {"the plural key is not read", plural, {"  a  "}, std::nullopt, true, {"<s>", " a ", "</s>"}},
      {"pair", roberta, {"a"}, Tokens{"c"}, true, {"<s>", "a", "</s>", "</s>", "c", "</s>"}},
      {"empty pair", roberta, {"a"}, Tokens{}, true, {"<s>", "a", "</s>"}},
      {"the pair is trimmed too", roberta, {"a"}, Tokens{"  c"}, true, {"<s>", "a", "</s>", "</s>", " c", "</s>"}},
      // Without special tokens the tokens come back alone, as with every other member.
      {"flag off", roberta, {"  a  ", "b"}, std::nullopt, false, {" a ", "b"}},
      {"flag off with a pair", roberta, {"a"}, Tokens{"c"}, false, {"a", "c"}},
  });
}

TEST(PostProcessors, ByteLevelAndSequencesPassTokensOn) {
  const Json bert = Json{{"type", "BertProcessing"}, {"sep", Json::array({"[SEP]", 1})}, {"cls", Json::array({"[CLS]", 0})}};
  // The entry without a type builds nothing and is skipped. ByteLevel drops "c", the first Bert
  // makes [CLS] a [SEP], and the second wraps that whole result again.
  const Json chained = Json{{"type", "Sequence"},
                            {"processors", Json::array({Json{{"type", "ByteLevel"}}, bert, Json{{"no", "type"}}, bert})}};
  expectCases({
      {"byte level ignores the pair and the flag", Json{{"type", "ByteLevel"}}, {"a"}, Tokens{"c"}, true, {"a"}},
      {"an empty sequence", Json{{"type", "Sequence"}, {"processors", Json::array()}}, {"a"}, Tokens{"c"}, true, {"a"}},
      // The pair reaches only the first member; later members see the result alone.
      {"members in order", chained, {"a"}, Tokens{"c"}, true, {"[CLS]", "[CLS]", "a", "[SEP]", "[SEP]"}},
      {"members in order without special tokens", chained, {"a"}, std::nullopt, false, {"a"}},
  });
}

TEST(PostProcessors, RefusesConfigurationsWithTheirMessages) {
  // No usable type means no processor rather than an error: an empty configuration, a numeric type
  // and an absent type all give null.
  EXPECT_EQ(PostProcessorFactory::fromConfig(Config()), nullptr);
  EXPECT_EQ(processorOf(Json{{"type", 3}, {"single", Json::array()}}), nullptr);
  EXPECT_EQ(processorOf(Json{{"sep", "x"}}), nullptr);

  const Json template_ = Json{{"type", "TemplateProcessing"}};
  // A well-formed [text, id] value, so that a refusal can only come from the other key in the same
  // row.
  const Json token = Json::array({"x", 1});
  struct Refusal {
    Json config;
    const char* message;
  };
  // Where two keys are absent, the message names the one checked first: `single` before `pair`,
  // `sep` before `cls`. A value of the wrong shape counts as missing: an object, a negative or
  // fractional id, or a third element. An empty type is still a string, so it is refused instead
  // of giving null, and a member's refusal leaves its Sequence unchanged.
  const Refusal refusals[] = {
      {Json{{"type", "Template"}}, "Unsupported PostProcessor type: Template"},
      {Json{{"type", ""}}, "Unsupported PostProcessor type: "},
      {Json{{"type", "bertProcessing"}}, "Unsupported PostProcessor type: bertProcessing"},
      {template_, "Missing `single` processor configuration"},
      {Json{{"type", "TemplateProcessing"}, {"single", "$A"}, {"pair", Json::array()}},
       "Missing `single` processor configuration"},
      {Json{{"type", "TemplateProcessing"}, {"single", Json::array()}}, "Missing `pair` processor configuration"},
      {Json{{"type", "RobertaProcessing"}}, "Missing `sep` processor configuration"},
      {Json{{"type", "RobertaProcessing"}, {"sep", token}}, "Missing `cls` processor configuration"},
      {Json{{"type", "BertProcessing"}, {"cls", token}}, "Missing `sep` processor configuration"},
      {Json{{"type", "BertProcessing"}, {"sep", Json{{"id", "x"}}}, {"cls", token}},
       "Missing `sep` processor configuration"},
      {Json{{"type", "BertProcessing"}, {"sep", Json::array({"x", -1})}, {"cls", token}},
       "Missing `sep` processor configuration"},
      {Json{{"type", "BertProcessing"}, {"sep", Json::array({"x", 1.5})}, {"cls", token}},
       "Missing `sep` processor configuration"},
      {Json{{"type", "BertProcessing"}, {"sep", token}, {"cls", Json::array({"x", 1, 2})}},
       "Missing `cls` processor configuration"},
      {Json{{"type", "Sequence"}}, "Missing `processors` configuration"},
      {Json{{"type", "Sequence"}, {"processors", Json::array({Json{{"type", "Nope"}}})}},
       "Unsupported PostProcessor type: Nope"},
  };
  for (const Refusal& r : refusals) {
    try {
      processorOf(r.config);
      // Reached when nothing was thrown, even if the factory returned null; without it a
      // configuration wrongly accepted would pass unnoticed.
      ADD_FAILURE() << "built " << r.config.dump();
    } catch (const BrintholmCoreError& e) {
      EXPECT_EQ(e.localizedDescription(), r.message) << r.config.dump();
    }
  }
}

}  // namespace
}  // namespace brintholm
