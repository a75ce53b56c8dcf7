#include "libs/brintholm_core/tokenizers/tokenizer.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <stdexcept>

#include "core/text/regex.h"
#include "core/text/text.h"
#include "core/text/unicode_forms.h"
#include "libs/brintholm_core/tokenizers/added_token_matcher.h"
#include "libs/brintholm_core/tokenizers/bert_tokenizer.h"
#include "libs/brintholm_core/tokenizers/bpe_tokenizer.h"
#include "libs/brintholm_core/tokenizers/llama_tokenizer.h"
#include "libs/brintholm_core/tokenizers/unigram_tokenizer.h"

namespace brintholm {

namespace text = korvello::text;

namespace {

std::optional<std::string> tokenizerClassName(const Config& tokenizerConfig) {
  auto name = tokenizerConfig.child("tokenizerClass").asString();
  if (!name) return std::nullopt;
  std::string stripped;
  for (std::size_t i = 0; i < name->size();) {
    if (name->compare(i, 4, "Fast") == 0) {
      i += 4;
    } else {
      stripped += (*name)[i++];
    }
  }
  return stripped;
}

template <class Model>
std::unique_ptr<TokenizingModel> makeModel(const Config& tokenizerConfig, const Config& tokenizerData,
                                           const AddedTokenTable& addedTokens) {
  return std::make_unique<Model>(tokenizerConfig, tokenizerData, addedTokens);
}

// The model that the data's own model section names, as the reference reads
// a file with no tokenizer class beside it: its "type", or, in files written
// before the type was recorded, the shape of its fields.
PreTrainedTokenizerModelFactory modelOfData(const Config& tokenizerData) {
  const Config model = tokenizerData.child("model");
  if (model.kind() != Config::Kind::dictionary) return nullptr;
  if (const auto type = model.child("type").asString()) {
    if (*type == "BPE") return makeModel<BPETokenizer>;
    if (*type == "WordPiece") return makeModel<BertTokenizer>;
    if (*type == "Unigram") return makeModel<UnigramTokenizer>;
    return nullptr;
  }
  const Config::Kind vocab = model.child("vocab").kind();
  if (vocab == Config::Kind::dictionary) {
    return model.child("merges").kind() == Config::Kind::null ? makeModel<BertTokenizer> : makeModel<BPETokenizer>;
  }
  if (vocab == Config::Kind::array) return makeModel<UnigramTokenizer>;
  return nullptr;
}

std::atomic<std::uint64_t> nextTokenizerGeneration{1};

}  // namespace

// The texts a thread encoded, per tokenizer, for the few tokenizers it used
// last, as the byte-pair model remembers its words (see bpe_tokenizer.cpp):
// transcripts and prompts repeat whole lines, and an encoded line costs a
// hash and a copy instead of its every step. A text is kept the second time
// it is encoded; bounded in count and in bytes, texts past a length not kept
// at all. A page or a prompt that is counted again is kept too: at this
// length its ids and text take at most a seventh of the bytes held.
struct PreTrainedTokenizer::RememberedEncodings {
  static constexpr std::size_t kLongestText = std::size_t{64} << 10;  // bytes
  static constexpr std::size_t kSets = 1024;          // of two places
  static constexpr std::size_t kHeldBytes = std::size_t{4} << 20;
  static constexpr std::size_t kTokenizers = 4;

  struct Place {
    std::string text;
    bool addSpecialTokens = false;
    bool filled = false;
    std::vector<std::int64_t> ids;
    std::size_t bytes() const { return text.size() + ids.size() * sizeof(std::int64_t); }
  };
  struct Table {
    std::uint64_t generation = 0;  // none: 0
    std::uint64_t lastUse = 0;
    std::vector<Place> places;        // set s holds places 2s and 2s + 1
    std::vector<std::uint8_t> later;  // per set, the place used last
    std::size_t heldBytes = 0;
    // The texts encoded once, by a part of their hash: a text is kept only
    // when it comes again, so text that never does is not copied.
    std::vector<std::uint16_t> seen;
  };
  std::array<Table, kTokenizers> tables;
  std::uint64_t uses = 0;

