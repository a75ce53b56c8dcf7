/*
 * Rewrites the tokenizer data before the base class is built from it, then adjusts the text on
 * each tokenize call. The constructor passes the rewritten data straight to the base, so the
 * rewrite is a static function that needs no member. The legacy setting is read from the same
 * configuration both times, in the rewrite and for isLegacy_, so the data and the tokenize path
 * agree on the mode.
 */
#include "libs/brintholm_core/tokenizers/llama_tokenizer.h"

#include <nlohmann/json.hpp>

#include "libs/brintholm_core/tokenizers/post_processor.h"
#include "libs/brintholm_core/tokenizers/tokenizer_error.h"

namespace brintholm {

namespace {

const std::string kWordMark = "\u2581";

bool isLegacyConfiguration(const Config& tokenizerConfig) {
  return tokenizerConfig.child("legacy").asBool().value_or(true);
}

nlohmann::json specialItem(const std::string& token, int typeId) {
  return {{"SpecialToken", {{"id", token}, {"type_id", typeId}}}};
}

nlohmann::json sequenceItem(const char* id, int typeId) { return {{"Sequence", {{"id", id}, {"type_id", typeId}}}}; }

// Works on bytes: the mark is three bytes in UTF-8 and opens with a lead byte, so a comparison
// that starts inside another character cannot match.
std::string withoutWordMarks(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (text.compare(i, kWordMark.size(), kWordMark) == 0) {
      out += ' ';
      i += kWordMark.size();
    } else {
      out += text[i++];
    }
  }
  return out;
}

}  // namespace

Config LlamaPreTrainedTokenizer::rewrittenData(const Config& tokenizerConfig, const Config& tokenizerData) {
  Config::Dictionary data = tokenizerData.asDictionary().value_or(Config::Dictionary{});
  if (!isLegacyConfiguration(tokenizerConfig)) {
    data.erase(BinaryDistinctString("normalizer"));
    data[BinaryDistinctString("pre_tokenizer")] = Config::fromJsonObject(nlohmann::json{
        {"type", "Metaspace"}, {"replacement", kWordMark}, {"add_prefix_space", true}, {"prepend_scheme", "first"}});
  }

  const auto existing = PostProcessorFactory::fromConfig(tokenizerData.child("postProcessor"));
  // A template in the data wins over both flags. The return comes before their checks, so a flag
  // without its token does not throw in that case.
  if (dynamic_cast<const TemplateProcessing*>(existing.get()) != nullptr) return Config(std::move(data));

  const bool addBos = tokenizerConfig.child("addBosToken").asBool().value_or(false);
  const auto bos = addedTokenString(tokenizerConfig.child("bosToken"));
  if (addBos && !bos) throw TokenizerError::mismatchedConfig("add_bos_token is True but bos_token is nil");
  const bool addEos = tokenizerConfig.child("addEosToken").asBool().value_or(false);
  const auto eos = addedTokenString(tokenizerConfig.child("eosToken"));
  if (addEos && !eos) throw TokenizerError::mismatchedConfig("add_eos_token is True but eos_token is nil");

  nlohmann::json single = nlohmann::json::array();
  if (addBos) single.push_back(specialItem(*bos, 0));
  single.push_back(sequenceItem("A", 0));
  if (addEos) single.push_back(specialItem(*eos, 0));
  // Starts as a copy of the single template, so with both flags the pair reads begin, A, end,
  // begin, B, end, with type id 1 from the second begin on.
  nlohmann::json pair = single;
  if (addBos) pair.push_back(specialItem(*bos, 1));
  pair.push_back(sequenceItem("B", 1));
  if (addEos) pair.push_back(specialItem(*eos, 1));
  data[BinaryDistinctString("post_processor")] =
      Config::fromJsonObject(nlohmann::json{{"type", "TemplateProcessing"}, {"single", single}, {"pair", pair}});
  return Config(std::move(data));
}

LlamaPreTrainedTokenizer::LlamaPreTrainedTokenizer(const Config& tokenizerConfig, const Config& tokenizerData,
                                                   bool strict)
    : PreTrainedTokenizer(tokenizerConfig, rewrittenData(tokenizerConfig, tokenizerData), strict),
      isLegacy_(isLegacyConfiguration(tokenizerConfig)) {
  if (!isLegacy_) encodeThroughTokens();
}

std::vector<std::string> LlamaPreTrainedTokenizer::tokenize(const std::string& text) const {
  if (isLegacy_ || text.empty()) return PreTrainedTokenizer::tokenize(text);
  // Marks become spaces first, so the base sees one mark, in front: "Hello▁world" goes in as
  // "▁Hello world".
  std::vector<std::string> tokens = PreTrainedTokenizer::tokenize(kWordMark + withoutWordMarks(text));
  // A text that opens with a special token would otherwise start with a
  // lone mark in front of it.
  if (tokens.size() >= 2 && tokens[0] == kWordMark && specialTokens().contains(tokens[1])) {
    tokens.erase(tokens.begin());
  }
  return tokens;
}

}  // namespace brintholm
