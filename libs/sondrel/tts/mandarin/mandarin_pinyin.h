// What the Mandarin front end stands on: the pinyin dictionaries read from
// "pinyin_single.bin" and "pinyin_phrases.bin", the syllable record with its
// two readers (tone marks or a tone digit), and the map that writes a
// syllable in the Kokoro Mandarin voice's symbols ("v1.1-zh").
//
//   auto dict = MandarinPinyinDict::load(folder / "pinyin_single.bin", folder / "pinyin_phrases.bin");
//   auto syllable = MandarinPinyinNormalizer::normalize("hǎo");                 // (hao, 3)
//   MandarinBopomofoMap::encode(syllable.base, syllable.tone, false);          // "ㄏㄠ3"
//
// Thread rule: immutable values and pure functions; the symbol tables are
// built once on first use, from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/error.h"

namespace sondrel {

namespace MandarinPinyinNormalizer {

struct Syllable {
  std::string base;       // lower-case letters without tone, "v" for ü
  std::int64_t tone = 5;  // 1-4, 5 the neutral tone
  bool erhua = false;     // set only by the erhua merge
  bool operator==(const Syllable&) const = default;
};

// Tone-marked letters (compared in NFC) become their plain letter and set
// the tone, a later mark winning; no mark leaves tone 5. Not lower-cased.
Syllable normalize(std::string_view pinyin);
// Letters a-z or ü/v (any case) followed by an ASCII digit 1-5: "zi4", "LÜ4".
std::optional<Syllable> parseDigitForm(std::string_view text);

}  // namespace MandarinPinyinNormalizer

namespace MandarinBopomofoMap {

// The syllable's initial and final symbols, "ㄦ" with erhua, and the tone
// 1-5 as a digit; none for an empty base or a syllable the tables lack.
std::optional<std::string> encode(std::string_view base, std::int64_t tone, bool erhua);
// The 15 characters that pass through as punctuation (the blank included).
const std::set<std::string, std::less<>>& allowedPunctuation();
bool isAllowedPunctuation(std::string_view character);
// Every character of an initial or final symbol, "1"-"5" and the punctuation (79).
const std::set<std::string, std::less<>>& v11ZhSymbols();

}  // namespace MandarinBopomofoMap

struct MandarinPinyinDict {
  class LoadError : public korvello::Error {
  public:
    // "Mandarin G2P dict <name> is truncated"
    static LoadError truncated(std::string name);
    const std::string& name() const { return name_; }

  private:
    LoadError(std::string name, std::string description);
    std::string name_;
  };

  using Phrases = std::unordered_map<std::string, std::vector<std::string>>;
  using Singles = std::unordered_map<std::uint32_t, std::vector<std::string>>;

  // Phrase keys are stored in NFC; `maxPhraseCharCount` is the longest key in
  // characters, at least 1.
  MandarinPinyinDict(Phrases phrases, Singles singles);

  // File-system errors pass through; a bad file throws `LoadError`.
  static MandarinPinyinDict load(const std::filesystem::path& singlesURL, const std::filesystem::path& phrasesURL);
  // A repeated key replaces the earlier record; nothing partial on failure.
  static Singles parseSingles(std::string_view bytes);
  static Phrases parsePhrases(std::string_view bytes);

  // The readings of a phrase text (looked up in NFC), or null.
  const std::vector<std::string>* phraseReadings(std::string_view phrase) const;
  // The readings of a character's first scalar value, or null.
  const std::vector<std::string>* singleReadings(std::uint32_t codePoint) const;

  Phrases phrases;
  Singles singles;
  std::int64_t maxPhraseCharCount = 1;
};

}  // namespace sondrel
