/*
 * Ties each language pack to one raw name and derives the rest from it. The reverse lookup, the
 * repository folder and the transformer depth all go through rawValue, so editing a string there
 * changes what is parsed, where files are looked up and possibly the depth. The error type builds
 * its message from a case and a text.
 */
#include "libs/sondrel/tts/pocket/pocket_tts_constants.h"

namespace sondrel {

namespace {

std::string pocketTtsErrorDescription(PocketTTSError::Case errorCase, const std::string& text) {
  switch (errorCase) {
    case PocketTTSError::Case::downloadFailed: return "Download failed: " + text;
    case PocketTTSError::Case::corruptedModel: return "Model " + text + " is corrupted";
    case PocketTTSError::Case::modelNotFound: return "Model " + text + " not found";
    case PocketTTSError::Case::processingFailed: return "Processing failed: " + text;
  }
  // Reached only by a value outside the enum; the bare text is then the message.
  return text;
}

}  // namespace

// The reverse lookup searches just this list, so a pack missing here cannot be found by name even
// if rawValue knows it.
const std::array<PocketTtsLanguage, 10>& allPocketTtsLanguages() {
  static constexpr std::array<PocketTtsLanguage, 10> all = {
      PocketTtsLanguage::english,    PocketTtsLanguage::french24L,     PocketTtsLanguage::german,
      PocketTtsLanguage::german24L,  PocketTtsLanguage::italian,       PocketTtsLanguage::italian24L,
      PocketTtsLanguage::portuguese, PocketTtsLanguage::portuguese24L, PocketTtsLanguage::spanish,
      PocketTtsLanguage::spanish24L,
  };
  return all;
}

std::string_view rawValue(PocketTtsLanguage language) {
  switch (language) {
    case PocketTtsLanguage::english: return "english";
    case PocketTtsLanguage::french24L: return "french_24l";
    case PocketTtsLanguage::german: return "german";
    case PocketTtsLanguage::german24L: return "german_24l";
    case PocketTtsLanguage::italian: return "italian";
    case PocketTtsLanguage::italian24L: return "italian_24l";
    case PocketTtsLanguage::portuguese: return "portuguese";
    case PocketTtsLanguage::portuguese24L: return "portuguese_24l";
    case PocketTtsLanguage::spanish: return "spanish";
    case PocketTtsLanguage::spanish24L: return "spanish_24l";
  }
  return "english";
}

// "french" gives nullopt, because the French pack exists only as "french_24l".
std::optional<PocketTtsLanguage> pocketTtsLanguageFromRawValue(std::string_view raw) {
  for (PocketTtsLanguage language : allPocketTtsLanguages()) {
    if (rawValue(language) == raw) return language;
  }
  return std::nullopt;
}

std::string repoSubdirectory(PocketTtsLanguage language) { return "v2.1/" + std::string(rawValue(language)); }

// Depth is read from the name's suffix, so a 24-layer pack must have a raw name ending in "_24l".
int transformerLayers(PocketTtsLanguage language) { return rawValue(language).ends_with("_24l") ? 24 : 6; }

// The base is initialized before the members, so the description reads text before it is moved
// into text_.
PocketTTSError::PocketTTSError(Case errorCase, std::string text)
    : korvello::Error("PocketTTSError", static_cast<int>(errorCase), pocketTtsErrorDescription(errorCase, text)),
      case_(errorCase),
      text_(std::move(text)) {}

}  // namespace sondrel
