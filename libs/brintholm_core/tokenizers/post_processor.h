// Post-processors: wrap the tokens of an encoded text with the model's
// special tokens (a class token in front, separator tokens behind) or with a
// configured template, built from the "post_processor" object of
// "tokenizer.json" by its "type". They work on token texts only; the ids the
// configuration stores with its tokens take no part.
//
//   auto processor = PostProcessorFactory::fromConfig(data.child("postProcessor"));
//   tokens = processor->postProcess(tokens, std::nullopt, /*addSpecialTokens=*/true);
//
// Every member leaves its special tokens out when `addSpecialTokens` is
// false, and then returns the tokens alone (the first list, then the pair).
// An unknown type and a missing member are refused at construction with
// BrintholmCoreError::invalidConfiguration carrying the message.
//
// Members are immutable; any thread may call one at once.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "libs/brintholm_core/config.h"

namespace brintholm {

// What a processor does to a lone list when it only puts special tokens
// around it: the tokens in between, and so their ids, stay as they are,
// except those it may rewrite.
struct PostProcessorWrapping {
  std::vector<std::string> front;
  std::vector<std::string> back;
  // Whether a token cut from that text may be rewritten (white space trimmed
  // from its ends); none when the processor rewrites no token.
  std::function<bool(std::string_view)> mayRewriteWithin;
};

class PostProcessor {
public:
  virtual ~PostProcessor() = default;
  // Nothing when the processor may do more to a lone list than wrap it.
  virtual std::optional<PostProcessorWrapping> wrapping(bool addSpecialTokens) const = 0;
  virtual std::vector<std::string> postProcess(const std::vector<std::string>& tokens,
                                               const std::optional<std::vector<std::string>>& tokensPair,
                                               bool addSpecialTokens) const = 0;
  std::vector<std::string> operator()(const std::vector<std::string>& tokens,
                                      const std::optional<std::vector<std::string>>& tokensPair,
                                      bool addSpecialTokens) const {
    return postProcess(tokens, tokensPair, addSpecialTokens);
  }
};

// Items {"SpecialToken": {"id": text}} (the literal token, only with special
// tokens) and {"Sequence": {"id": "A" or "B"}} (the first or second list);
// anything else contributes nothing. "single" serves a lone list, "pair" a
// given second list, even an empty one.
class TemplateProcessing : public PostProcessor {
public:
  explicit TemplateProcessing(const Config& config);
  std::vector<std::string> postProcess(const std::vector<std::string>& tokens,
                                       const std::optional<std::vector<std::string>>& tokensPair,
                                       bool addSpecialTokens) const override;
  std::optional<PostProcessorWrapping> wrapping(bool addSpecialTokens) const override;

  const Config::Array& single() const { return single_; }
  const Config::Array& pair() const { return pair_; }

private:
  // A template read once: every encode goes through it.
  struct Item {
    enum class Kind { special, first, second, nothing } kind = Kind::nothing;
    std::string special;
  };
  static std::vector<Item> itemsOf(const Config::Array& items);

  Config::Array single_;
  Config::Array pair_;
  std::vector<Item> singleItems_;
  std::vector<Item> pairItems_;
};

// The first list unchanged.
class ByteLevelPostProcessor : public PostProcessor {
public:
  std::vector<std::string> postProcess(const std::vector<std::string>& tokens,
                                       const std::optional<std::vector<std::string>>& tokensPair,
                                       bool addSpecialTokens) const override;
  std::optional<PostProcessorWrapping> wrapping(bool addSpecialTokens) const override;
};

// A special token as the configuration gives it: [text, id].
struct SpecialTokenValue {
  std::uint64_t id = 0;
  std::string token;
};

// cls A sep, and for a non-empty pair sep B sep, after trimming white space
// at the ends of every token: with `addPrefixSpace` down to one white-space
// character at each end (a token of white space alone becomes empty once it
// has two or more), without it every space and tab at the ends.
class RobertaProcessing : public PostProcessor {
public:
  explicit RobertaProcessing(const Config& config);
  std::vector<std::string> postProcess(const std::vector<std::string>& tokens,
                                       const std::optional<std::vector<std::string>>& tokensPair,
                                       bool addSpecialTokens) const override;
  std::optional<PostProcessorWrapping> wrapping(bool addSpecialTokens) const override;

private:
  // Whether trimming can change the token at all.
  bool mayTrim(std::string_view token) const;
  std::string trimmed(const std::string& token) const;

  SpecialTokenValue sep_;
  SpecialTokenValue cls_;
  bool trimOffset_;
  bool addPrefixSpace_;
};

// cls A sep, and for a non-empty pair B sep.
class BertProcessing : public PostProcessor {
public:
  explicit BertProcessing(const Config& config);
  std::vector<std::string> postProcess(const std::vector<std::string>& tokens,
                                       const std::optional<std::vector<std::string>>& tokensPair,
                                       bool addSpecialTokens) const override;
  std::optional<PostProcessorWrapping> wrapping(bool addSpecialTokens) const override;

private:
  SpecialTokenValue sep_;
  SpecialTokenValue cls_;
};

// The members in order: the first gets the pair, each later one the previous
// result alone.
class SequenceProcessing : public PostProcessor {
public:
  explicit SequenceProcessing(const Config& config);
  std::vector<std::string> postProcess(const std::vector<std::string>& tokens,
                                       const std::optional<std::vector<std::string>>& tokensPair,
                                       bool addSpecialTokens) const override;
  std::optional<PostProcessorWrapping> wrapping(bool addSpecialTokens) const override;

private:
  std::vector<std::unique_ptr<PostProcessor>> processors_;
};

struct PostProcessorFactory {
  // Nothing without an object or a string "type"; a type outside the table
  // is refused ("Unsupported PostProcessor type: <type>").
  static std::unique_ptr<PostProcessor> fromConfig(const Config& config);
};

}  // namespace brintholm
