// `MandarinG2P`: Mandarin text to the phoneme string of the Kokoro Mandarin
// voice (the "v1.1-zh" symbols): numbers to words, punctuation to its ASCII
// forms, custom-lexicon, phrase and single-character lookups, segmentation of
// the characters no phrase covers, polyphone picks by the g2pW model, erhua
// and tone sandhi, then symbol encoding. Punctuation, Latin text and
// characters without a reading pass through.
//
//   MandarinG2P g2p(dict, jiebaHmm, g2pw);
//   std::string phonemes = co_await g2p.phonemize("你好");   // "ㄋㄧ2ㄏㄠ3"
//
// Thread rule: a value that holds its dictionaries, tables and model by
// shared pointer, so copies are cheap; one value may phonemize on several
// tasks at once. The only suspension of `phonemize` is the g2pW call, which
// runs on the model's actor.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/concurrency/task.h"
#include "libs/sondrel/runtime/app_logger.h"
#include "libs/sondrel/tts/mandarin/mandarin_custom_lexicon.h"
#include "libs/sondrel/tts/mandarin/mandarin_g2pw.h"
#include "libs/sondrel/tts/mandarin/mandarin_jieba_hmm.h"
#include "libs/sondrel/tts/mandarin/mandarin_pinyin.h"

namespace sondrel {

class MandarinG2P {
public:
  // The unit between segmentation and encoding.
  struct PinyinSegment {
    std::vector<std::string> readings;  // tone-marked, one per character
    std::int64_t hanziCount = 0;
  };
  struct SyllablesSegment {
    std::vector<MandarinPinyinNormalizer::Syllable> syllables;
  };
  struct PunctuationSegment {
    std::string text;
  };
  struct LiteralSegment {
    std::string text;
  };
  struct BopomofoOverrideSegment {
    std::string text;
  };
  using Segment =
      std::variant<PinyinSegment, SyllablesSegment, PunctuationSegment, LiteralSegment, BopomofoOverrideSegment>;

  struct PolyphoneTarget {
    std::int64_t segmentIdx = 0;
    std::int64_t charPos = 0;
  };

  MandarinG2P(std::shared_ptr<const MandarinPinyinDict> dict, std::shared_ptr<const MandarinJiebaHmm> jiebaHmm,
              std::shared_ptr<MandarinG2pwModel> g2pw);
  MandarinG2P(std::shared_ptr<const MandarinPinyinDict> dict, MandarinCustomLexicon customLexicon);

  // Throws only `KokoroAneError::inputProcessingFailed` ("(empty input)" or
  // the no-phonemes text), and CancellationError from the g2pW call.
  korvello::Task<std::string> phonemize(std::string text) const;

  // Any scalar in the CJK ideograph blocks or U+3007.
  static bool looksLikeHanzi(std::string_view text);

  const MandarinCustomLexicon& customLexicon() const { return *customLexicon_; }
  void setCustomLexicon(MandarinCustomLexicon lexicon);

  const MandarinPinyinDict& dict() const { return *dict_; }
  bool hasJiebaHmm() const { return jiebaHmm_ != nullptr; }
  bool hasG2pw() const { return g2pw_ != nullptr; }
  const std::shared_ptr<MandarinG2pwModel>& g2pw() const { return g2pw_; }

  // Steps 1-2 of the pipeline: numbers, punctuation and white space.
  static std::string normalizedText(std::string_view text);
  // The segments and polyphone targets of normalized text (a character array).
  void buildSegments(const std::vector<std::string>& chars, std::vector<Segment>& segments,
                     std::vector<PolyphoneTarget>& targets) const;

private:
  std::string assemble(const std::vector<Segment>& segments) const;

  AppLogger logger_{"MandarinG2P"};
  std::shared_ptr<const MandarinPinyinDict> dict_;
  std::shared_ptr<const MandarinJiebaHmm> jiebaHmm_;
  std::shared_ptr<MandarinG2pwModel> g2pw_;
  std::shared_ptr<const MandarinCustomLexicon> customLexicon_;
};

}  // namespace sondrel