  Table& of(std::uint64_t generation) {
    Table* chosen = &tables[0];
    for (Table& table : tables) {
      if (table.generation == generation) {
        chosen = &table;
        break;
      }
      if (table.lastUse < chosen->lastUse) chosen = &table;
    }
    if (chosen->generation != generation) {
      chosen->places.clear();
      chosen->places.resize(2 * kSets);
      chosen->later.assign(kSets, 0);
      chosen->seen.assign(4 * kSets, 0);
      chosen->heldBytes = 0;
      chosen->generation = generation;
    }
    chosen->lastUse = ++uses;
    return *chosen;
  }
};

namespace {

// Classes that name no model family: the fast tokenizer's base class and
// the backend class, as listed once "Fast" is removed. Any model may stand
// behind them, so the data decides.
bool isGenericClass(const std::string& name) { return name == "PreTrainedTokenizer" || name == "TokenizersBackend"; }

}  // namespace

const std::unordered_map<std::string, PreTrainedTokenizerModelFactory>& tokenizerModelClasses() {
  static const std::unordered_map<std::string, PreTrainedTokenizerModelFactory> registry = {
      {"BertTokenizer", makeModel<BertTokenizer>},        {"CodeGenTokenizer", makeModel<BPETokenizer>},
      {"CodeLlamaTokenizer", makeModel<BPETokenizer>},    {"CohereTokenizer", makeModel<BPETokenizer>},
      {"DistilbertTokenizer", makeModel<BertTokenizer>},  {"DistilBertTokenizer", makeModel<BertTokenizer>},
      {"FalconTokenizer", makeModel<BPETokenizer>},       {"GemmaTokenizer", makeModel<BPETokenizer>},
      {"GPT2Tokenizer", makeModel<BPETokenizer>},         {"LlamaTokenizer", makeModel<BPETokenizer>},
      {"RobertaTokenizer", makeModel<BPETokenizer>},      {"T5Tokenizer", makeModel<T5Tokenizer>},
      {"TokenizersBackend", makeModel<BPETokenizer>},     {"PreTrainedTokenizer", makeModel<BPETokenizer>},
      {"Qwen2Tokenizer", makeModel<BPETokenizer>},        {"WhisperTokenizer", makeModel<BPETokenizer>},
      {"XLMRobertaTokenizer", makeModel<UnigramTokenizer>},
  };
  return registry;
}

const std::unordered_map<std::string, TokenizerClassFactory>& tokenizerClassOverrides() {
  // A function-local static: built once, safely, whichever thread comes first.
  static const std::unordered_map<std::string, TokenizerClassFactory> registry = {
      {"LlamaTokenizer",
       [](const Config& tokenizerConfig, const Config& tokenizerData, bool strict) -> std::unique_ptr<Tokenizer> {
         return std::make_unique<LlamaPreTrainedTokenizer>(tokenizerConfig, tokenizerData, strict);
       }},
  };
  return registry;
}

bool namesTokenizingModel(const Config& tokenizerData) { return modelOfData(tokenizerData) != nullptr; }

std::unique_ptr<TokenizingModel> makeTokenizingModel(const Config& tokenizerConfig, const Config& tokenizerData,
                                                     const AddedTokenTable& addedTokens, bool strict) {
  const auto name = tokenizerClassName(tokenizerConfig);
  if (!name) {
    if (const PreTrainedTokenizerModelFactory factory = modelOfData(tokenizerData)) {
      return factory(tokenizerConfig, tokenizerData, addedTokens);
    }
    throw TokenizerError::missingTokenizerClassInConfig();
  }
  if (isGenericClass(*name)) {
    if (const PreTrainedTokenizerModelFactory factory = modelOfData(tokenizerData)) {
      return factory(tokenizerConfig, tokenizerData, addedTokens);
    }
  }
  const auto& registry = tokenizerModelClasses();
  if (auto it = registry.find(*name); it != registry.end()) return it->second(tokenizerConfig, tokenizerData, addedTokens);
  // Public files name classes of their own ("ClaudeTokenizer"); the data's
  // model section says exactly what to build, and the reference reads only it.
  if (const PreTrainedTokenizerModelFactory factory = modelOfData(tokenizerData)) {
    return factory(tokenizerConfig, tokenizerData, addedTokens);
  }
  if (strict) throw TokenizerError::unsupportedTokenizer(*name);
  std::printf("Warning: Tokenizer model class %s is not registered, falling back to a standard BPE implementation.\n",
              name->c_str());
  std::fflush(stdout);
  return makeModel<BPETokenizer>(tokenizerConfig, tokenizerData, addedTokens);
}

std::unique_ptr<Tokenizer> makeTokenizer(const Config& tokenizerConfig, const Config& tokenizerData, bool strict) {
  if (const auto name = tokenizerClassName(tokenizerConfig)) {
    const auto& overrides = tokenizerClassOverrides();
    if (auto it = overrides.find(*name); it != overrides.end()) return it->second(tokenizerConfig, tokenizerData, strict);
  }
  return std::make_unique<PreTrainedTokenizer>(tokenizerConfig, tokenizerData, strict);
}

void TokenizingModel::appendTokenIds(std::string_view text, std::vector<std::int64_t>& ids) const {
  for (const std::string& token : tokenize(std::string(text))) {
    const auto id = convertTokenToId(token);
    if (!id) throw TokenizerError::malformedVocab();
    ids.push_back(*id);
  }
}

std::vector<std::optional<std::int64_t>> Tokenizer::convertTokensToIds(const std::vector<std::string>& tokens) const {
  std::vector<std::optional<std::int64_t>> ids;
  ids.reserve(tokens.size());
  for (const std::string& token : tokens) ids.push_back(convertTokenToId(token));
  return ids;
}

std::vector<std::optional<std::string>> Tokenizer::convertIdsToTokens(const std::vector<std::int64_t>& ids) const {
  std::vector<std::optional<std::string>> tokens;
  tokens.reserve(ids.size());
  for (std::int64_t id : ids) tokens.push_back(convertIdToToken(id));
  return tokens;
}

PreTrainedTokenizer::PreTrainedTokenizer(const Config& tokenizerConfig, const Config& tokenizerData, bool strict)
    : generation_(nextTokenizerGeneration.fetch_add(1)) {
  const std::vector<Config> entries = tokenizerData.child("addedTokens").asArray().value_or(Config::Array{});
  AddedTokenTable table;
  for (const Config& entry : entries) {
    const Config id = entry.child("id");
    const auto content = entry.child("content").asString();
    if (id.kind() != Config::Kind::integer || !content) continue;
    table[*content] = *id.asInteger();
    if (entry.child("special").asBool().value_or(false)) specialTokens_[*content] = *id.asInteger();
  }

  for (const auto& [content, id] : table) addedTokens_.insert(content);

  preTokenizer_ = PreTokenizerFactory::fromConfig(tokenizerData.child("preTokenizer"));
  normalizer_ = NormalizerFactory::fromConfig(tokenizerData.child("normalizer"));
  postProcessor_ = PostProcessorFactory::fromConfig(tokenizerData.child("postProcessor"));
  decoder_ = DecoderFactory::fromConfig(tokenizerData.child("decoder"), addedTokens_);

  // In data order: the matcher takes the longest token at a position itself.
  // A "normalized" token is looked for, as the reference does, in the
  // normalized text between the others, spelled as the normalizer writes it.
  std::vector<AddedTokenPattern> raw, normalized;
  for (const Config& entry : entries) {
    if (entry.kind() != Config::Kind::dictionary) continue;
    auto content = entry.child("content").asString();
    if (!content) continue;
    AddedTokenPattern pattern{*content, entry.child("lstrip").asBool().value_or(false),
                              entry.child("rstrip").asBool().value_or(false),
                              entry.child("singleWord").asBool().value_or(false)};
    if (!entry.child("normalized").asBool().value_or(false)) {
      raw.push_back(std::move(pattern));
      continue;
    }
    if (normalizer_) pattern.content = (*normalizer_)(pattern.content);
    // Such a token decodes as it is found, in its normalized spelling, as in the reference.
    if (const auto id = entry.child("id").asInteger(); id && pattern.content != *content) {
      normalizedSpellings_[*id] = pattern.content;
    }
    normalized.push_back(std::move(pattern));
    normalizedTokenContents_.push_back(std::move(*content));
  }
  if (!raw.empty()) addedTokensMatcher_ = std::make_unique<AddedTokenMatcher>(std::move(raw));
  if (!normalized.empty()) normalizedTokensMatcher_ = std::make_unique<AddedTokenMatcher>(std::move(normalized));
  cleanUpTokenizationSpaces_ = tokenizerConfig.child("cleanUpTokenizationSpaces").asBool().value_or(true);
  tokenizerConfig_ = tokenizerConfig;
  model_ = makeTokenizingModel(tokenizerConfig, tokenizerData, table, strict);
  prepareIdWrappings();
}

PreTrainedTokenizer::~PreTrainedTokenizer() = default;

void PreTrainedTokenizer::cutSections(const std::string& input,
                                      const std::function<void(const std::string& token)>& addedToken,
                                      const std::function<void(const PreTokenizedWords& words)>& words) const {
  // One buffer per thread for every section's words; the model reads
  // them before the next section is cut.
  thread_local PreTokenizedWords sectionWords;
  const auto cutPart = [&](std::string_view text, bool first) {
    sectionWords.clear();
    if (preTokenizer_) {
      preTokenizer_->cut(text, sectionOptions(first), sectionWords);
    } else {
      sectionWords.add(text);
    }
    words(sectionWords);
  };
  // Without added tokens, and without a normalizer, the text is cut where
  // it lies rather than copied into a section first.
  std::vector<AddedTokenSection> sections;
  if (addedTokensMatcher_) sections = addedTokensMatcher_->sections(input);
  const std::size_t count = addedTokensMatcher_ ? sections.size() : 1;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string& sectionText = addedTokensMatcher_ ? sections[i].text : input;
    // A token without id is text like any other.
    if (addedTokensMatcher_ && sections[i].token && addedTokens_.contains(sectionText)) {
      addedToken(sectionText);
      continue;
    }
    std::string normalizedText;
    if (normalizer_) normalizedText = (*normalizer_)(sectionText);
    const std::string& normalized = normalizer_ ? normalizedText : sectionText;
    // An empty section has no words, whatever a pre-tokenizer would put in
    // front of it, as the reference has it.
    if (normalized.empty()) continue;
    if (!normalizedTokensMatcher_) {
      cutPart(normalized, i == 0);
      continue;
    }
    const std::vector<AddedTokenSection> parts = normalizedTokensMatcher_->sections(normalized);
    for (std::size_t j = 0; j < parts.size(); ++j) {
      const AddedTokenSection& part = parts[j];
      if (part.token && addedTokens_.contains(normalizedTokenContents_[*part.token])) {
        addedToken(normalizedTokenContents_[*part.token]);
        continue;
      }
      cutPart(part.text, i == 0 && j == 0);
    }
  }
}

