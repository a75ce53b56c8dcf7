#include "libs/sondrel/tts/frontend/ssml_processor.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "core/text/regex.h"
#include "core/text/text.h"
#include "core/text/unicode_properties.h"
#include "libs/sondrel/tts/frontend/say_as_interpreter.h"
#include "libs/sondrel/tts/frontend/tts_text.h"

namespace sondrel {
namespace {

using korvello::text::Regex;
using korvello::text::RegexGroupMatch;
using korvello::text::RegexMatch;
using korvello::text::RegexOptions;

// One element `<tag\s+([^>]+)>([^<]*)</tag>` (case-insensitive), found
// without handing that whole pattern to the regular-expression engine, whose
// backtracking over "\s+" and "[^>]+" and retries at every later start take
// quadratic time on long runs of blanks or of openings without an end. Each
// match is the one the pattern gives, leftmost first.
class SsmlElementScanner {
public:
  explicit SsmlElementScanner(std::string_view tag)
      : opening_(fmt::format("<{}(\\s+)", tag), RegexOptions{.caseInsensitive = true}),
        closing_(fmt::format("^</{}>", tag), RegexOptions{.caseInsensitive = true}) {}

  struct Element {
    std::size_t begin = 0;
    std::size_t end = 0;
    std::size_t attributesBegin = 0;  // group 1 runs to the opening's ">"
    std::size_t attributesEnd = 0;
    std::size_t contentBegin = 0;  // group 2 runs to the closing tag
    std::size_t contentEnd = 0;
  };

  std::vector<Element> allMatches(std::string_view text) const {
    std::vector<Element> elements;
    std::size_t from = 0;
    bool timedOut = false;
    while (std::optional<RegexGroupMatch> opening = opening_.findFrom(text, from, timedOut)) {
      // Neither the blanks nor the attributes hold a ">": the first one ends
      // the opening tag of this start and of every start before it.
      const RegexMatch blanks = *opening->groups[1];
      const std::size_t close = text.find('>', blanks.begin);
      if (close == std::string_view::npos) break;  // no later start has one either
      // "\s+" gives back its last blank when only blanks come before ">".
      std::size_t attributesBegin = blanks.end;
      if (blanks.end == close) {
        attributesBegin = lastScalarStart(text, close);
        if (attributesBegin == blanks.begin) {
          from = close;
          continue;
        }
      }
      // The content holds no "<": the first one must open the closing tag, for
      // this start and for every start up to here.
      const std::size_t contentEnd = text.find('<', close + 1);
      if (contentEnd == std::string_view::npos) break;
      const std::optional<RegexMatch> closing = closing_.firstMatch(text.substr(contentEnd, kClosingWindow));
      if (!closing) {
        from = contentEnd;
        continue;
      }
      const std::size_t end = contentEnd + closing->end;
      elements.push_back({opening->range.begin, end, attributesBegin, close, close + 1, contentEnd});
      from = end;
    }
    return elements;
  }

private:
  // Enough bytes for any spelling of a closing tag that matches without regard to case.
  static constexpr std::size_t kClosingWindow = 64;

  static std::size_t lastScalarStart(std::string_view text, std::size_t end) {
    std::size_t at = end - 1;
    while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
    return at;
  }

  Regex opening_;
  Regex closing_;
};

const SsmlElementScanner& ssmlPattern(int which) {
  static const std::array<SsmlElementScanner, 3> elements = {SsmlElementScanner("phoneme"), SsmlElementScanner("sub"),
                                                             SsmlElementScanner("say-as")};
  return elements[static_cast<std::size_t>(which)];
}

enum class SsmlAttribute { ph, alphabet, alias, interpretAs, format };

const Regex& attributePattern(SsmlAttribute attribute) {
  static const std::array<Regex, 5> attributes = {
      Regex(R"(\bph\s*=\s*["']([^"']*)["'])", RegexOptions{.caseInsensitive = true}),
      Regex(R"(\balphabet\s*=\s*["']([^"']*)["'])", RegexOptions{.caseInsensitive = true}),
      Regex(R"(\balias\s*=\s*["']([^"']*)["'])", RegexOptions{.caseInsensitive = true}),
      Regex(R"(\binterpret-as\s*=\s*["']([^"']*)["'])", RegexOptions{.caseInsensitive = true}),
      Regex(R"(\bformat\s*=\s*["']([^"']*)["'])", RegexOptions{.caseInsensitive = true})};
  return attributes[static_cast<std::size_t>(attribute)];
}

