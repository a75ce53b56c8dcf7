/*
 * Reads, checks and stores user pronunciations. `load` passes a file's text to `parse`, which
 * splits lines into a word and token texts; `lexiconTokens` converts these, and the constructor
 * files them under normalized keys. `fromTokenTexts` joins at the conversion step, and `merged` at
 * the constructor. Conversion is the only place where tokens are checked, so entries handed
 * straight to the constructor must already be valid.
 */
#include "libs/sondrel/tts/mandarin/mandarin_custom_lexicon.h"

#include <algorithm>

#include "core/file_io.h"
#include "core/text/text.h"
#include "libs/sondrel/tts/frontend/tts_text.h"
#include "libs/sondrel/tts/kokoro/kokoro_types.h"

namespace sondrel {

namespace {

[[noreturn]] void failLexicon(const std::string& text) {
  throw KokoroAneError::inputProcessingFailed("MandarinCustomLexicon: " + text);
}

// Blanks, tabs and CR at both ends, so that a CR LF file reads as its LF form.
std::string_view trimLexiconLine(std::string_view line) {
  std::string_view trimmed = tts_text::trimmingSpacesAndTabs(line);
  // Taking off a CR can lay bare another blank, so both trims repeat: "ni3 \r" loses the CR, then
  // the blank.
  while (!trimmed.empty() && trimmed.back() == '\r') {
    trimmed.remove_suffix(1);
    trimmed = tts_text::trimmingSpacesAndTabs(trimmed);
  }
  return trimmed;
}

std::vector<std::string> lexiconFields(std::string_view line) {
  std::vector<std::string> fields;
  std::string field;
  for (std::string_view character : tts_text::characters(line)) {
    if (tts_text::isWhitespaceCharacter(character)) {
      if (!field.empty()) fields.push_back(std::move(field));
      // A moved-from string has no promised content, so it is cleared before the next field
      // starts.
      field.clear();
    } else {
      field += character;
    }
  }
  if (!field.empty()) fields.push_back(std::move(field));
  return fields;
}

MandarinCustomLexicon::Token lexiconToken(const std::string& word, const std::string& text) {
  if (text.empty()) failLexicon("'" + word + "' has an empty token");
  if (text[0] == '@') {
    const std::string symbols = text.substr(1);
    if (symbols.empty()) failLexicon("'" + word + "' has a bare '@' token");
    // Checked symbol by symbol because `assemble` copies this text to the output without a further
    // look. For "@ㄔㄤ2" the symbols ㄔ, ㄤ and 2 must each be in the set.
    for (std::string_view character : tts_text::characters(symbols)) {
      if (!MandarinBopomofoMap::v11ZhSymbols().contains(character)) {
        failLexicon("'" + word + "' bopomofo token contains char '" + std::string(character) +
                    "' that is not in the v1.1-zh vocab");
      }
    }
    return MandarinCustomLexicon::Token::ofBopomofo(symbols);
  }
  auto syllable = MandarinPinyinNormalizer::parseDigitForm(text);
  if (!syllable) {
    failLexicon("'" + word + "' has invalid pinyin token '" + text + "' (expected base+tone-digit, e.g. 'zi4')");
  }
  // A trial run whose result is thrown away: a syllable without symbols fails here, with its word
  // named, instead of being dropped with a warning during synthesis.
  if (!MandarinBopomofoMap::encode(syllable->base, syllable->tone, false)) {
    failLexicon("'" + word + "' token '" + text + "' parsed but MandarinBopomofoMap can't encode it");
  }
  return MandarinCustomLexicon::Token::ofSyllable(std::move(*syllable));
}

std::vector<MandarinCustomLexicon::Token> lexiconTokens(const std::string& word,
                                                        const std::vector<std::string>& texts) {
  if (word.empty()) failLexicon("empty word");
  if (texts.empty()) failLexicon("'" + word + "' has no tokens");
  std::vector<MandarinCustomLexicon::Token> tokens;
  tokens.reserve(texts.size());
  for (const std::string& text : texts) tokens.push_back(lexiconToken(word, text));
  return tokens;
}

}  // namespace

// Spellings that share a text key fall into one entry, and the later one in map order wins. The
// longest key is counted in graphemes, not bytes, because `MandarinG2P` uses it as the upper limit
// for its match length in characters.
MandarinCustomLexicon::MandarinCustomLexicon(Entries entries) {
  for (auto& [word, tokens] : entries) {
    const std::string key = tts_text::textKey(word);
    maxKeyCharCount_ =
        std::max<std::int64_t>(maxKeyCharCount_, static_cast<std::int64_t>(korvello::text::graphemeCount(key)));
    entries_.insert_or_assign(key, std::move(tokens));
  }
}

MandarinCustomLexicon MandarinCustomLexicon::fromTokenTexts(const std::map<std::string, std::vector<std::string>>& words) {
  Entries entries;
  for (const auto& [word, texts] : words) entries.insert_or_assign(word, lexiconTokens(word, texts));
  return MandarinCustomLexicon(std::move(entries));
}

MandarinCustomLexicon MandarinCustomLexicon::parse(std::string_view text) {
  struct LexiconLine {
    std::string word;
    std::vector<std::string> tokens;
  };
  std::vector<LexiconLine> lines;
  std::map<std::string, std::size_t, std::less<>> seen;
  std::size_t lineNumber = 0;
  std::size_t at = 0;
  // `<=` lets the last line through when no LF ends it. A text that ends in LF yields one more,
  // empty line, which is skipped; a missing LF puts `at` one past the size and ends the loop.
  while (at <= text.size()) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    const std::string_view line = trimLexiconLine(text.substr(at, end - at));
    at = end + 1;
    ++lineNumber;
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> fields = lexiconFields(line);
    if (fields.size() < 2) {
      failLexicon("line " + std::to_string(lineNumber) + " has no tokens: '" + std::string(line) + "'");
    }
    // Compared by key and not by raw bytes, so two encodings of one word count as duplicates, just
    // as they would collide in the constructor.
    const std::string key = tts_text::textKey(fields[0]);
    if (seen.contains(key)) {
      failLexicon("duplicate word '" + fields[0] + "' on line " + std::to_string(lineNumber));
    }
    seen.emplace(key, lineNumber);
    lines.push_back({std::move(fields[0]), std::vector<std::string>(fields.begin() + 1, fields.end())});
  }
  // Validated in line order, so the first wrong line is the one reported.
  Entries entries;
  for (const LexiconLine& line : lines) entries.insert_or_assign(line.word, lexiconTokens(line.word, line.tokens));
  return MandarinCustomLexicon(std::move(entries));
}

