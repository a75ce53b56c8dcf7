/*
 * Turns the token lists of one text or a pair into the final list: adds the configured special
 * tokens, trims white space from tokens, or chains several such steps. PostProcessorFactory picks
 * the class by "type", and the constructors read the configuration, so a missing member is refused
 * before any text is processed. After that postProcess builds the finished list, while wrapping
 * describes the same work for a single list in advance: tokens to put before and after it, and
 * optionally a test for texts whose tokens may change. The two must agree, so a change to one
 * needs the matching change in the other. Where front and back cannot express the result, wrapping
 * returns nothing.
 */
#include "libs/brintholm_core/tokenizers/post_processor.h"

#include <array>

#include "core/text/text.h"
#include "libs/brintholm_core/brintholm_core_error.h"
#include "libs/brintholm_core/tokenizers/unicode_scalars.h"

namespace brintholm {

namespace text = korvello::text;

namespace {

// Throws when the member does not read as a token with its value, naming `key` in the message.
SpecialTokenValue requiredToken(const Config& config, const char* key) {
  const auto value = config.child(key).tokenValue();
  if (!value) throw BrintholmCoreError::invalidConfiguration(std::string("Missing `") + key + "` processor configuration");
  return SpecialTokenValue{value->first, value->second};
}

Config::Array requiredTemplate(const Config& config, const char* key) {
  auto items = config.child(key).asArray();
  if (!items) throw BrintholmCoreError::invalidConfiguration(std::string("Missing `") + key + "` processor configuration");
  return std::move(*items);
}

void append(std::vector<std::string>& out, const std::vector<std::string>& tokens) {
  out.insert(out.end(), tokens.begin(), tokens.end());
}

// The tokens alone, for a member asked to add no special tokens.
std::vector<std::string> withoutSpecialTokens(const std::vector<std::string>& tokens,
                                              const std::optional<std::vector<std::string>>& tokensPair) {
  std::vector<std::string> out = tokens;
  if (tokensPair) append(out, *tokensPair);
  return out;
}

// True only if every code point of the character is white space, so a space that carries a
// combining mark counts as text and is not trimmed. An empty character is not white space.
bool isWhiteSpaceCharacter(std::string_view character, bool spacesAndTabsOnly) {
  const std::u32string points = text::toUtf32(character);
  if (points.empty()) return false;
  for (char32_t c : points) {
    if (!(spacesAndTabsOnly ? text::isHorizontalWhitespace(c) : text::isWhitespaceOrNewline(c))) return false;
  }
  return true;
}

// The code point that ends the text as `scalars` reads it; a malformed
// tail gives its last byte.
char32_t lastCodePoint(std::string_view text) {
  // `text` must not be empty, or the subtraction wraps around. A UTF-8 sequence has at most four
  // bytes, so the walk back over continuation bytes stops three bytes before the last: with 10
  // bytes it starts at 9 and goes no lower than 6.
  std::size_t at = text.size() - 1;
  const std::size_t lowest = text.size() > 4 ? text.size() - 4 : 0;
  while (at > lowest && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
  const std::size_t length = scalars::lengthAt(text, at);
  // A sequence that starts at `at` but does not end exactly at the end of the text means the tail
  // is malformed.
  if (at + length != text.size()) return static_cast<unsigned char>(text.back());
  return scalars::valueAt(text, at, length);
}

}  // namespace

// The item lists are built from the members single_ and pair_, not from `config`, so the class
// must declare those two before singleItems_ and pairItems_.
TemplateProcessing::TemplateProcessing(const Config& config)
    : single_(requiredTemplate(config, "single")),
      pair_(requiredTemplate(config, "pair")),
      singleItems_(itemsOf(single_)),
      pairItems_(itemsOf(pair_)) {}

// Resolves the template once, so that postProcess compares kinds instead of looking up
// configuration members for each text. An entry with a "SpecialToken" id is special even if it
// also has a "Sequence".
std::vector<TemplateProcessing::Item> TemplateProcessing::itemsOf(const Config::Array& items) {
  std::vector<Item> out;
  out.reserve(items.size());
  for (const Config& item : items) {
    if (auto special = item.child("SpecialToken").child("id").asString()) {
      out.push_back(Item{Item::Kind::special, std::move(*special)});
      continue;
    }
    const auto sequence = item.child("Sequence").child("id").asString();
    // A missing id compares unequal to both letters, so it becomes `nothing`, as does an id other
    // than A or B. Such an item is kept in the list but adds no tokens.
    const Item::Kind kind = sequence == "A"   ? Item::Kind::first
                            : sequence == "B" ? Item::Kind::second
                                              : Item::Kind::nothing;
    out.push_back(Item{kind, {}});
  }
  return out;
}

// Walks the pair template if a second list is given, even an empty one, and the single template
// otherwise. A template of special "<s>", sequence A, special "</s>" turns x, y into <s> x y </s>,
// or into x y without special tokens.
std::vector<std::string> TemplateProcessing::postProcess(const std::vector<std::string>& tokens,
                                                         const std::optional<std::vector<std::string>>& tokensPair,
                                                         bool addSpecialTokens) const {
  std::vector<std::string> out;
  // The four extra places are only spare capacity; a template with more special tokens makes the
  // vector grow.
  out.reserve(tokens.size() + (tokensPair ? tokensPair->size() : 0) + 4);
  for (const Item& item : tokensPair ? pairItems_ : singleItems_) {
    if (item.kind == Item::Kind::special) {
      if (addSpecialTokens) out.push_back(item.special);
    } else if (item.kind == Item::Kind::first) {
      append(out, tokens);
    } else if (item.kind == Item::Kind::second && tokensPair) {
      append(out, *tokensPair);
    }
  }
  return out;
}

// Reads the single template alone: special tokens before sequence A go to the front, those after
// it to the back, in template order. Items for sequence B are passed over, just as postProcess
// adds nothing for them without a pair.
std::optional<PostProcessorWrapping> TemplateProcessing::wrapping(bool addSpecialTokens) const {
  PostProcessorWrapping out;
  bool sequence = false;
  for (const Item& item : singleItems_) {
    if (item.kind == Item::Kind::first) {
      if (sequence) return std::nullopt;  // the list twice
      sequence = true;
    } else if (item.kind == Item::Kind::special && addSpecialTokens) {
      (sequence ? out.back : out.front).push_back(item.special);
    }
  }
  if (!sequence) return std::nullopt;  // the list dropped
  return out;
}

// An empty wrapping, since postProcess hands the list back unchanged.
std::optional<PostProcessorWrapping> ByteLevelPostProcessor::wrapping(bool) const { return PostProcessorWrapping{}; }

std::vector<std::string> ByteLevelPostProcessor::postProcess(const std::vector<std::string>& tokens,
                                                             const std::optional<std::vector<std::string>>&,
                                                             bool) const {
  return tokens;
}

RobertaProcessing::RobertaProcessing(const Config& config)
    : sep_(requiredToken(config, "sep")),
      cls_(requiredToken(config, "cls")),
      trimOffset_(config.child("trimOffset").asBool().value_or(true)),
      addPrefixSpace_(config.child("addPrefixSpace").asBool().value_or(true)) {}

// A cheap filter in front of `trimmed`. Yes means only that trimming is possible: " a" passes, yet
// with addPrefixSpace_ it keeps its single space. The check for the empty token must come first,
// because both reads below need at least one byte.
bool RobertaProcessing::mayTrim(std::string_view token) const {
  if (token.empty()) return false;
  // A white-space character is made of white-space code points alone, so a
  // token whose first and last code points are none keeps its ends. That is
  // every token of a byte-level vocabulary, which spells white space with
  // other characters, and cutting each into characters costs the encode
  // as much again.
  const auto white = [&](char32_t c) {
    return addPrefixSpace_ ? text::isWhitespaceOrNewline(c) : text::isHorizontalWhitespace(c);
  };
  return white(scalars::valueAt(token, 0, scalars::lengthAt(token, 0))) || white(lastCodePoint(token));
}

// Works in whole characters (grapheme clusters), so a cut never splits one. `bounds` holds byte
// offsets, with character i between entries i and i + 1, which makes the count one less than its
// size.
std::string RobertaProcessing::trimmed(const std::string& token) const {
  const std::vector<std::size_t> bounds = text::graphemeBoundaries(token);
  const std::size_t count = bounds.size() - 1;
  auto white = [&](std::size_t i) {
    return isWhiteSpaceCharacter(std::string_view(token).substr(bounds[i], bounds[i + 1] - bounds[i]),
                                 !addPrefixSpace_);
  };
  std::size_t leading = 0;
  while (leading < count && white(leading)) ++leading;
  std::size_t trailing = 0;
  while (trailing < count && white(count - 1 - trailing)) ++trailing;
  std::size_t first = leading;
  std::size_t last = count - trailing;  // characters [first, last)
  if (addPrefixSpace_) {
    // One white-space character may stay at each end. Both runs are measured
    // on the whole token, so a token of white space alone overlaps itself and
    // becomes empty once it has two characters or more.
    first = leading > 0 ? leading - 1 : 0;
    // With two spaces, "a" and one space, count is 4, leading 2 and trailing 1, so characters [1,
    // 4) stay and one space remains at each end. A lone space gives [0, 1) and is kept; two spaces
    // give [1, 1) and become empty.
    last = trailing > 0 ? count - (trailing - 1) : count;
  }
  // Without addPrefixSpace_ a token of three spaces gives first 3 and last 0; returning here keeps
  // the unsigned length below from wrapping around.
  if (first >= last) return {};
  return token.substr(bounds[first], bounds[last] - bounds[first]);
}

std::optional<PostProcessorWrapping> RobertaProcessing::wrapping(bool addSpecialTokens) const {
  PostProcessorWrapping out;
  if (addSpecialTokens) {
    out.front.push_back(cls_.token);
    out.back.push_back(sep_.token);
  }
  if (trimOffset_) {
    // A token's ends are its text's code points: a text without white space
    // gives no token to trim.
    // Asked of every word: the code points of one or two bytes, which byte-level
    // words are made of, are looked up in a table rather than in the
    // character database.
    static const auto kShort = [] {
      // Row 0 holds spaces and tabs only, row 1 all white space and newlines, matching the choice
      // in mayTrim. The table is filled once, on the first call that gets here.
      std::array<std::array<bool, 0x800>, 2> out{};
      for (char32_t c = 0; c < 0x800; ++c) {
        out[0][c] = text::isHorizontalWhitespace(c);
        out[1][c] = text::isWhitespaceOrNewline(c);
      }
      return out;
    }();
    // Captures a copy of the flag instead of `this`, so the function stays valid after the
    // processor is gone. It errs towards yes: "a b" is reported although its inner space might
    // never be trimmed.
    out.mayRewriteWithin = [addPrefixSpace = addPrefixSpace_](std::string_view text) {
      const std::array<bool, 0x800>& shortWhite = kShort[addPrefixSpace ? 1 : 0];
      bool white = false;
      scalars::forEach(text, [&](char32_t c, std::size_t, std::size_t) {
        white = white || (c < 0x800                ? shortWhite[c]
                          : addPrefixSpace ? text::isWhitespaceOrNewline(c)
                                           : text::isHorizontalWhitespace(c));
      });
      return white;
    };
  }
  return out;
}

// Trims before adding cls_ and sep_, so these are never trimmed themselves. A token trimmed to
// nothing stays in the list as an empty string, which keeps the number of tokens. A pair a, b
// becomes cls a sep sep b sep.
std::vector<std::string> RobertaProcessing::postProcess(const std::vector<std::string>& tokens,
                                                        const std::optional<std::vector<std::string>>& tokensPair,
                                                        bool addSpecialTokens) const {
  std::vector<std::string> first = tokens;
  std::optional<std::vector<std::string>> second = tokensPair;
  if (trimOffset_) {
    const auto trim = [&](std::vector<std::string>& list) {
      for (std::string& token : list) {
        if (mayTrim(token)) token = trimmed(token);
      }
    };
    trim(first);
    if (second) trim(*second);
  }
  if (!addSpecialTokens) return withoutSpecialTokens(first, second);
  std::vector<std::string> out;
  out.push_back(cls_.token);
  append(out, first);
  out.push_back(sep_.token);
  // An empty second list is treated like no pair, so no stray separators follow.
  if (second && !second->empty()) {
    out.push_back(sep_.token);
    append(out, *second);
    out.push_back(sep_.token);
  }
  return out;
}

BertProcessing::BertProcessing(const Config& config)
    : sep_(requiredToken(config, "sep")), cls_(requiredToken(config, "cls")) {}

std::optional<PostProcessorWrapping> BertProcessing::wrapping(bool addSpecialTokens) const {
  PostProcessorWrapping out;
  if (addSpecialTokens) {
    out.front.push_back(cls_.token);
    out.back.push_back(sep_.token);
  }
  return out;
}

// Unlike RobertaProcessing, leaves the tokens untouched and puts one separator between the lists:
// a pair a, b becomes cls a sep b sep.
std::vector<std::string> BertProcessing::postProcess(const std::vector<std::string>& tokens,
                                                     const std::optional<std::vector<std::string>>& tokensPair,
                                                     bool addSpecialTokens) const {
  if (!addSpecialTokens) return withoutSpecialTokens(tokens, tokensPair);
  std::vector<std::string> out;
  out.push_back(cls_.token);
  append(out, tokens);
  out.push_back(sep_.token);
  if (tokensPair && !tokensPair->empty()) {
    append(out, *tokensPair);
    out.push_back(sep_.token);
  }
  return out;
}

// Keeps the members in configured order, which is the order they run in. A member without a string
// "type" is skipped, while an unknown type throws out of the factory.
SequenceProcessing::SequenceProcessing(const Config& config) {
  const auto members = config.child("processors").asArray();
  if (!members) throw BrintholmCoreError::invalidConfiguration("Missing `processors` configuration");
  for (const Config& member : *members) {
    if (auto processor = PostProcessorFactory::fromConfig(member)) processors_.push_back(std::move(processor));
  }
}

// Only the first processor sees the pair. Its result is already one joined list, so the later ones
// get that list and no second one.
std::vector<std::string> SequenceProcessing::postProcess(const std::vector<std::string>& tokens,
                                                         const std::optional<std::vector<std::string>>& tokensPair,
                                                         bool addSpecialTokens) const {
  if (processors_.empty()) return tokens;
  std::vector<std::string> out = processors_.front()->postProcess(tokens, tokensPair, addSpecialTokens);
  for (std::size_t i = 1; i < processors_.size(); ++i) {
    out = processors_[i]->postProcess(out, std::nullopt, addSpecialTokens);
  }
  return out;
}

// Folds the members' wrappings in running order, each around the result of those before it. If the
// first adds a and b and the second c and d, the outcome is c a ... b d. One member without a
// wrapping leaves the whole sequence without one.
std::optional<PostProcessorWrapping> SequenceProcessing::wrapping(bool addSpecialTokens) const {
  PostProcessorWrapping out;
  for (const auto& processor : processors_) {
    std::optional<PostProcessorWrapping> member = processor->wrapping(addSpecialTokens);
    if (!member) return std::nullopt;
    if (member->mayRewriteWithin) {
      // It would rewrite the special tokens the members before it added, too.
      for (const auto* list : {&out.front, &out.back}) {
        // `out` holds only the earlier members' tokens here. This member's own are merged further
        // down, after the check, because its rewriting happens before it adds them.
        for (const std::string& token : *list) {
          if (member->mayRewriteWithin(token)) return std::nullopt;
        }
      }
      if (out.mayRewriteWithin) {
        // Asking `later` about the original text is enough: if `earlier` says no, its member left
        // the tokens as they were. The captures take over both functions before the assignment
        // replaces the old one.
        out.mayRewriteWithin = [earlier = std::move(out.mayRewriteWithin),
                                later = std::move(member->mayRewriteWithin)](std::string_view text) {
          return earlier(text) || later(text);
        };
      } else {
        out.mayRewriteWithin = std::move(member->mayRewriteWithin);
      }
    }
    // A later member's front goes outside the tokens gathered so far, so those are appended to it
    // and the joined list is moved back. At the back the new tokens simply follow.
    member->front.insert(member->front.end(), out.front.begin(), out.front.end());
    out.front = std::move(member->front);
    out.back.insert(out.back.end(), member->back.begin(), member->back.end());
  }
  return out;
}

// Returns null without a string "type", which SequenceProcessing relies on to skip a member. Names
// must match exactly, including case, and errors from the constructors pass through to the caller.
std::unique_ptr<PostProcessor> PostProcessorFactory::fromConfig(const Config& config) {
  const auto type = config.child("type").asString();
  if (!type) return nullptr;
  const std::string& t = *type;
  if (t == "TemplateProcessing") return std::make_unique<TemplateProcessing>(config);
  if (t == "ByteLevel") return std::make_unique<ByteLevelPostProcessor>();
  if (t == "RobertaProcessing") return std::make_unique<RobertaProcessing>(config);
  if (t == "BertProcessing") return std::make_unique<BertProcessing>(config);
  if (t == "Sequence") return std::make_unique<SequenceProcessing>(config);
  throw BrintholmCoreError::invalidConfiguration("Unsupported PostProcessor type: " + t);
}

}  // namespace brintholm