std::vector<std::string> PreTrainedTokenizer::tokenize(const std::string& input) const {
  std::vector<std::string> tokens;
  cutSections(
      input, [&](const std::string& token) { tokens.push_back(token); },
      [&](const PreTokenizedWords& words) {
        std::vector<std::string> sectionTokens;
        for (std::size_t i = 0; i < words.size(); ++i) {
          for (std::string& token : (*model_)(std::string(words[i]))) sectionTokens.push_back(std::move(token));
        }
        if (model_->fuseUnknownTokens()) sectionTokens = fuseUnknown(sectionTokens);
        for (std::string& token : sectionTokens) tokens.push_back(std::move(token));
      });
  return tokens;
}

std::vector<std::string> PreTrainedTokenizer::fuseUnknown(const std::vector<std::string>& tokens) const {
  if (!model_->fuseUnknownTokens()) return tokens;
  const std::optional<std::int64_t> unknownId = model_->unknownTokenId();
  std::vector<std::string> out;
  bool previousUnknown = false;
  for (const std::string& token : tokens) {
    const bool unknown = model_->convertTokenToId(token) == unknownId;
    if (!(unknown && previousUnknown)) out.push_back(token);
    previousUnknown = unknown;
  }
  return out;
}

std::vector<std::int64_t> PreTrainedTokenizer::encode(const std::string& input, bool addSpecialTokens) const {
  if (input.size() > RememberedEncodings::kLongestText) return encodeAnew(input, addSpecialTokens);
  thread_local RememberedEncodings remembered;
  RememberedEncodings::Table& table = remembered.of(generation_);
  const std::size_t hash = std::hash<std::string_view>()(input) ^ (addSpecialTokens ? 1 : 0);
  const std::size_t set = hash % RememberedEncodings::kSets;
  RememberedEncodings::Place* places = table.places.data() + 2 * set;
  for (std::uint8_t place = 0; place < 2; ++place) {
    if (places[place].filled && places[place].addSpecialTokens == addSpecialTokens && places[place].text == input) {
      table.later[set] = place;
      return places[place].ids;
    }
  }
  std::vector<std::int64_t> ids = encodeAnew(input, addSpecialTokens);
  std::uint16_t& seen = table.seen[(hash >> 16) % table.seen.size()];
  const auto mark = static_cast<std::uint16_t>((hash >> 48) | 1u);
  if (seen != mark) {
    seen = mark;
    return ids;
  }
  const std::uint8_t chosen = !places[0].filled ? 0 : !places[1].filled ? 1 : table.later[set] ^ 1;
  RememberedEncodings::Place& place = places[chosen];
  const std::size_t bytes = input.size() + ids.size() * sizeof(std::int64_t);
  if (table.heldBytes - place.bytes() + bytes > RememberedEncodings::kHeldBytes) return ids;
  table.heldBytes = table.heldBytes - place.bytes() + bytes;
  place.text.assign(input);
  place.addSpecialTokens = addSpecialTokens;
  place.ids = ids;
  place.filled = true;
  table.later[set] = chosen;
  return ids;
}