MandarinCustomLexicon MandarinCustomLexicon::load(const std::filesystem::path& from) {
  const std::string bytes = korvello::readFileContents(from.string());
  // `parse` does no such check itself, so it has to happen before the text is split into
  // characters.
  if (!korvello::text::isValidUtf8(bytes)) failLexicon("file is not valid UTF-8 at " + from.string());
  return parse(bytes);
}

const MandarinCustomLexicon& MandarinCustomLexicon::empty() {
  static const MandarinCustomLexicon none;
  return none;
}

// Rebuilt through the constructor so that the longest key covers both sources; neither of them
// changes.
MandarinCustomLexicon MandarinCustomLexicon::merged(const MandarinCustomLexicon& other) const {
  Entries entries = entries_;
  for (const auto& [word, tokens] : other.entries_) entries.insert_or_assign(word, tokens);
  return MandarinCustomLexicon(std::move(entries));
}

// Normalizes the word as the constructor does. The pointer leads into this lexicon and must not
// outlive it; null means that the word is absent.
const std::vector<MandarinCustomLexicon::Token>* MandarinCustomLexicon::find(std::string_view word) const {
  auto it = entries_.find(tts_text::textKey(word));
  return it == entries_.end() ? nullptr : &it->second;
}

}  // namespace sondrel
