#include "libs/sondrel/tts/frontend/ssml_processor.h"

#include <algorithm>
#include <array>

#include "core/text/regex.h"
#include "core/text/text.h"
#include "core/text/unicode_properties.h"
#include "libs/sondrel/tts/frontend/say_as_interpreter.h"
#include "libs/sondrel/tts/frontend/tts_text.h"

namespace sondrel {
namespace {

using korvello::text::Regex;
using korvello::text::RegexOptions;

const Regex& ssmlPattern(int which) {
  static const std::array<Regex, 3> elements = {
      Regex(R"(<phoneme\s+([^>]+)>([^<]*)</phoneme>)", RegexOptions{.caseInsensitive = true}),
      Regex(R"(<sub\s+([^>]+)>([^<]*)</sub>)", RegexOptions{.caseInsensitive = true}),
      Regex(R"(<say-as\s+([^>]+)>([^<]*)</say-as>)", RegexOptions{.caseInsensitive = true})};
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

}  // namespace

namespace SSMLTagParser {

std::vector<SSMLParsedTag> parse(std::string_view text) {
  std::vector<SSMLParsedTag> tags;
  for (int kind = 0; kind < 3; ++kind) {
    for (const korvello::text::RegexGroupMatch& match : ssmlPattern(kind).allMatches(text).matches) {
      const std::string_view attributes = korvello::text::groupText(text, match, 1);
      std::string content(korvello::text::groupText(text, match, 2));
      SSMLParsedTag tag;
      tag.begin = match.range.begin;
      tag.end = match.range.end;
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
  std::string& working = result.text;
  for (const SSMLParsedTag& tag : SSMLTagParser::parse(working)) {
    if (tag.end > working.size() || tag.begin > tag.end) continue;
    const std::size_t length = tag.end - tag.begin;
    if (const auto* phoneme = std::get_if<SSMLParsedTag::Phoneme>(&tag.type)) {
      const std::int64_t index = wordIndex(std::string_view(working).substr(0, tag.begin));
      working.replace(tag.begin, length, phoneme->content);
      result.phoneticOverrides.push_back(makeOverride(index, phoneme->phonemes, phoneme->content));
    } else if (const auto* sub = std::get_if<SSMLParsedTag::Sub>(&tag.type)) {
      working.replace(tag.begin, length, sub->alias);
    } else if (const auto* sayAs = std::get_if<SSMLParsedTag::SayAs>(&tag.type)) {
      const std::optional<std::string_view> format =
          sayAs->format ? std::optional<std::string_view>(*sayAs->format) : std::nullopt;
      working.replace(tag.begin, length, SayAsInterpreter::interpret(sayAs->content, sayAs->interpretation, format));
    }
  }
  std::stable_sort(result.phoneticOverrides.begin(), result.phoneticOverrides.end(),
                   [](const TtsPhoneticOverride& a, const TtsPhoneticOverride& b) { return a.wordIndex < b.wordIndex; });
  return result;
}

}  // namespace SSMLProcessor

}  // namespace sondrel