std::vector<std::int64_t> PreTrainedTokenizer::encodeAnew(const std::string& input, bool addSpecialTokens) const {
  if (!encodesThroughTokens_) {
    if (const std::optional<IdWrapping>& wrapping = idWrappings_[addSpecialTokens ? 1 : 0]) {
      return encodeIds(input, *wrapping);
    }
  }
  std::vector<std::string> tokens = tokenize(input);
  if (postProcessor_) tokens = postProcessor_->postProcess(tokens, std::nullopt, addSpecialTokens);
  std::vector<std::int64_t> ids;
  ids.reserve(tokens.size());
  for (const std::string& token : tokens) ids.push_back(idOfToken(token));
  return ids;
}

std::int64_t PreTrainedTokenizer::idOfToken(const std::string& token) const {
  const auto id = model_->convertTokenToId(token);
  // Only a model without unknown token leaves a token without id.
  if (!id) throw TokenizerError::malformedVocab();
  return *id;
}

void PreTrainedTokenizer::prepareIdWrappings() {
  for (const bool addSpecialTokens : {false, true}) {
    std::optional<IdWrapping>& chosen = idWrappings_[addSpecialTokens ? 1 : 0];
    chosen.reset();
    std::optional<PostProcessorWrapping> wrapping =
        postProcessor_ ? postProcessor_->wrapping(addSpecialTokens) : PostProcessorWrapping{};
    if (!wrapping) continue;
    // Unknown tokens are fused before a processor rewrites them, which a
    // rewrite per word would turn around.
    if (wrapping->mayRewriteWithin && model_->fuseUnknownTokens()) continue;
    IdWrapping ids;
    bool complete = true;
    for (const auto& [texts, out] : {std::pair{&wrapping->front, &ids.front}, std::pair{&wrapping->back, &ids.back}}) {
      for (const std::string& token : *texts) {
        const auto id = model_->convertTokenToId(token);
        complete = complete && id.has_value();
        if (id) out->push_back(*id);
      }
    }
    // Without an id the token path throws as it should.
    if (!complete) continue;
    ids.mayRewriteWithin = std::move(wrapping->mayRewriteWithin);
    chosen = std::move(ids);
  }
}

