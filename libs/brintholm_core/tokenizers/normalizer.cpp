/*
 * Rewrites text ahead of tokenization in steps chosen by configuration. The factory turns a type
 * name into one normalizer, and a sequence builds its children through the same factory and feeds
 * each one's output to the next. Many steps walk the UTF-8 text by code point with its byte range,
 * so that kept characters are copied unchanged. The Bert and precompiled normalizers build tables
 * in their constructors that normalize then only reads. The Bert one also fills a cache per
 * thread, which its instances on that thread share.
 */
#include "libs/brintholm_core/tokenizers/normalizer.h"

#include <stdexcept>
#include <unordered_map>

#include "core/base64.h"
#include "core/text/text.h"
#include "core/text/unicode_forms.h"
#include "core/text/unicode_properties.h"
#include "core/text/utf16_text.h"
#include "libs/brintholm_core/brintholm_core_error.h"
#include "libs/brintholm_core/tokenizers/unicode_scalars.h"

namespace brintholm {

namespace text = korvello::text;

// Kana and Hangul syllables lie outside these ranges, so BertNormalizer puts no spaces around
// them.
bool isChineseCodePoint(char32_t c) {
  return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x20000 && c <= 0x2A6DF) ||
         (c >= 0x2A700 && c <= 0x2B73F) || (c >= 0x2B740 && c <= 0x2B81F) || (c >= 0x2B920 && c <= 0x2CEAF) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x2F800 && c <= 0x2FA1F);
}

namespace {

// Controls, format characters, private use and surrogates; unassigned code
// points stay, as the reference keeps them.
bool isDroppedByCleaning(char32_t c) {
  const std::string_view category = text::generalCategory(c);
  return category == "Cc" || category == "Cf" || category == "Co" || category == "Cs";
}

}  // namespace

// Removes only marks that stand as code points of their own. A precomposed "é" is a letter and
// stays, which is why BertNormalizer decomposes the text first.
std::string withoutNonspacingMarks(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  scalars::forEach(s, [&](char32_t c, std::size_t begin, std::size_t length) {
    // No nonspacing mark lies below U+0300, so such characters skip the category lookup.
    if (c < 0x300 || text::generalCategory(c) != "Mn") out.append(s, begin, length);
  });
  return out;
}

// Drops spacing and enclosing marks as well as nonspacing ones. Nothing is decomposed here: "e"
// followed by U+0301 loses its accent, a precomposed "é" keeps it.
std::string withoutCombiningMarks(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  scalars::forEach(s, [&](char32_t c, std::size_t begin, std::size_t length) {
    if (c < 0x300) {
      out.append(s, begin, length);
      return;
    }
    const std::string_view category = text::generalCategory(c);
    if (category != "Mn" && category != "Mc" && category != "Me") out.append(s, begin, length);
  });
  return out;
}

// Each code point is lowered by itself, so its neighbours cannot influence the result.
// BertNormalizer relies on this when it handles a text piece by piece.
std::string lowercasedByCodePoint(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  scalars::forEach(s, [&](char32_t c, std::size_t begin, std::size_t length) {
    if (c < 0x80) {
      out += static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
    } else {
      out += text::lowercasedUtf8(s.substr(begin, length));
    }
  });
  return out;
}

// Goes left to right by bytes, without overlaps, and does not search inserted text again: "aaa"
// with "aa" replaced by "b" gives "ba".
std::string replacingExactly(std::string_view s, std::string_view target, std::string_view replacement) {
  // An empty target would be found at every position without moving on, and the loop would not
  // end.
  if (target.empty()) return std::string(s);
  std::string out;
  out.reserve(s.size());
  for (std::size_t at = 0;;) {
    const std::size_t found = s.find(target, at);
    out.append(s, at, found == std::string_view::npos ? std::string_view::npos : found - at);
    if (found == std::string_view::npos) break;
    out.append(replacement);
    at = found + target.size();
  }
  return out;
}