std::optional<std::string> attributeValue(std::string_view attributes, SsmlAttribute attribute) {
  bool timedOut = false;
  const auto match = attributePattern(attribute).findFrom(attributes, 0, timedOut);
  if (!match) return std::nullopt;
  return std::string(korvello::text::groupText(attributes, *match, 1));
}

bool isSsmlWordCharacter(std::string_view character) {
  if (tts_text::isLetterOrNumberCharacter(character)) return true;
  static constexpr std::array<std::string_view, 5> apostrophes = {"'", "\u02BC", "\u201B", "\u2035", "\u2032"};
  if (std::find(apostrophes.begin(), apostrophes.end(), character) != apostrophes.end()) return true;
  for (char32_t scalar : korvello::text::toUtf32(character)) {
    if (korvello::text::isEmoji(scalar) || korvello::text::isEmojiPresentation(scalar)) return true;
  }
  return false;
}

TtsPhoneticOverride makeOverride(std::int64_t wordIndex, const std::string& ph, std::string_view content) {
  TtsPhoneticOverride result;
  result.wordIndex = wordIndex;
  const std::string_view trimmed = tts_text::trimmingSpacesAndTabs(ph);
  if (trimmed.find(' ') == std::string_view::npos) {
    result.tokens.emplace_back(trimmed);
  } else {
    std::size_t start = 0;
    while (start <= trimmed.size()) {
      std::size_t end = trimmed.find(' ', start);
      if (end == std::string_view::npos) end = trimmed.size();
      if (end > start) result.tokens.emplace_back(trimmed.substr(start, end - start));
      start = end + 1;
    }
  }
  for (char32_t scalar : korvello::text::toUtf32(ph)) {
    result.scalarTokens.push_back(korvello::text::fromUtf32(std::u32string_view(&scalar, 1)));
  }
  result.raw = ph;
  result.word = std::string(tts_text::trimmingSpacesAndTabs(content));
  return result;
}

// `SSMLProcessor::wordIndex` of ever longer prefixes of one text, in one
// pass over its characters. A prefix's last character may be cut short of
// the text's (a prepended mark before "<"): that one is read on its own,
// as the prefix alone would give it, without moving the count.
class SsmlWordCounter {
public:
  explicit SsmlWordCounter(std::string_view text) : text_(text), characters_(tts_text::characters(text)) {}

  // The words of `text.substr(0, end)`; `end` never decreases between calls.
  std::int64_t before(std::size_t end) {
    while (next_ < characters_.size() && offset_ + characters_[next_].size() <= end) {
      step(characters_[next_], count_, inWord_);
      offset_ += characters_[next_].size();
      ++next_;
    }
    std::int64_t count = count_;
    bool inWord = inWord_;
    if (offset_ < end) step(text_.substr(offset_, end - offset_), count, inWord);
    return count;
  }

private:
  static void step(std::string_view character, std::int64_t& count, bool& inWord) {
    if (isSsmlWordCharacter(character)) {
      inWord = true;
    } else if (inWord) {
      ++count;
      inWord = false;
    }
  }

  std::string_view text_;
  std::vector<std::string_view> characters_;
  std::size_t next_ = 0;    // the first character not yet counted
  std::size_t offset_ = 0;  // where it begins
  std::int64_t count_ = 0;
  bool inWord_ = false;
};

}  // namespace