std::vector<std::int64_t> PreTrainedTokenizer::encodeIds(const std::string& input, const IdWrapping& wrapping) const {
  std::vector<std::int64_t> ids;
  // Room for a token per three bytes, more than most text needs, so that a
  // line's ids grow in one allocation rather than several.
  ids.reserve(wrapping.front.size() + input.size() / 3 + 1 + wrapping.back.size());
  ids.assign(wrapping.front.begin(), wrapping.front.end());
  // A text the processor may rewrite goes its way: tokens, rewritten, then ids.
  auto rewritten = [&](std::vector<std::string> tokens) {
    for (const std::string& token : postProcessor_->postProcess(tokens, std::nullopt, false)) {
      ids.push_back(idOfToken(token));
    }
  };
  cutSections(
      input,
      [&](const std::string& token) {
        if (wrapping.mayRewriteWithin && wrapping.mayRewriteWithin(token)) {
          rewritten({token});
        } else {
          ids.push_back(idOfToken(token));
        }
      },
      [&](const PreTokenizedWords& words) {
        const std::size_t start = ids.size();
        for (std::size_t i = 0; i < words.size(); ++i) {
          const std::string_view word = words[i];
          if (wrapping.mayRewriteWithin && wrapping.mayRewriteWithin(word)) {
            rewritten(model_->tokenize(std::string(word)));
          } else {
            model_->appendTokenIds(word, ids);
          }
        }
        if (!model_->fuseUnknownTokens()) return;
        // As `fuseUnknown`: an unknown token right after another goes.
        const std::optional<std::int64_t> unknownId = model_->unknownTokenId();
        std::size_t kept = start;
        bool previousUnknown = false;
        for (std::size_t i = start; i < ids.size(); ++i) {
          const bool unknown = ids[i] == unknownId;
          if (!(unknown && previousUnknown)) ids[kept++] = ids[i];
          previousUnknown = unknown;
        }
        ids.resize(kept);
      });
  ids.insert(ids.end(), wrapping.back.begin(), wrapping.back.end());
  return ids;
}