std::optional<StringReplacePattern> StringReplacePattern::from(const Config& config) {
  const auto content = config.child("content").asString();
  // Without content, or with neither kind of pattern below, there is no pattern, and
  // ReplaceNormalizer returns its text unchanged. If both kinds are present, "String" wins.
  if (!content) return std::nullopt;
  const Config pattern = config.child("pattern");
  if (auto plain = pattern.child("String").asString()) {
    return StringReplacePattern(String{*plain, *content});
  }
  if (auto regex = pattern.child("Regex").asString()) {
    try {
      auto compiled = std::make_shared<const SearchPattern>(*regex, SearchPattern::Origin::file);
      return StringReplacePattern(Regexp{std::move(compiled), *content});
    } catch (const std::invalid_argument&) {
      // Turns the regex library's error into a configuration error that names the expression.
      throw BrintholmCoreError::invalidConfiguration("Cannot build regexp from " + *regex);
    }
  }
  return std::nullopt;
}

std::string StringReplacePattern::replace(const std::string& s) const {
  if (const auto* regexp = std::get_if<Regexp>(&value_)) {
    return regexp->pattern->replacingMatches(s, regexp->replacement);
  }
  const auto& plain = std::get<String>(value_);
  return replacingExactly(s, plain.pattern, plain.replacement);
}

NormalizerSequence::NormalizerSequence(const Config& config) {
  const auto elements = config.child("normalizers").asArray();
  if (!elements) throw BrintholmCoreError::invalidConfiguration("No normalizers in Sequence");
  for (const Config& element : *elements) {
    // An element without a type yields null and is skipped, while an unknown type throws out of
    // the factory and stops the construction.
    if (auto normalizer = NormalizerFactory::fromConfig(element)) normalizers_.push_back(std::move(normalizer));
  }
}

std::string NormalizerSequence::normalize(const std::string& s) const {
  std::string out = s;
  for (const auto& normalizer : normalizers_) out = (*normalizer)(out);
  return out;
}

std::string PrependNormalizer::normalize(const std::string& s) const {
  // As the reference: an empty section stays empty.
  return s.empty() ? s : prepend_ + s;
}

PrependNormalizer::PrependNormalizer(const Config& config)
    : prepend_(config.child("prepend").asString().value_or("")) {}

std::string ReplaceNormalizer::normalize(const std::string& s) const {
  return pattern_ ? pattern_->replace(s) : s;
}

std::string LowercaseNormalizer::normalize(const std::string& s) const { return lowercasedByCodePoint(s); }
// ASCII is the same text in every normal form, and most sections are
// ASCII: they skip the character database and its UTF-16 round trip.
std::string NFDNormalizer::normalize(const std::string& s) const {
  return scalars::isAscii(s) ? s : text::normalizedNFD(s);
}
std::string NFCNormalizer::normalize(const std::string& s) const {
  return scalars::isAscii(s) ? s : text::normalizedNFC(s);
}
std::string NFKDNormalizer::normalize(const std::string& s) const {
  return scalars::isAscii(s) ? s : text::normalizedNFKD(s);
}
std::string NFKCNormalizer::normalize(const std::string& s) const {
  return scalars::isAscii(s) ? s : text::normalizedNFKC(s);
}

BertNormalizer::BertNormalizer(const Config& config)
    : shouldCleanText_(config.child("cleanText").asBool().value_or(true)),
      shouldHandleChineseChars_(config.child("handleChineseChars").asBool().value_or(true)),
      shouldStripAccents_(false),
      shouldLowercase_(config.child("lowercase").asBool().value_or(true)) {
  // Without a setting of its own, accent stripping follows lowercasing. It is set in the body,
  // where shouldLowercase_ has its value whatever the order of declaration, and before the table
  // below, which depends on all four flags.
  shouldStripAccents_ = config.child("stripAccents").asBool().value_or(shouldLowercase_);
  // Taken from the whole path itself, so that the two cannot disagree on a byte.
  for (int c = 0; c < 128; ++c) {
    const std::string one = normalizeWholly(std::string(1, static_cast<char>(c)));
    // With the default flags "A" maps to "a" and a tab to a space, while NUL is dropped, leaves an
    // empty string and is marked kWholePath.
    asciiMap_[c] = one.size() == 1 ? static_cast<std::int16_t>(static_cast<unsigned char>(one[0])) : kWholePath;
  }
}

