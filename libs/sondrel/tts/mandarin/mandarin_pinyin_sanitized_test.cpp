// The pinyin dictionary readers on random record lists (address sanitizer):
// each list parses to its last-wins maps, and every cut inside a record is
// reported as truncated without reading past the end.
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/text/text.h"
#include "libs/sondrel/tts/mandarin/mandarin_pinyin.h"
#include "libs/sondrel/tts/mandarin/testing/mandarin_test_assets.h"

namespace sondrel {
namespace {

// The first `cut` bytes in an allocation of exactly that size, so that a
// read past the end meets the sanitizer.
std::string_view exactPinyinPrefix(std::vector<std::unique_ptr<char[]>>& keep, const std::string& bytes,
                                   std::size_t cut) {
  keep.push_back(std::make_unique<char[]>(cut));
  std::copy_n(bytes.data(), cut, keep.back().get());
  return {keep.back().get(), cut};
}

// Random record lists parse to the last-wins maps, and every cut inside a
// record is reported as truncated.
TEST(MandarinPinyinDictionaries, RandomRecordListsRoundTripAndEveryCutIsTruncated) {
  const unsigned seed = std::random_device{}();
  std::cout << "seed " << seed << "\n";
  std::mt19937 random(seed);
  const std::vector<std::string> readings{"hǎo", "a", "zhuàng", "lǘ", ""};
  for (int round = 0; round < 40; ++round) {
    std::vector<std::unique_ptr<char[]>> keep;
    std::string singlesBytes, phrasesBytes;
    std::map<std::uint32_t, std::vector<std::string>> lastSingles;
    std::map<std::string, std::vector<std::string>> lastPhrases;
    std::vector<std::size_t> singleBounds{0}, phraseBounds{0};
    const int records = 1 + static_cast<int>(random() % 5);
    for (int r = 0; r < records; ++r) {
      std::vector<std::string> list(random() % 3);
      for (auto& reading : list) reading = readings[random() % readings.size()];
      const auto codePoint = static_cast<std::uint32_t>(0x4E00 + random() % 3);
      singlesBytes += testing::encodeMandarinSingles({{codePoint, list}});
      singleBounds.push_back(singlesBytes.size());
      lastSingles.insert_or_assign(codePoint, list);
      const std::string phrase = korvello::text::fromUtf32(std::u32string{codePoint, U'行'});
      phrasesBytes += testing::encodeMandarinPhrases({{phrase, list}});
      phraseBounds.push_back(phrasesBytes.size());
      lastPhrases.insert_or_assign(phrase, list);
    }
    const auto singles = MandarinPinyinDict::parseSingles(singlesBytes);
    using SingleMap = std::map<std::uint32_t, std::vector<std::string>>;
    EXPECT_EQ(SingleMap(singles.begin(), singles.end()), lastSingles);
    const auto phrases = MandarinPinyinDict::parsePhrases(phrasesBytes);
    using PhraseMap = std::map<std::string, std::vector<std::string>>;
    EXPECT_EQ(PhraseMap(phrases.begin(), phrases.end()), lastPhrases);
    for (std::size_t cut = 1; cut < singlesBytes.size(); ++cut) {
      if (std::find(singleBounds.begin(), singleBounds.end(), cut) != singleBounds.end()) continue;
      EXPECT_THROW(MandarinPinyinDict::parseSingles(exactPinyinPrefix(keep, singlesBytes, cut)),
                   MandarinPinyinDict::LoadError) << cut;
    }
    for (std::size_t cut = 1; cut < phrasesBytes.size(); ++cut) {
      if (std::find(phraseBounds.begin(), phraseBounds.end(), cut) != phraseBounds.end()) continue;
      EXPECT_THROW(MandarinPinyinDict::parsePhrases(exactPinyinPrefix(keep, phrasesBytes, cut)),
                   MandarinPinyinDict::LoadError) << cut;
    }
  }
}

}  // namespace
}  // namespace sondrel