std::string PreTrainedTokenizer::decode(const std::vector<std::int64_t>& ids, bool skipSpecialTokens) const {
  std::unordered_set<std::int64_t> skipped;
  if (skipSpecialTokens) {
    for (const auto& [content, id] : specialTokens_) skipped.insert(id);
  }
  std::vector<std::string> tokens;
  tokens.reserve(ids.size());
  for (std::int64_t id : ids) {
    if (skipped.contains(id)) continue;
    if (auto it = normalizedSpellings_.find(id); it != normalizedSpellings_.end()) {
      tokens.push_back(it->second);
    } else if (auto token = model_->convertIdToToken(id)) {
      tokens.push_back(std::move(*token));
    }
  }
  if (decoder_) tokens = (*decoder_)(tokens);
  std::string joined;
  for (const std::string& token : tokens) joined += token;
  return cleanUpTokenizationSpaces_ ? cleanUp(joined) : joined;
}

std::string PreTrainedTokenizer::cleanUp(const std::string& input) const {
  static constexpr std::pair<const char*, const char*> kReplacements[] = {
      {" .", "."},   {" ?", "?"},   {" !", "!"},   {" ,", ","},   {" ' ", "'"},
      {" n't", "n't"}, {" 'm", "'m"}, {" 's", "'s"}, {" 've", "'ve"}, {" 're", "'re"},
  };
  std::string out = input;
  for (const auto& [from, to] : kReplacements) out = text::replacingOccurrencesCanonical(out, from, to);
  return out;
}

std::optional<std::int64_t> PreTrainedTokenizer::convertTokenToId(const std::string& token) const {
  return model_->convertTokenToId(token);
}

std::optional<std::string> PreTrainedTokenizer::convertIdToToken(std::int64_t id) const {
  return model_->convertIdToToken(id);
}

}  // namespace brintholm