// The reference path: normalize must give the same bytes as this function on the whole text. The
// order matters, since accents can only be removed after decomposition.
std::string BertNormalizer::normalizeWholly(std::string_view s) const {
  std::string out(s);
  if (shouldCleanText_) {
    // NUL, U+FFFD, controls but tab, line feed and carriage return, format
    // characters and private use are dropped, as the reference does: kept,
    // a BOM or a zero-width space would turn the next word into "[UNK]".
    std::string cleaned;
    cleaned.reserve(out.size());
    scalars::forEach(out, [&](char32_t c, std::size_t begin, std::size_t length) {
      // These three are controls too, so they must be tested before the branch that drops
      // controls.
      if (c == U'\t' || c == U'\n' || c == U'\r') {
        cleaned += ' ';
      } else if (c == 0 || c == 0xFFFD || isDroppedByCleaning(c)) {
        return;
      } else if (text::isWhitespaceOrNewline(c)) {
        cleaned += ' ';
      } else {
        cleaned.append(out, begin, length);
      }
    });
    out = std::move(cleaned);
  }
  if (shouldHandleChineseChars_) {
    std::string spaced;
    spaced.reserve(out.size());
    scalars::forEach(out, [&](char32_t c, std::size_t begin, std::size_t length) {
      if (isChineseCodePoint(c)) {
        // Each character brings its own two spaces, so two neighbours end up with two spaces
        // between them.
        spaced += ' ';
        spaced.append(out, begin, length);
        spaced += ' ';
      } else {
        spaced.append(out, begin, length);
      }
    });
    out = std::move(spaced);
  }
  // Decomposition splits "é" into "e" and U+0301, and the mark then goes. Nothing composes the
  // text again, so a Hangul syllable leaves as its separate jamo.
  if (shouldStripAccents_) out = withoutNonspacingMarks(text::normalizedNFD(out));
  if (shouldLowercase_) out = lowercasedByCodePoint(out);
  return out;
}

std::string BertNormalizer::normalize(const std::string& s) const {
  // Every step but the decomposition works code point by code point, and the
  // decomposition never reorders marks across a character of combining class
  // 0, as every ASCII one is: so a kept ASCII byte may be rewritten alone and
  // the text between such bytes goes through the whole path as one run. An
  // ASCII control that cleaning drops stays in its run: gone, it lets the
  // marks on either side of it meet.
  std::string out;
  out.reserve(s.size() + s.size() / 8);
  const auto* bytes = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t size = s.size();
  const auto fast = [&](std::size_t at) { return bytes[at] < 0x80 && asciiMap_[bytes[at]] != kWholePath; };
  // Each pass takes a stretch of table bytes, then a stretch of all others. One of the two is
  // never empty, so the loop advances. With the default flags, "Aé" writes "a" from the table and
  // sends "é" to appendRun.
  for (std::size_t at = 0; at < size;) {
    std::size_t end = at;
    while (end < size && fast(end)) ++end;
    if (end > at) {
      const std::size_t written = out.size();
      out.resize(written + (end - at));
      char* to = out.data() + written;
      for (std::size_t i = at; i < end; ++i) *to++ = static_cast<char>(asciiMap_[bytes[i]]);
      at = end;
    }
    while (end < size && !fast(end)) ++end;
    if (end > at) {
      appendRun(std::string_view(s).substr(at, end - at), out);
      at = end;
    }
  }
  return out;
}

