/*
 * Answers questions about the recognizer's languages, builds the decoder prompt and constructs the
 * engine's errors. One static table, indexed by the enum value, supplies the code, the English
 * name and the token id. The reverse lookup walks the language list and compares codes through
 * that same table, so both directions agree. The prompt places the language's id among fixed
 * special ids, and the error factories share one private constructor.
 */
#include "libs/sondrel/engines/cohere/cohere_asr_config.h"

namespace sondrel {
namespace CohereAsrConfig {
namespace {

struct CohereLanguageRow {
  std::string_view raw;
  std::string_view englishName;
  std::int64_t tokenId;
};

const CohereLanguageRow& cohereLanguageRow(Language language) {
  // Rows must stay in the enum's order, because the enum value is the index: Language::german is 2
  // and finds "de" with id 76. A language added to the enum needs a row here and an entry in
  // allLanguages.
  static constexpr std::array<CohereLanguageRow, 14> rows = {{
      {"en", "English", 62},     {"fr", "French", 69},   {"de", "German", 76},     {"es", "Spanish", 169},
      {"it", "Italian", 97},     {"pt", "Portuguese", 149}, {"nl", "Dutch", 60},  {"pl", "Polish", 148},
      {"el", "Greek", 77},       {"ar", "Arabic", 28},   {"ja", "Japanese", 98},   {"zh", "Chinese", 50},
      {"vi", "Vietnamese", 194}, {"ko", "Korean", 110},
  }};
  return rows[static_cast<std::size_t>(language)];
}

}  // namespace

const std::array<Language, 14>& allLanguages() {
  static constexpr std::array<Language, 14> all = {
      Language::english, Language::french,   Language::german,  Language::spanish,    Language::italian,
      Language::portuguese, Language::dutch, Language::polish,  Language::greek,      Language::arabic,
      Language::japanese, Language::chinese, Language::vietnamese, Language::korean};
  return all;
}

std::string_view rawValue(Language language) { return cohereLanguageRow(language).raw; }
std::string_view englishName(Language language) { return cohereLanguageRow(language).englishName; }
std::int64_t tokenId(Language language) { return cohereLanguageRow(language).tokenId; }

std::optional<Language> languageFromRawValue(std::string_view text) {
  for (Language language : allLanguages()) {
    if (rawValue(language) == text) return language;
  }
  return std::nullopt;
}

std::vector<std::int64_t> promptSequence(Language language) {
  using namespace SpecialTokens;
  const std::int64_t id = tokenId(language);
  // The order matters: decode feeds these ids one per step, the index being the position. English
  // gives 62 in the fifth and sixth places.
  return {wordBoundary, startOfContext, startToken, emoUndefined, id, id, pnc, noitn, notimestamp, nodiarize};
}

}  // namespace CohereAsrConfig

// The base gets prefix and message joined while payload_ keeps the message alone:
// modelNotFound("x") reads "Model not found: x" and carries "x".
CohereAsrError::CohereAsrError(Case c, const std::string& prefix, const std::string& message)
    : Error("CohereAsrError", static_cast<int>(c), prefix + message), case_(c), payload_(message) {}

CohereAsrError CohereAsrError::modelNotFound(const std::string& message) {
  return {Case::modelNotFound, "Model not found: ", message};
}
CohereAsrError CohereAsrError::encodingFailed(const std::string& message) {
  return {Case::encodingFailed, "Encoding failed: ", message};
}
CohereAsrError CohereAsrError::decodingFailed(const std::string& message) {
  return {Case::decodingFailed, "Decoding failed: ", message};
}
CohereAsrError CohereAsrError::invalidInput(const std::string& message) {
  return {Case::invalidInput, "Invalid input: ", message};
}
CohereAsrError CohereAsrError::generationFailed(const std::string& message) {
  return {Case::generationFailed, "Generation failed: ", message};
}

}  // namespace sondrel
