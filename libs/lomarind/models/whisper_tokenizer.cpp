/*
 * Wraps a tokenizer with the special token ids of the speech model and splits token lists into
 * words. The constructor looks the ids up once; afterwards the first special id separates text
 * from markers. `splitToWordTokens` guesses the language from the text tokens and picks one of two
 * splits. The split by characters groups tokens until they decode to whole characters, and the
 * split by spaces joins those groups into words.
 */
#include "libs/lomarind/models/whisper_tokenizer.h"

#include "core/text/text.h"
#include "core/text/unicode_properties.h"
#include "libs/brintholm_core/tokenizers/tokenizer.h"
#include "libs/lomarind/models/constants.h"
#include "platform/language/language_recognizer.h"

namespace lomarind {
namespace {

// Appears in decoded text where the bytes form no complete character, so it hints that a group of
// tokens stops midway through one.
constexpr std::string_view kReplacementCharacter = "\uFFFD";

// The languages written without spaces between words.
bool splitsByCharacters(const std::optional<std::string>& code) {
  // With no language recognized, the text is split by spaces.
  if (!code) return false;
  for (std::string_view c : {"zh", "ja", "th", "lo", "my", "yue"}) {
    if (*code == c) return true;
  }
  return false;
}

// Cuts the text at byte offsets; the pieces joined together give the text again. A boundary at 0
// or a repeated one adds no empty piece, and text after the last boundary becomes the final piece.
std::vector<std::string> graphemes(std::string_view text) {
  const auto boundaries = korvello::text::graphemeBoundaries(text);
  std::vector<std::string> result;
  size_t start = 0;
  for (size_t end : boundaries) {
    if (end <= start) continue;
    result.emplace_back(text.substr(start, end - start));
    start = end;
  }
  if (start < text.size()) result.emplace_back(text.substr(start));
  return result;
}

// The character index of the first replacement character, if any.
std::optional<size_t> firstReplacement(const std::vector<std::string>& characters) {
  for (size_t i = 0; i < characters.size(); ++i) {
    // A search, not a comparison, since a combining mark after the replacement character belongs
    // to the same grapheme.
    if (characters[i].find(kReplacementCharacter) != std::string::npos) return i;
  }
  return std::nullopt;
}

// True for "," and " ,", false for "..." with its three characters and for blank text. Counting
// code points, not bytes, lets punctuation outside ASCII pass too.
bool isLonePunctuation(std::string_view text) {
  size_t first = text.find_first_not_of(" \t");
  size_t last = text.find_last_not_of(" \t");
  if (first == std::string_view::npos) return false;
  const std::u32string scalars = korvello::text::toUtf32(text.substr(first, last - first + 1));
  return scalars.size() == 1 && korvello::text::isPunctuation(scalars[0]);
}

}  // namespace

std::string_view specialTokenBracketCharacters() { return "<|>"; }

WhisperTokenizerWrapper::WhisperTokenizerWrapper(std::shared_ptr<const brintholm::Tokenizer> tokenizer,
                                                 std::optional<std::filesystem::path> tokenizerFolder)
    : tokenizer_(std::move(tokenizer)), tokenizerFolder_(std::move(tokenizerFolder)) {
  // The fixed id applies only when the tokenizer has none for the text. The lookup goes through
  // `tokenizer_`, which is already set at this point and must not be null.
  auto resolve = [&](const std::string& text, std::int64_t fallback) {
    return convertTokenToId(text).value_or(fallback);
  };
  SpecialTokens& s = specialTokens_;
  s.endToken = resolve("<|endoftext|>", 50257);
  s.englishToken = resolve("<|en|>", 50259);
  s.noSpeechToken = resolve("<|nospeech|>", 50362);
  s.noTimestampsToken = resolve("<|notimestamps|>", 50363);
  // The same id as the end token. Ids below it count as text; it and all above count as special.
  // It must be set before the language loop below compares against it.
  s.specialTokenBegin = resolve("<|endoftext|>", 50257);
  s.startOfPreviousToken = resolve("<|startofprev|>", 50361);
  s.startOfTranscriptToken = resolve("<|startoftranscript|>", 50258);
  s.timeTokenBegin = resolve("<|0.00|>", 50364);
  s.transcribeToken = resolve("<|transcribe|>", 50359);
  s.translateToken = resolve("<|translate|>", 50358);
  s.whitespaceToken = resolve(" ", 220);

  // Only ids above the first special token: a language text that falls back
  // to the unknown token (or to a text token) is no language token.
  for (const auto& code : Constants::languageCodes()) {
    auto id = convertTokenToId("<|" + code + "|>");
    if (id && *id > s.specialTokenBegin) allLanguageTokens_.insert(*id);
  }
}

std::vector<std::int64_t> WhisperTokenizerWrapper::encode(const std::string& text) const {
  return tokenizer_->encode(text);
}

std::string WhisperTokenizerWrapper::decode(const std::vector<std::int64_t>& tokens) const {
  return tokenizer_->decode(tokens);
}

std::optional<std::int64_t> WhisperTokenizerWrapper::convertTokenToId(const std::string& token) const {
  return tokenizer_->convertTokenToId(token);
}

std::optional<std::string> WhisperTokenizerWrapper::convertIdToToken(std::int64_t id) const {
  return tokenizer_->convertIdToToken(id);
}

// Markers are kept from the recognizer, as their text would distort the guess. The split itself
// gets the full list, so special tokens do appear in the result.
WordTokens WhisperTokenizerWrapper::splitToWordTokens(const std::vector<std::int64_t>& tokenIds) const {
  std::vector<std::int64_t> textTokens;
  for (auto id : tokenIds) {
    if (id < specialTokens_.specialTokenBegin) textTokens.push_back(id);
  }
  korvello::LanguageRecognizer recognizer;
  recognizer.processString(decode(textTokens));
  if (splitsByCharacters(recognizer.dominantLanguage())) return splitByCharacters(tokenIds);
  return splitBySpaces(tokenIds);
}

// Example: a character whose bytes are spread over two tokens. The first alone decodes to a
// replacement character where the whole text has the real one, so the group stays open; with the
// second it decodes cleanly and becomes one entry holding both ids.
WordTokens WhisperTokenizerWrapper::splitByCharacters(const std::vector<std::int64_t>& tokens) const {
  WordTokens result;
  if (tokens.empty()) return result;
  const std::vector<std::string> fullCharacters = graphemes(decode(tokens));
  size_t charactersEmitted = 0;
  std::vector<std::int64_t> group;
  for (auto token : tokens) {
    group.push_back(token);
    std::string text = decode(group);
    const std::vector<std::string> characters = graphemes(text);
    bool complete = true;
    if (auto place = firstReplacement(characters)) {
      // A replacement the whole text also has at this place is real text,
      // not half of a character split across tokens.
      const size_t index = charactersEmitted + *place;
      complete = index < fullCharacters.size() &&
                 fullCharacters[index].find(kReplacementCharacter) != std::string::npos;
    }
    if (complete) {
      charactersEmitted += characters.size();
      result.words.push_back(std::move(text));
      result.wordTokens.push_back(std::move(group));
      // A moved-from vector has no specified content; clearing it makes sure the next group starts
      // empty.
      group.clear();
    }
  }
  return result;
}

// Example: the pieces " Hel", "lo", "," and " you" become " Hello", "," and " you".
WordTokens WhisperTokenizerWrapper::splitBySpaces(const std::vector<std::int64_t>& tokens) const {
  const WordTokens subwords = splitByCharacters(tokens);
  WordTokens result;
  for (size_t i = 0; i < subwords.words.size(); ++i) {
    const std::string& subword = subwords.words[i];
    const auto& subwordTokens = subwords.wordTokens[i];
    const bool special = !subwordTokens.empty() && subwordTokens.front() >= specialTokens_.specialTokenBegin;
    const bool startsWithSpace = subword.starts_with(' ');
    // The last condition also protects the other branch: `back()` needs an existing word, so the
    // first piece starts one whatever it looks like.
    if (special || startsWithSpace || isLonePunctuation(subword) || result.words.empty()) {
      result.words.push_back(subword);
      result.wordTokens.push_back(subwordTokens);
    } else {
      // Text and ids grow together, so `words` and `wordTokens` stay parallel by index.
      result.words.back() += subword;
      result.wordTokens.back().insert(result.wordTokens.back().end(), subwordTokens.begin(), subwordTokens.end());
    }
  }
  return result;
}

}  // namespace lomarind