void BertNormalizer::appendRun(std::string_view run, std::string& out) const {
  // Each code point's own result, remembered: the whole path, with the
  // library's conversions and four new strings, costs far more. It may
  // stand for the run's when the run is well-formed (the library replaces a
  // broken sequence as one) and no mark survives in any code point's result
  // (only marks have a combining class that decomposition reorders by).
  struct Result {
    std::string text;
    bool keepsMark;
  };
  thread_local std::unordered_map<std::uint64_t, Result> results;
  if (results.size() > 16384) results.clear();  // about a megabyte at most per thread
  // The cache outlives one normalizer and serves others with different settings, so the flags are
  // part of the key.
  const std::uint64_t flags = (shouldCleanText_ ? 1 : 0) | (shouldHandleChineseChars_ ? 2 : 0) |
                              (shouldStripAccents_ ? 4 : 0) | (shouldLowercase_ ? 8 : 0);
  // Past this check a code point has at most four bytes, which the key below has room for.
  if (!text::isValidUtf8(run)) {
    out += normalizeWholly(run);
    return;
  }
  // Remembers where this run begins in the output, so that the pieces appended so far can be taken
  // back.
  const std::size_t before = out.size();
  for (std::size_t at = 0; at < run.size();) {
    const std::size_t length = scalars::lengthAt(run, at);
    // Bytes fill bits 0 to 31, flags start at bit 32 and the length at bit 36. For "é" (C3 A9)
    // with all four flags set the key is 0x2F0000A9C3.
    std::uint64_t key = flags << 32 | length << 36;
    for (std::size_t i = 0; i < length; ++i) key |= std::uint64_t{static_cast<unsigned char>(run[at + i])} << (8 * i);
    auto it = results.find(key);
    if (it == results.end()) {
      Result result{normalizeWholly(run.substr(at, length)), false};
      scalars::forEach(result.text, [&](char32_t c, std::size_t, std::size_t) {
        result.keepsMark = result.keepsMark || text::isMark(c);
      });
      it = results.emplace(key, std::move(result)).first;
    }
    // Only accent stripping decomposes, so only then can marks change places. The run is then
    // redone as a whole from its start, because earlier pieces may be affected too.
    if (shouldStripAccents_ && it->second.keepsMark) {
      out.resize(before);
      out += normalizeWholly(run);
      return;
    }
    out += it->second.text;
    at += length;
  }
}

// Accepts the map as Base64 text or as an array of byte values. With no map or an empty one trie_
// stays empty, and normalize uses its built-in rules instead.
PrecompiledNormalizer::PrecompiledNormalizer(const Config& config) {
  const Config map = config.child("precompiledCharsmap");
  std::string bytes;
  if (const auto encoded = map.asString()) {
    const auto decoded = korvello::base64DecodeStrict(*encoded);
    if (!decoded) throw BrintholmCoreError::invalidConfiguration("Precompiled: precompiled_charsmap is no Base64");
    bytes = *decoded;
  } else if (const auto values = map.asArray()) {
    for (const Config& value : *values) {
      const auto byte = value.asInteger();
      if (!byte || *byte < 0 || *byte > 255) {
        throw BrintholmCoreError::invalidConfiguration("Precompiled: precompiled_charsmap holds a non-byte");
      }
      bytes.push_back(static_cast<char>(*byte));
    }
  }
  if (bytes.empty()) return;
  const auto byteAt = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])); };
  const auto wordAt = [&](std::size_t i) {
    return byteAt(i) | byteAt(i + 1) << 8 | byteAt(i + 2) << 16 | byteAt(i + 3) << 24;
  };
  // The data opens with the trie's size in bytes, little-endian, followed by its 32-bit units and
  // then the replacement texts. A size of 8 puts two units at bytes 4 to 11 and the texts from
  // byte 12.
  const std::uint32_t trieBytes = bytes.size() >= 4 ? wordAt(0) : 0;
  // Data shorter than four bytes gives size 0 and fails on the first test, so the subtraction
  // cannot wrap. Past this point trie_ has at least one unit, which replacement needs for its
  // root.
  if (trieBytes == 0 || trieBytes % 4 != 0 || trieBytes > bytes.size() - 4) {
    throw BrintholmCoreError::invalidConfiguration("Precompiled: precompiled_charsmap is malformed");
  }
  trie_.reserve(trieBytes / 4);
  for (std::size_t i = 4; i < 4 + trieBytes; i += 4) trie_.push_back(wordAt(i));
  replacements_ = bytes.substr(4 + trieBytes);
}

