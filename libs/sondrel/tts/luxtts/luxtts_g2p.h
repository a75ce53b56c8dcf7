// The LuxTTS English pronunciation data: the bundle's raw-deflated lexicon of
// positional variants and its auxiliary document of phrases, homographs,
// word classes and letter names.
//
//   LuxTtsG2p g2p = LuxTtsG2p::init();                      // the library's bundle
//   std::optional<LuxTtsG2p::Row> row = g2p.lookupRow("Hello");  // exact key, then lower case
//   g2p.phonemize("Hello world.");                           // "həlˈoʊ wˈɜːld."
//
// Loads as a whole or throws; immutable afterwards and read from any thread.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "libs/sondrel/runtime/resource_bundle.h"
#include "libs/sondrel/tts/luxtts/luxtts_types.h"

namespace sondrel {

class LuxTtsG2p {
public:
  struct Row {
    std::string mid;
    std::optional<std::string> final;
    std::optional<std::string> unstr;
    std::optional<std::string> vowel;
    std::optional<std::string> pause;
    std::optional<std::string> start;
    std::optional<std::string> rvar;
    friend bool operator==(const Row&, const Row&) = default;
  };

  struct PhraseEntry {
    std::optional<std::string> mid;
    std::optional<std::string> midcap;
    std::optional<std::string> final;
    std::optional<std::string> vowel;
    std::optional<std::string> start;
    std::optional<std::string> startcap;
    std::optional<std::string> rvar;
    bool atEndOnly = false;
    std::vector<std::string> flagWords;
  };

  static constexpr std::string_view lexiconResourceName = "luxtts_en_us_lexicon.tsv";
  static constexpr std::string_view lexiconResourceExtension = "zz";
  static constexpr std::string_view auxResourceName = "luxtts_en_us_g2p_aux";
  static constexpr std::string_view auxResourceExtension = "json";

  // From the library's process-wide bundle.
  static LuxTtsG2p init();
  // From a bundle lookup's result: a bundle folder or the lookup's failure,
  // which reads as missing resources.
  explicit LuxTtsG2p(const ResourceBundle& bundle);

  std::optional<Row> lookupRow(std::string_view word) const;
  // The IPA phoneme string of English text, normalized first; never fails
  // and gives "" when nothing is pronounceable.
  std::string phonemize(std::string_view text) const;

  std::unordered_map<std::string, Row> entries;
  std::map<std::string, PhraseEntry> phrases;
  std::size_t maxPhraseLength = 1;
  std::map<std::string, std::map<std::string, std::string>> homographs;
  std::set<std::string> verbf, verbsf, nounf, pastf, verbextend, pauseWords, allcapsWords;
  std::map<std::string, std::string> letters;
};

// The whole raw DEFLATE stream (no header) inflated; throws
// `LuxTtsError::tokenizerFailed` "cannot decompress lexicon: …" when the
// stream is damaged, stops before its end or is followed by other bytes.
std::string luxTtsInflateRaw(std::string_view compressed);

}  // namespace sondrel
