/*
 * Reads two binary dictionaries of pinyin readings, one keyed by code point and one by phrase, and
 * converts syllables into strings of phonetic symbols. A syllable written with a tone mark or with
 * a final digit is first reduced to plain letters and a tone number, with ü carried as v. encode
 * takes that pair, undoes the spelling conventions of pinyin and looks up the initial and the
 * final. Both parsers walk their bytes with an offset that pinyinReadings moves forward, and throw
 * on a record that is cut short or not valid UTF-8. The symbol tables are built on first use and
 * only read afterwards.
 */
#include "libs/sondrel/tts/mandarin/mandarin_pinyin.h"

#include <array>
#include <utility>

#include "core/file_io.h"
#include "core/text/text.h"
#include "core/text/utf16_text.h"
#include "libs/sondrel/tts/frontend/tts_text.h"

namespace sondrel {

namespace {

// Tone 0 means that the letter says nothing about the tone, as for a plain ü.
struct PinyinToneLetter {
  std::string_view marked;
  std::string_view plain;
  std::int64_t tone;
};

// NFC forms of the 29 tone-marked letters.
constexpr std::array<PinyinToneLetter, 29> kPinyinToneLetters{{
    {"ā", "a", 1}, {"á", "a", 2}, {"ǎ", "a", 3}, {"à", "a", 4},
    {"ē", "e", 1}, {"é", "e", 2}, {"ě", "e", 3}, {"è", "e", 4},
    {"ī", "i", 1}, {"í", "i", 2}, {"ǐ", "i", 3}, {"ì", "i", 4},
    {"ō", "o", 1}, {"ó", "o", 2}, {"ǒ", "o", 3}, {"ò", "o", 4},
    {"ū", "u", 1}, {"ú", "u", 2}, {"ǔ", "u", 3}, {"ù", "u", 4},
    {"ǖ", "v", 1}, {"ǘ", "v", 2}, {"ǚ", "v", 3}, {"ǜ", "v", 4}, {"ü", "v", 0},
    {"ń", "n", 2}, {"ň", "n", 3}, {"ǹ", "n", 4}, {"ḿ", "m", 2},
}};

using PinyinSymbolTable = std::map<std::string, std::string, std::less<>>;

// In the order they are tried as prefixes: the two-letter ones first.
constexpr std::array<std::pair<std::string_view, std::string_view>, 21> kPinyinInitials{{
    {"zh", "ㄓ"}, {"ch", "ㄔ"}, {"sh", "ㄕ"}, {"b", "ㄅ"}, {"p", "ㄆ"}, {"m", "ㄇ"}, {"f", "ㄈ"},
    {"d", "ㄉ"}, {"t", "ㄊ"}, {"n", "ㄋ"}, {"l", "ㄌ"}, {"g", "ㄍ"}, {"k", "ㄎ"}, {"h", "ㄏ"},
    {"j", "ㄐ"}, {"q", "ㄑ"}, {"x", "ㄒ"}, {"r", "ㄖ"}, {"z", "ㄗ"}, {"c", "ㄘ"}, {"s", "ㄙ"},
}};

// Some finals map to a Chinese character, such as 阳 for iang. It is an output symbol just like the
// Bopomofo letters, not text to be read. The keys ii and iii are not spellings; encode makes them
// from i after certain initials.
constexpr std::array<std::pair<std::string_view, std::string_view>, 38> kPinyinFinals{{
    {"a", "ㄚ"}, {"o", "ㄛ"}, {"e", "ㄜ"}, {"ie", "ㄝ"}, {"ai", "ㄞ"}, {"ei", "ㄟ"}, {"ao", "ㄠ"},
    {"ou", "ㄡ"}, {"an", "ㄢ"}, {"en", "ㄣ"}, {"ang", "ㄤ"}, {"eng", "ㄥ"}, {"er", "ㄦ"},
    {"i", "ㄧ"}, {"u", "ㄨ"}, {"v", "ㄩ"}, {"ii", "ㄭ"}, {"iii", "十"}, {"ve", "月"}, {"ia", "压"},
    {"ian", "言"}, {"iang", "阳"}, {"iao", "要"}, {"in", "阴"}, {"ing", "应"}, {"iong", "用"},
    {"iou", "又"}, {"ong", "中"}, {"ua", "穵"}, {"uai", "外"}, {"uan", "万"}, {"uang", "王"},
    {"uei", "为"}, {"uen", "文"}, {"ueng", "瓮"}, {"uo", "我"}, {"van", "元"}, {"vn", "云"},
}};

// Syllables without an initial, where y or w is only a spelling device: yang is the final iang,
// and yuan is van.
constexpr std::array<std::pair<std::string_view, std::string_view>, 23> kPinyinZeroInitial{{
    {"yi", "i"}, {"ya", "ia"}, {"ye", "ie"}, {"yao", "iao"}, {"you", "iou"}, {"yan", "ian"},
    {"yin", "in"}, {"yang", "iang"}, {"ying", "ing"}, {"yong", "iong"}, {"wu", "u"}, {"wa", "ua"},
    {"wo", "uo"}, {"wai", "uai"}, {"wei", "uei"}, {"wan", "uan"}, {"wen", "uen"}, {"wang", "uang"},
    {"weng", "ueng"}, {"yu", "v"}, {"yue", "ve"}, {"yuan", "van"}, {"yun", "vn"},
}};

// symbols is the union of what encode can write and the punctuation: the characters of both maps,
// the tone digits 1 to 5 and the marks.
struct PinyinTables {
  PinyinSymbolTable initials;
  PinyinSymbolTable finals;
  std::set<std::string, std::less<>> punctuation;
  std::set<std::string, std::less<>> symbols;
};

// symbols is filled from the other three members, so those must be complete before it.
const PinyinTables& pinyinTables() {
  static const PinyinTables tables = [] {
    PinyinTables made;
    for (auto [letters, symbol] : kPinyinInitials) made.initials.emplace(letters, symbol);
    for (auto [letters, symbol] : kPinyinFinals) made.finals.emplace(letters, symbol);
    made.punctuation = {";", ":", ",", ".", "!", "?", "/", "\u2014", "\u2026", "\"", "(", ")", "\u201C", "\u201D", " "};
    auto addCharacters = [&made](std::string_view symbol) {
      for (std::string_view character : tts_text::characters(symbol)) made.symbols.emplace(character);
    };
    for (const auto& [letters, symbol] : made.initials) addCharacters(symbol);
    // This also covers the ㄦ that encode appends for erhua, since the final er maps to it.
    for (const auto& [letters, symbol] : made.finals) addCharacters(symbol);
    for (std::string_view digit : {"1", "2", "3", "4", "5"}) made.symbols.emplace(digit);
    for (const std::string& mark : made.punctuation) made.symbols.insert(mark);
    return made;
  }();
  return tables;
}

// Compares whole syllables, so yu does not catch yuan. A base that is not listed, such as an or
// hao, comes back as it is, and the returned view then depends on the caller's string.
std::string_view zeroInitialFinal(std::string_view base) {
  for (auto [spelled, final] : kPinyinZeroInitial) {
    if (spelled == base) return final;
  }
  return base;
}

// The width is 2 for phrase lengths and 4 for code points; bytes 34 12 give 0x1234. Callers check
// beforehand that the bytes are there.
std::uint32_t pinyinLittleEndian(std::string_view bytes, std::size_t at, int width) {
  std::uint32_t value = 0;
  for (int i = width - 1; i >= 0; --i) {
    value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
  }
  return value;
}

// The n readings at q; q moves past them.
std::vector<std::string> pinyinReadings(std::string_view bytes, std::size_t& q, unsigned count,
                                        const std::string& prefix) {
  // A reading is stored as one length byte followed by that many bytes of UTF-8. A count of 0
  // returns an empty list and leaves q where it was.
  std::vector<std::string> readings;
  readings.reserve(count);
  for (unsigned k = 0; k < count; ++k) {
    if (q >= bytes.size()) throw MandarinPinyinDict::LoadError::truncated(prefix + " pinyin");
    const std::size_t length = static_cast<unsigned char>(bytes[q]);
    // Needed because substr would silently shorten the reading at the end of the data. A payload
    // that ends exactly at the last byte is accepted.
    if (q + 1 + length > bytes.size()) throw MandarinPinyinDict::LoadError::truncated(prefix + " pinyin payload");
    const std::string_view reading = bytes.substr(q + 1, length);
    if (!korvello::text::isValidUtf8(reading)) {
      throw MandarinPinyinDict::LoadError::truncated(prefix + " pinyin utf8");
    }
    readings.emplace_back(reading);
    // The extra 1 is the length byte, so reading "hao" moves q by 4.
    q += 1 + length;
  }
  return readings;
}

}  // namespace

namespace MandarinPinyinNormalizer {

// Replaces each marked letter with its plain one and keeps the tone: hǎo gives base hao and tone
// 3. If several letters carry a tone, the last one counts; if none does, the tone keeps its
// default.
Syllable normalize(std::string_view pinyin) {
  Syllable syllable;
  for (std::string_view character : tts_text::characters(pinyin)) {
    // The table holds composed letters, so a letter followed by a combining mark has to be
    // composed before it can match.
    const std::string composed = korvello::text::normalizedNFC(character);
    bool marked = false;
    for (const PinyinToneLetter& letter : kPinyinToneLetters) {
      if (letter.marked != composed) continue;
      syllable.base += letter.plain;
      // Without this test a plain ü would overwrite a tone found on an earlier letter.
      if (letter.tone != 0) syllable.tone = letter.tone;
      marked = true;
      break;
    }
    if (!marked) syllable.base += character;
  }
  return syllable;
}

// Accepts letters followed by one digit from 1 to 5, so "hao3" gives hao and 3. Anything else,
// including a digit alone or a tone-marked letter, gives nullopt.
std::optional<Syllable> parseDigitForm(std::string_view text) {
  if (text.empty()) return std::nullopt;
  const std::vector<std::string_view> characters = tts_text::characters(text);
  const std::string_view last = characters.back();
  if (last.size() != 1 || last[0] < '1' || last[0] > '5') return std::nullopt;
  // The last character was just found to be one byte long, so cutting one byte removes exactly
  // that character. Lowercasing comes first because the loop accepts only a to z and ü.
  const std::string rest = korvello::text::lowercasedUtf8(text.substr(0, text.size() - 1));
  if (rest.empty()) return std::nullopt;
  Syllable syllable;
  for (std::string_view character : tts_text::characters(rest)) {
    // Both ü and a typed v end up as v, so "lü4" and "lv4" give the same syllable.
    if (korvello::text::normalizedNFC(character) == "ü") {
      syllable.base += 'v';
    } else if (character.size() == 1 && character[0] >= 'a' && character[0] <= 'z') {
      syllable.base += character;
    } else {
      return std::nullopt;
    }
  }
  syllable.tone = last[0] - '0';
  return syllable;
}

}  // namespace MandarinPinyinNormalizer

namespace MandarinBopomofoMap {

// Splits a toneless syllable into initial and final and joins their symbols: zhong with tone 1
// becomes ㄓ中1. An empty base or a final missing from the table gives nullopt, while a tone outside
// 1 to 5 merely leaves the digit out.
std::optional<std::string> encode(std::string_view base, std::int64_t tone, bool erhua) {
  if (base.empty()) return std::nullopt;
  const PinyinTables& tables = pinyinTables();
  const std::string_view spelled = zeroInitialFinal(base);
  std::string_view initial;
  // The first prefix that matches wins. If z were tried before zh, zhang would leave hang, which
  // is not a final.
  for (auto [letters, symbol] : kPinyinInitials) {
    if (spelled.starts_with(letters)) {
      initial = letters;
      break;
    }
  }
  std::string final(spelled.substr(initial.size()));
  // The letter i spells three different finals. After z, c or s it becomes ii, after zh, ch, sh or
  // r it becomes iii, and elsewhere it stays: zi is ㄗㄭ and shi is ㄕ十.
  if (final == "i") {
    if (initial == "z" || initial == "c" || initial == "s") final = "ii";
    if (initial == "zh" || initial == "ch" || initial == "sh" || initial == "r") final = "iii";
  }
  // After j, q and x a written u means ü, so juan has the final van. This has to come before the
  // short spellings are expanded; otherwise xun would end in uen instead of vn.
  if ((initial == "j" || initial == "q" || initial == "x") && final.starts_with('u')) final[0] = 'v';
  std::string result;
  if (!initial.empty()) {
    // These finals are shortened in spelling only behind an initial: liu is l plus iou and gives
    // ㄌ又.
    if (final == "ui") final = "uei";
    else if (final == "un") final = "uen";
    else if (final == "iu") final = "iou";
    auto symbol = tables.initials.find(initial);
    if (symbol == tables.initials.end()) return std::nullopt;
    result += symbol->second;
  }
  // An initial may stand alone: the base m gives just ㄇ.
  if (!final.empty()) {
    auto symbol = tables.finals.find(final);
    if (symbol == tables.finals.end()) return std::nullopt;
    result += symbol->second;
  }
  // The ㄦ goes between the final and the tone digit, so hua with tone 1 and erhua is ㄏ穵ㄦ1.
  if (erhua) result += "ㄦ";
  if (tone >= 1 && tone <= 5) result += std::to_string(tone);
  if (result.empty()) return std::nullopt;
  return result;
}

const std::set<std::string, std::less<>>& allowedPunctuation() { return pinyinTables().punctuation; }

// Looks for the whole string, so two marks together are not found. Full-width marks such as ， are
// not in the set either.
bool isAllowedPunctuation(std::string_view character) { return pinyinTables().punctuation.contains(character); }

const std::set<std::string, std::less<>>& v11ZhSymbols() { return pinyinTables().symbols; }

}  // namespace MandarinBopomofoMap

// The base class gets code 0 for each of these errors, so name and description are what tell them
// apart.
MandarinPinyinDict::LoadError::LoadError(std::string name, std::string description)
    : korvello::Error("MandarinPinyinDict.LoadError", 0, std::move(description)), name_(std::move(name)) {}

MandarinPinyinDict::LoadError MandarinPinyinDict::LoadError::truncated(std::string name) {
  std::string description = "Mandarin G2P dict " + name + " is truncated";
  // The description has already copied the name, which may therefore be moved from here.
  return {std::move(name), std::move(description)};
}

// Stores phrases under the key that phraseReadings computes, so both sides must use textKey.
// maxPhraseCharCount is raised to the longest key, counted in grapheme clusters and not bytes. If
// two phrases share a key, the one visited later wins.
MandarinPinyinDict::MandarinPinyinDict(Phrases phraseMap, Singles singleMap) : singles(std::move(singleMap)) {
  for (auto& [phrase, readings] : phraseMap) {
    const std::string key = tts_text::textKey(phrase);
    maxPhraseCharCount = std::max<std::int64_t>(maxPhraseCharCount,
                                                static_cast<std::int64_t>(korvello::text::graphemeCount(key)));
    phrases.insert_or_assign(key, std::move(readings));
  }
}

// The singles are read and parsed before the phrases file is opened, so an error there is the one
// reported when both files are bad.
MandarinPinyinDict MandarinPinyinDict::load(const std::filesystem::path& singlesURL,
                                            const std::filesystem::path& phrasesURL) {
  Singles singleMap = parseSingles(korvello::readFileContents(singlesURL.string()));
  Phrases phraseMap = parsePhrases(korvello::readFileContents(phrasesURL.string()));
  return MandarinPinyinDict(std::move(phraseMap), std::move(singleMap));
}

// A record is a four-byte code point, a count byte and that many readings, which makes five bytes
// the minimum. Empty data gives an empty map, and a repeated code point keeps its last record.
MandarinPinyinDict::Singles MandarinPinyinDict::parseSingles(std::string_view bytes) {
  Singles result;
  std::size_t p = 0;
  while (p < bytes.size()) {
    if (bytes.size() - p < 5) throw LoadError::truncated("singles");
    const std::uint32_t codePoint = pinyinLittleEndian(bytes, p, 4);
    const unsigned count = static_cast<unsigned char>(bytes[p + 4]);
    std::size_t q = p + 5;
    result.insert_or_assign(codePoint, pinyinReadings(bytes, q, count, "singles"));
    p = q;
  }
  return result;
}

// A record is a two-byte length, the phrase in UTF-8, a count byte and the readings. For the six
// bytes of 你好 the count lies at p + 8 and the first reading at p + 9.
MandarinPinyinDict::Phrases MandarinPinyinDict::parsePhrases(std::string_view bytes) {
  Phrases result;
  std::size_t p = 0;
  while (p < bytes.size()) {
    if (bytes.size() - p < 3) throw LoadError::truncated("phrases");
    const std::size_t length = pinyinLittleEndian(bytes, p, 2);
    // The final 1 is the count byte, which must be present even when the phrase has no readings.
    if (bytes.size() < p + 2 + length + 1) throw LoadError::truncated("phrases payload");
    const std::string_view phrase = bytes.substr(p + 2, length);
    if (!korvello::text::isValidUtf8(phrase)) throw LoadError::truncated("phrases utf8");
    const unsigned count = static_cast<unsigned char>(bytes[p + 2 + length]);
    std::size_t q = p + 3 + length;
    result.insert_or_assign(std::string(phrase), pinyinReadings(bytes, q, count, "phrases"));
    p = q;
  }
  return result;
}

// The pointer refers into this dictionary's map, so it must not outlive the dictionary or a change
// to that entry. Null means the phrase is absent, whereas an entry stored with a count of 0 gives
// an empty list.
const std::vector<std::string>* MandarinPinyinDict::phraseReadings(std::string_view phrase) const {
  auto it = phrases.find(tts_text::textKey(phrase));
  return it == phrases.end() ? nullptr : &it->second;
}

// The code point is looked up directly, without the normalising step that phrases go through; the
// pointer follows the same lifetime rule as in phraseReadings.
const std::vector<std::string>* MandarinPinyinDict::singleReadings(std::uint32_t codePoint) const {
  auto it = singles.find(codePoint);
  return it == singles.end() ? nullptr : &it->second;
}

}  // namespace sondrel