std::optional<std::string_view> PrecompiledNormalizer::replacement(std::string_view key) const {
  // A unit holds a label (bits 0-7, bit 31 set only in value units), a flag
  // for a value below it (bit 8) and the offset to its children (bits 10-31,
  // shifted by 8 more when bit 9 is set).
  const auto offset = [](std::uint32_t unit) { return (unit >> 10) << ((unit & (1u << 9)) >> 6); };
  // A child's position is its parent's child base XOR the next byte. Positions are checked before
  // each read, so one outside the table means no match.
  std::size_t position = offset(trie_[0]);
  for (unsigned char c : key) {
    position ^= c;
    if (position >= trie_.size()) return std::nullopt;
    const std::uint32_t unit = trie_[position];
    // Bit 31 takes part in the comparison, so a value unit cannot pass for a byte's label.
    if ((unit & ((1u << 31) | 0xFFu)) != c) return std::nullopt;
    position ^= offset(unit);
    // The first value on the way ends the search, so the shortest matching prefix decides and
    // later bytes of the key are not read.
    if ((unit >> 8) & 1u) {
      if (position >= trie_.size()) return std::nullopt;
      // The value is an offset into replacements_, where the text runs to the next NUL or to the
      // end. An empty result is a match that deletes the key, unlike nullopt. The view points into
      // this object.
      const std::size_t start = trie_[position] & ((1u << 31) - 1);
      if (start >= replacements_.size()) return std::nullopt;
      const std::size_t end = replacements_.find('\0', start);
      return std::string_view(replacements_).substr(start, end == std::string::npos ? end : end - start);
    }
  }
  return std::nullopt;
}

std::string PrecompiledNormalizer::normalize(const std::string& s) const {
  if (!trie_.empty()) {
    std::string out;
    out.reserve(s.size());
    const std::vector<std::size_t> boundaries = text::graphemeBoundaries(s);
    for (std::size_t g = 0; g + 1 < boundaries.size(); ++g) {
      const std::string_view cluster = std::string_view(s).substr(boundaries[g], boundaries[g + 1] - boundaries[g]);
      // A short cluster is first looked up as one key, so that a base and its marks can be
      // replaced together. Longer or unmatched clusters go code point by code point, and those
      // without a replacement are copied.
      if (cluster.size() < 6) {
        if (const auto whole = replacement(cluster)) {
          out += *whole;
          continue;
        }
      }
      scalars::forEach(cluster, [&](char32_t, std::size_t begin, std::size_t length) {
        const std::string_view point = cluster.substr(begin, length);
        const auto replaced = replacement(point);
        out += replaced ? *replaced : point;
      });
    }
    return out;
  }
  std::u32string cleaned;
  bool hasFullwidthTilde = false;
  for (char32_t c : text::toUtf32(s)) {
    if ((c >= 0x01 && c <= 0x08) || c == 0x0B || (c >= 0x0E && c <= 0x1F) || c == 0x7F || c == 0x8F ||
        c == 0x9F) {
      continue;
    }
    if (c == 0x09 || c == 0x0A || c == 0x0C || c == 0x0D || c == 0x1680 || (c >= 0x200B && c <= 0x200F) ||
        c == 0x2028 || c == 0x2029 || c == 0x2581 || c == 0xFEFF || c == 0xFFFD) {
      cleaned.push_back(U' ');
      continue;
    }
    if (c == 0xFF5E) hasFullwidthTilde = true;
    cleaned.push_back(c);
  }
  // Without that tilde the text can be composed in one go, with no need for the pieces below.
  if (!hasFullwidthTilde) return text::normalizedNFKC(text::fromUtf32(cleaned));
  // Composed on its own, the fullwidth tilde would become "~"; keep it by
  // composing the pieces around it. Empty pieces vanish, as the split drops them.
  std::string out;
  bool first = true;
  std::u32string piece;
  // Writes the tilde only between two pieces that are not empty: "a～～b" becomes "a～b", and "～a"
  // becomes "a".
  auto flush = [&] {
    if (piece.empty()) return;
    if (!first) out += "\uFF5E";
    out += text::normalizedNFKC(text::fromUtf32(piece));
    first = false;
    piece.clear();
  };
  for (char32_t c : cleaned) {
    if (c == 0xFF5E) {
      flush();
    } else {
      piece.push_back(c);
    }
  }
  flush();
  return out;
}

