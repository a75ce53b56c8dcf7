/*
 * Turns Mandarin text into one string of voice symbols. `phonemize` normalizes the text and cuts
 * it into characters, `buildSegments` groups these into typed segments and notes characters with
 * several readings, an optional model may swap those segments for its own picks, and `assemble`
 * joins the result. The noted indices and positions tie the steps together, so neither the
 * segments nor the characters may shift in between. The dictionary is required; the word segmenter
 * and the model may be null.
 */
#include "libs/sondrel/tts/mandarin/mandarin_g2p.h"

#include <algorithm>
#include <map>
#include <utility>

#include "core/concurrency/cancellation.h"
#include "core/text/text.h"
#include "core/text/text_trimming.h"
#include "libs/sondrel/tts/frontend/tts_text.h"
#include "libs/sondrel/tts/kokoro/kokoro_types.h"
#include "libs/sondrel/tts/mandarin/mandarin_number_normalizer.h"
#include "libs/sondrel/tts/mandarin/mandarin_tone_sandhi.h"

namespace sondrel {

namespace {

using MandarinSegments = std::vector<MandarinG2P::Segment>;

// Full-width and CJK punctuation to the forms the voice's symbol set holds.
const std::map<std::string, std::string, std::less<>>& mandarinPunctuationMap() {
  static const std::map<std::string, std::string, std::less<>> map{
      {"，", ","}, {"、", ","}, {"。", "."}, {"！", "!"}, {"？", "?"}, {"；", ";"},
      {"：", ":"}, {"（", "("}, {"）", ")"}, {"／", "/"},
      {"「", "\u201C"}, {"『", "\u201C"}, {"」", "\u201D"}, {"』", "\u201D"},
  };
  return map;
}

// No range check: `from + count` must stay within `chars`, which the callers ensure by capping the
// length at the characters left.
std::string mandarinCharacters(const std::vector<std::string>& chars, std::size_t from, std::size_t count) {
  std::string text;
  for (std::size_t k = from; k < from + count; ++k) text += chars[k];
  return text;
}

// Neighbouring tokens of one kind share a segment: "ni3 hao3" gives one segment of two syllables,
// while "@ㄔㄤ2 ni3" gives a literal and then a syllable segment. The inner loops take at least one
// token each time, so the outer loop ends.
void appendLexiconTokens(const std::vector<MandarinCustomLexicon::Token>& tokens, MandarinSegments& segments) {
  using Kind = MandarinCustomLexicon::Token::Kind;
  std::size_t k = 0;
  while (k < tokens.size()) {
    const Kind kind = tokens[k].kind;
    if (kind == Kind::syllable) {
      MandarinG2P::SyllablesSegment group;
      for (; k < tokens.size() && tokens[k].kind == kind; ++k) group.syllables.push_back(tokens[k].syllable);
      segments.emplace_back(std::move(group));
    } else {
      MandarinG2P::LiteralSegment group;
      for (; k < tokens.size() && tokens[k].kind == kind; ++k) group.text += tokens[k].bopomofo;
      segments.emplace_back(std::move(group));
    }
  }
}

}  // namespace

// The lexicon starts as an empty object and not as null, because `buildSegments` dereferences it
// without a test.
MandarinG2P::MandarinG2P(std::shared_ptr<const MandarinPinyinDict> dict,
                         std::shared_ptr<const MandarinJiebaHmm> jiebaHmm, std::shared_ptr<MandarinG2pwModel> g2pw)
    : dict_(std::move(dict)),
      jiebaHmm_(std::move(jiebaHmm)),
      g2pw_(std::move(g2pw)),
      customLexicon_(std::make_shared<const MandarinCustomLexicon>()) {}

MandarinG2P::MandarinG2P(std::shared_ptr<const MandarinPinyinDict> dict, MandarinCustomLexicon customLexicon)
    : dict_(std::move(dict)),
      customLexicon_(std::make_shared<const MandarinCustomLexicon>(std::move(customLexicon))) {}

// Installs a new object instead of changing the old one. There is no lock, and `buildSegments`
// holds only a reference to the lexicon, so this call must not overlap with it.
void MandarinG2P::setCustomLexicon(MandarinCustomLexicon lexicon) {
  customLexicon_ = std::make_shared<const MandarinCustomLexicon>(std::move(lexicon));
}

// One matching scalar is enough. U+3007, the ideographic zero, lies outside all the ranges and is
// tested by itself; kana and Latin letters do not match.
bool MandarinG2P::looksLikeHanzi(std::string_view text) {
  for (char32_t c : korvello::text::toUtf32(text)) {
    if ((c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0xF900 && c <= 0xFAFF) ||
        (c >= 0x20000 && c <= 0x2FA1F) || (c >= 0x30000 && c <= 0x3134F) || c == 0x3007) {
      return true;
    }
  }
  return false;
}

// Numbers are spelled out first, while the text still has its original punctuation and spacing. If
// that step changes nothing, "你好，  世界。" becomes "你好, 世界.".
std::string MandarinG2P::normalizedText(std::string_view text) {
  const std::string numbers = MandarinNumberNormalizer::normalize(text);
  std::string walked;
  bool inSpace = false;
  for (std::string_view character : tts_text::characters(numbers)) {
    if (tts_text::isWhitespaceCharacter(character)) {
      inSpace = true;
      continue;
    }
    // A run of white space is one blank, dropped at the very start.
    if (inSpace && !walked.empty()) walked += ' ';
    inSpace = false;
    const auto& map = mandarinPunctuationMap();
    if (auto it = map.find(character); it != map.end()) {
      walked += it->second;
    } else {
      walked += character;
    }
  }
  return std::string(korvello::trimmingWhitespaceAndNewlines(walked));
}

// Walks the characters once. Punctuation and ASCII are handled first; elsewhere the longest
// lexicon word wins, then the longest dictionary phrase, and what is left gathers in `run` for the
// word segmenter. When both `literal` and `run` hold text, the literal is the older one, so each
// flush writes it first. For "ab你c" the order is "ab", 你, "c".
void MandarinG2P::buildSegments(const std::vector<std::string>& chars, std::vector<Segment>& segments,
                                std::vector<PolyphoneTarget>& targets) const {
  std::string literal;
  std::string run;
  std::size_t runStart = 0;
  std::size_t runLength = 0;
  auto flushLiteral = [&] {
    if (!literal.empty()) segments.emplace_back(LiteralSegment{std::move(literal)});
    literal.clear();
  };
  auto flushRun = [&] {
    if (runLength == 0) return;
    flushLiteral();
    std::vector<std::string> words;
    // Without a segmenter each character becomes its own word, so the loop below takes single
    // readings only.
    if (jiebaHmm_) {
      words = jiebaHmm_->segment(run);
    } else {
      for (std::size_t k = runStart; k < runStart + runLength; ++k) words.push_back(chars[k]);
    }
    // Counts the characters of the words already done. The positions are right only if the words,
    // joined in order, give back the run.
    std::size_t offset = 0;
    for (const std::string& word : words) {
      const std::vector<std::string_view> wordChars = tts_text::characters(word);
      const std::size_t n = wordChars.size();
      const std::vector<std::string>* phrase = n > 1 ? dict_->phraseReadings(word) : nullptr;
      if (phrase != nullptr) {
        segments.emplace_back(PinyinSegment{*phrase, static_cast<std::int64_t>(n)});
      } else {
        for (std::size_t k = 0; k < n; ++k) {
          const std::vector<std::string>* readings =
              dict_->singleReadings(static_cast<std::uint32_t>(tts_text::firstScalar(wordChars[k])));
          if (readings != nullptr && !readings->empty()) {
            if (readings->size() > 1) {
              // Taken before the segment is added, so the size is the index it will get. In "ab行",
              // with several readings for 行, "ab" is segment 0 and the target is segment 1 at
              // character 2. The first reading stands unless the model picks another; phrase
              // readings are not offered to it.
              targets.push_back({static_cast<std::int64_t>(segments.size()),
                                 static_cast<std::int64_t>(runStart + offset + k)});
            }
            segments.emplace_back(PinyinSegment{{readings->front()}, 1});
          } else {
            segments.emplace_back(LiteralSegment{std::string(wordChars[k])});
          }
        }
      }
      offset += n;
    }
    run.clear();
    runLength = 0;
  };

  const MandarinCustomLexicon& lexicon = *customLexicon_;
  // Never below 2, since single characters are left to the run.
  const std::size_t maxPhrase = static_cast<std::size_t>(std::max<std::int64_t>(2, dict_->maxPhraseCharCount));
  std::size_t i = 0;
  while (i < chars.size()) {
    const std::string& character = chars[i];
    if (MandarinBopomofoMap::isAllowedPunctuation(character)) {
      flushRun();
      flushLiteral();
      segments.emplace_back(PunctuationSegment{character});
      ++i;
      continue;
    }
    if (tts_text::firstScalar(character) < 0x80) {
      flushRun();
      literal += character;
      ++i;
      continue;
    }
    const std::size_t left = chars.size() - i;
    bool matched = false;
    if (!lexicon.isEmpty()) {
      const std::size_t longest = std::min(left, static_cast<std::size_t>(lexicon.maxKeyCharCount()));
      // Tries the longest word first, so a short entry cannot hide a longer one that starts at the
      // same place. One-character words count here, unlike in the phrase search below.
      for (std::size_t length = longest; length >= 1; --length) {
        if (const auto* tokens = lexicon.find(mandarinCharacters(chars, i, length))) {
          flushRun();
          flushLiteral();
          appendLexiconTokens(*tokens, segments);
          i += length;
          matched = true;
          break;
        }
      }
    }
    if (!matched && left >= 2) {
      for (std::size_t length = std::min(left, maxPhrase); length >= 2; --length) {
        if (const auto* readings = dict_->phraseReadings(mandarinCharacters(chars, i, length))) {
          flushRun();
          flushLiteral();
          segments.emplace_back(PinyinSegment{*readings, static_cast<std::int64_t>(length)});
          i += length;
          matched = true;
          break;
        }
      }
    }
    if (matched) continue;
    // Set only at the first character of a run, because `flushRun` derives the positions of its
    // targets from it.
    if (runLength == 0) runStart = i;
    run += character;
    ++runLength;
    ++i;
  }
  // Text still pending at the end is written here, with the run first, as everywhere else;
  // `flushRun` itself puts an older literal ahead of it.
  flushRun();
  flushLiteral();
}

// Gathers syllables across neighbouring segments, so that the erhua and tone rules see a whole
// stretch and not one word at a time. Syllables from the custom lexicon join the same buffer. Any
// other segment ends the stretch, so no rule reaches across punctuation or literal text.
std::string MandarinG2P::assemble(const std::vector<Segment>& segments) const {
  std::string output;
  std::vector<MandarinPinyinNormalizer::Syllable> buffer;
  auto flush = [&] {
    if (buffer.empty()) return;
    // Both steps edit the buffer in place, and the tone rules must see the syllables as they stand
    // after merging.
    MandarinErhua::merge(buffer);
    MandarinToneSandhi::apply(buffer);
    for (const auto& syllable : buffer) {
      // A syllable without symbols is logged and left out, and the rest of the text still goes on.
      if (auto symbols = MandarinBopomofoMap::encode(syllable.base, syllable.tone, syllable.erhua)) {
        output += *symbols;
      } else {
        logger_.warning("Mandarin G2P dropped untranslatable syllable '" + syllable.base +
                        std::to_string(syllable.tone) + "'");
      }
    }
    buffer.clear();
  };
  for (const Segment& segment : segments) {
    if (const auto* pinyin = std::get_if<PinyinSegment>(&segment)) {
      for (const std::string& reading : pinyin->readings) buffer.push_back(MandarinPinyinNormalizer::normalize(reading));
    } else if (const auto* syllables = std::get_if<SyllablesSegment>(&segment)) {
      buffer.insert(buffer.end(), syllables->syllables.begin(), syllables->syllables.end());
    } else {
      flush();
      std::visit(
          [&output](const auto& passing) {
            if constexpr (requires { passing.text; }) output += passing.text;
          },
          segment);
    }
  }
  flush();
  return output;
}

// Takes the text by value, so the coroutine owns it across the wait and can still quote it in the
// last error.
korvello::Task<std::string> MandarinG2P::phonemize(std::string text) const {
  const std::string normalized = normalizedText(text);
  if (normalized.empty()) throw KokoroAneError::inputProcessingFailed("(empty input)");
  std::vector<std::string> chars;
  for (std::string_view character : tts_text::characters(normalized)) chars.emplace_back(character);
  std::vector<Segment> segments;
  std::vector<PolyphoneTarget> targets;
  buildSegments(chars, segments, targets);
  if (g2pw_ && !targets.empty()) {
    std::vector<std::int64_t> positions;
    positions.reserve(targets.size());
    for (const PolyphoneTarget& target : targets) positions.push_back(target.charPos);
    std::exception_ptr failure;
    // Declared outside the `try`, so after a failure it is simply empty and the dictionary
    // readings stay.
    std::map<std::int64_t, std::string> picks;
    try {
      korvello::Task<std::map<std::int64_t, std::string>> asking = g2pw_->disambiguate(chars, std::move(positions));
      picks = co_await std::move(asking);
    } catch (const korvello::CancellationError&) {
      // Cancellation is passed on and not treated as a model failure; falling back would keep
      // working for a caller who has given up.
      throw;
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      logger_.warning("g2pW disambiguation failed (" + korvello::describe(failure) +
                      ") \u2014 falling back to dict pick");
    }
    // A position without a pick keeps its first dictionary reading. Segments are replaced in
    // place, never added or removed, so the remaining indices stay valid.
    for (const PolyphoneTarget& target : targets) {
      auto pick = picks.find(target.charPos);
      if (pick == picks.end()) continue;
      segments[static_cast<std::size_t>(target.segmentIdx)] =
          BopomofoOverrideSegment{MandarinPolyphoneCatalog::toneDigitForm(pick->second)};
    }
  }
  std::string output = assemble(segments);
  // Input that is not empty can still end up here, for example when no syllable could be encoded,
  // and silence would hide that from the caller.
  if (output.empty()) {
    throw KokoroAneError::inputProcessingFailed("Mandarin G2P produced no phonemes for input '" + text + "'");
  }
  co_return output;
}

}  // namespace sondrel