namespace SSMLTagParser {

std::vector<SSMLParsedTag> parse(std::string_view text) {
  std::vector<SSMLParsedTag> tags;
  for (int kind = 0; kind < 3; ++kind) {
    for (const SsmlElementScanner::Element& match : ssmlPattern(kind).allMatches(text)) {
      const std::string_view attributes =
          text.substr(match.attributesBegin, match.attributesEnd - match.attributesBegin);
      std::string content(text.substr(match.contentBegin, match.contentEnd - match.contentBegin));
      SSMLParsedTag tag;
      tag.begin = match.begin;
      tag.end = match.end;
      if (kind == 0) {
        std::optional<std::string> ph = attributeValue(attributes, SsmlAttribute::ph);
        if (!ph) continue;
        tag.type = SSMLParsedTag::Phoneme{attributeValue(attributes, SsmlAttribute::alphabet).value_or("ipa"),
                                          std::move(*ph), std::move(content)};
      } else if (kind == 1) {
        std::optional<std::string> alias = attributeValue(attributes, SsmlAttribute::alias);
        if (!alias) continue;
        tag.type = SSMLParsedTag::Sub{std::move(*alias), std::move(content)};
      } else {
        std::optional<std::string> interpretation = attributeValue(attributes, SsmlAttribute::interpretAs);
        if (!interpretation) continue;
        tag.type = SSMLParsedTag::SayAs{std::move(*interpretation), attributeValue(attributes, SsmlAttribute::format),
                                        std::move(content)};
      }
      tags.push_back(std::move(tag));
    }
  }
  std::stable_sort(tags.begin(), tags.end(),
                   [](const SSMLParsedTag& a, const SSMLParsedTag& b) { return a.begin > b.begin; });
  return tags;
}

}  // namespace SSMLTagParser

namespace SSMLProcessor {

std::int64_t wordIndex(std::string_view textBefore) {
  std::int64_t count = 0;
  bool inWord = false;
  for (std::string_view character : tts_text::characters(textBefore)) {
    if (isSsmlWordCharacter(character)) {
      inWord = true;
    } else if (inWord) {
      ++count;
      inWord = false;
    }
  }
  return count;
}

SSMLProcessingResult process(std::string_view rawText) {
  SSMLProcessingResult result;
  result.text = tts_text::validUtf8(rawText);
  if (result.text.find('<') == std::string::npos) return result;
  const std::string original = std::move(result.text);
  std::vector<SSMLParsedTag> tags = SSMLTagParser::parse(original);
  // The elements never overlap, so rewriting them from the last to the first
  // in place, each word index counted in the text before its element, gives
  // this text built once from the first to the last, with the words counted
  // in one pass: in place it would cost the rest of the text per element.
  std::reverse(tags.begin(), tags.end());
  std::string& rewritten = result.text;
  rewritten.reserve(original.size());
  SsmlWordCounter words(original);
  std::size_t copied = 0;
  for (const SSMLParsedTag& tag : tags) {
    rewritten.append(original, copied, tag.begin - copied);
    copied = tag.end;
    if (const auto* phoneme = std::get_if<SSMLParsedTag::Phoneme>(&tag.type)) {
      rewritten += phoneme->content;
      result.phoneticOverrides.push_back(makeOverride(words.before(tag.begin), phoneme->phonemes, phoneme->content));
    } else if (const auto* sub = std::get_if<SSMLParsedTag::Sub>(&tag.type)) {
      rewritten += sub->alias;
    } else if (const auto* sayAs = std::get_if<SSMLParsedTag::SayAs>(&tag.type)) {
      const std::optional<std::string_view> format =
          sayAs->format ? std::optional<std::string_view>(*sayAs->format) : std::nullopt;
      rewritten += SayAsInterpreter::interpret(sayAs->content, sayAs->interpretation, format);
    }
  }
  rewritten.append(original, copied);
  // Overrides of one word keep the order of the rewrite, the last element first.
  std::reverse(result.phoneticOverrides.begin(), result.phoneticOverrides.end());
  std::stable_sort(result.phoneticOverrides.begin(), result.phoneticOverrides.end(),
                   [](const TtsPhoneticOverride& a, const TtsPhoneticOverride& b) { return a.wordIndex < b.wordIndex; });
  return result;
}

}  // namespace SSMLProcessor

}  // namespace sondrel