std::string StripAccentsNormalizer::normalize(const std::string& s) const { return withoutCombiningMarks(s); }

StripNormalizer::StripNormalizer(const Config& config)
    : leftStrip_(config.child("stripLeft").asBool().value_or(true)),
      rightStrip_(config.child("stripRight").asBool().value_or(true)) {}

// Narrows a byte range from both ends and copies once. The right side stops at first, so text that
// is all whitespace gives an empty string.
std::string StripNormalizer::normalize(const std::string& s) const {
  std::size_t first = 0;
  std::size_t last = s.size();
  if (leftStrip_) {
    while (first < last) {
      const std::size_t length = scalars::lengthAt(s, first);
      if (!text::isWhitespaceOrNewline(scalars::valueAt(s, first, length))) break;
      first += length;
    }
  }
  if (rightStrip_) {
    while (last > first) {
      // Steps back over continuation bytes to the start of the last character. For "a" and U+3000
      // (61 E3 80 80) begin goes from 3 to 1, and length 3 ends exactly at last, 4. A tail that
      // does not end there is no whole character and stays.
      std::size_t begin = last - 1;
      while (begin > first && (static_cast<unsigned char>(s[begin]) & 0xC0) == 0x80) --begin;
      const std::size_t length = scalars::lengthAt(s, begin);
      if (begin + length != last || !text::isWhitespaceOrNewline(scalars::valueAt(s, begin, length))) break;
      last = begin;
    }
  }
  return s.substr(first, last - first);
}

// Null means that the configuration names no type, so callers must test for it. A name that is not
// listed throws instead of being ignored.
std::unique_ptr<Normalizer> NormalizerFactory::fromConfig(const Config& config) {
  const auto type = config.child("type").asString();
  if (!type) return nullptr;
  const std::string& t = *type;
  if (t == "Sequence") return std::make_unique<NormalizerSequence>(config);
  if (t == "Prepend") return std::make_unique<PrependNormalizer>(config);
  if (t == "Replace") return std::make_unique<ReplaceNormalizer>(config);
  if (t == "Lowercase") return std::make_unique<LowercaseNormalizer>();
  if (t == "NFD") return std::make_unique<NFDNormalizer>();
  if (t == "NFC") return std::make_unique<NFCNormalizer>();
  if (t == "NFKD") return std::make_unique<NFKDNormalizer>();
  if (t == "NFKC") return std::make_unique<NFKCNormalizer>();
  if (t == "Bert" || t == "BertNormalizer") return std::make_unique<BertNormalizer>(config);
  if (t == "Precompiled") return std::make_unique<PrecompiledNormalizer>(config);
  if (t == "StripAccents") return std::make_unique<StripAccentsNormalizer>();
  if (t == "Strip") return std::make_unique<StripNormalizer>(config);
  throw BrintholmCoreError::invalidConfiguration("Unsupported Normalizer type: " + t);
}

}  // namespace brintholm
