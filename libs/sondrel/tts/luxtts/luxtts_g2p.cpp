/*
 * Loads the English pronunciation data from a resource bundle and answers word lookups from it.
 * The constructor inflates the lexicon, splits it into lines and tab-separated columns and keeps
 * one row per word, then checks the shape of the auxiliary JSON before copying its phrases,
 * homographs, word sets and letter names into the object. Each problem on the way throws, so no
 * partly loaded object reaches a caller. Lookups only read the finished tables.
 */
#include "libs/sondrel/tts/luxtts/luxtts_g2p.h"

#include <zlib.h>

#include <fmt/format.h>

#include "core/file_io.h"
#include "core/json.h"
#include "core/json_file.h"
#include "core/text/text.h"
#include "core/text/utf16_text.h"

namespace sondrel {

namespace {

// Empty fields are kept, because the column position carries the meaning: "gap\tm\t\tu" gives
// "gap", "m", "" and "u". Empty text gives one empty field, never an empty list. The fields are
// views into the given text, which must outlive them.
std::vector<std::string_view> luxTtsSplit(std::string_view text, char separator) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find(separator, start);
    fields.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return fields;
    start = end + 1;
  }
}

// A row that ends early and a row with an empty column both mean that the variant is absent.
std::optional<std::string> luxTtsOptionalColumn(const std::vector<std::string_view>& fields, std::size_t index) {
  if (index >= fields.size() || fields[index].empty()) return std::nullopt;
  return std::string(fields[index]);
}

// A member of the wrong type counts as absent rather than as an error, so a phrase with "mid": 3
// loads without a mid form.
std::optional<std::string> luxTtsStringMember(const korvello::Json& object, const char* name) {
  const auto found = object.find(name);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

[[noreturn]] void luxTtsMalformedAux() { throw LuxTtsError::tokenizerFailed("malformed G2P aux JSON"); }

// An empty array passes.
bool luxTtsIsStringArray(const korvello::Json& value) {
  if (!value.is_array()) return false;
  for (const korvello::Json& item : value) {
    if (!item.is_string()) return false;
  }
  return true;
}

// An empty object passes.
bool luxTtsIsStringObject(const korvello::Json& value) {
  if (!value.is_object()) return false;
  for (const auto& item : value.items()) {
    if (!item.value().is_string()) return false;
  }
  return true;
}

}  // namespace

std::string luxTtsInflateRaw(std::string_view compressed) {
  z_stream stream{};
  // Negative window bits tell zlib to expect a bare deflate stream, without the zlib header or
  // checksum.
  if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) {
    throw LuxTtsError::tokenizerFailed(
        fmt::format("cannot decompress lexicon: {}", stream.msg ? stream.msg : "cannot start the decompressor"));
  }
  std::string output;
  std::string buffer(1 << 16, '\0');
  // zlib declares its input pointer non-const, but inflate only reads from it.
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
  stream.avail_in = static_cast<uInt>(compressed.size());
  int status = Z_OK;
  while (status == Z_OK) {
    // Each pass refills the same 64 KiB buffer from its start, so its contents must be appended
    // before the next pass.
    stream.next_out = reinterpret_cast<Bytef*>(buffer.data());
    stream.avail_out = static_cast<uInt>(buffer.size());
    status = inflate(&stream, Z_NO_FLUSH);
    // avail_out is the room left over, so the difference is the number of bytes this pass
    // produced.
    output.append(buffer.data(), buffer.size() - stream.avail_out);
    // Input used up without the end of the stream: it was cut short.
    if (status == Z_BUF_ERROR || (status == Z_OK && stream.avail_in == 0 && stream.avail_out != 0)) break;
  }
  std::string failure;
  if (status != Z_STREAM_END) {
    // zlib sets a message for damaged data, such as "invalid block type", but none for a stream
    // that merely stops early.
    failure = stream.msg ? stream.msg : "incomplete stream";
  } else if (stream.avail_in != 0) {
    // The stream ended properly, yet input bytes remain behind it.
    failure = "trailing data";
  }
  // The message is already copied into a string, so the decompressor can be released before the
  // throw.
  inflateEnd(&stream);
  if (!failure.empty()) throw LuxTtsError::tokenizerFailed("cannot decompress lexicon: " + failure);
  return output;
}

LuxTtsG2p LuxTtsG2p::init() { return LuxTtsG2p(resourceBundle()); }

LuxTtsG2p::LuxTtsG2p(const ResourceBundle& bundle) {
  std::optional<std::string> lexiconPath;
  std::optional<std::string> auxPath;
  if (bundle) {
    lexiconPath = bundle->resourcePath(lexiconResourceName, lexiconResourceExtension);
    auxPath = bundle->resourcePath(auxResourceName, auxResourceExtension);
  }
  // A missing bundle is missing resources, not the end of the process.
  if (!lexiconPath || !auxPath) throw LuxTtsError::tokenizerFailed("bundled G2P resources missing");

  const std::string lexicon = luxTtsInflateRaw(korvello::readFileContents(*lexiconPath));
  if (!korvello::text::isValidUtf8(lexicon)) throw LuxTtsError::tokenizerFailed("lexicon is not UTF-8");
  // Room is reserved up front to avoid rehashing over and over while the rows go in.
  entries.reserve(140'000);
  for (std::string_view line : luxTtsSplit(lexicon, '\n')) {
    // A final newline leaves one empty field after the last row.
    if (line.empty()) continue;
    const std::vector<std::string_view> fields = luxTtsSplit(line, '\t');
    // A word without a tab has no pronunciation and is skipped. "empty\t" has two fields and is
    // kept with an empty mid form.
    if (fields.size() < 2) continue;
    // Assignment rather than insertion lets the last of several rows for one word win. The columns
    // must follow the order of Row's members.
    entries[std::string(fields[0])] =
        Row{std::string(fields[1]),          luxTtsOptionalColumn(fields, 2), luxTtsOptionalColumn(fields, 3),
            luxTtsOptionalColumn(fields, 4), luxTtsOptionalColumn(fields, 5), luxTtsOptionalColumn(fields, 6),
            luxTtsOptionalColumn(fields, 7)};
  }

  const korvello::Json aux = korvello::readJsonFile(*auxPath);
  // The shape is checked in full before anything is copied, so the unconditional conversions
  // further down meet only the types they expect.
  if (!aux.is_object()) luxTtsMalformedAux();
  for (const char* member : {"phrases", "homographs", "flag_sets", "letters"}) {
    if (!aux.contains(member) || !aux.at(member).is_object()) luxTtsMalformedAux();
  }
  for (const auto& phrase : aux.at("phrases").items()) {
    if (!phrase.value().is_object()) luxTtsMalformedAux();
  }
  for (const auto& homograph : aux.at("homographs").items()) {
    if (!luxTtsIsStringObject(homograph.value())) luxTtsMalformedAux();
  }
  for (const auto& flagSet : aux.at("flag_sets").items()) {
    if (!luxTtsIsStringArray(flagSet.value())) luxTtsMalformedAux();
  }
  if (!luxTtsIsStringObject(aux.at("letters"))) luxTtsMalformedAux();

  for (const auto& item : aux.at("phrases").items()) {
    const korvello::Json& value = item.value();
    // The initializers follow the order of PhraseEntry's members; the false and the empty braces
    // stand for atEndOnly and flagWords, which are filled in below.
    PhraseEntry entry{luxTtsStringMember(value, "mid"),   luxTtsStringMember(value, "midcap"),
                      luxTtsStringMember(value, "final"), luxTtsStringMember(value, "vowel"),
                      luxTtsStringMember(value, "start"), luxTtsStringMember(value, "startcap"),
                      luxTtsStringMember(value, "r"),     false,
                      {}};
    const auto flags = value.find("flags");
    // Only an array of flags is read. A plain string "$atend" leaves atEndOnly false.
    if (flags != value.end() && flags->is_array()) {
      for (const korvello::Json& flag : *flags) {
        if (flag.is_string() && flag.get<std::string>() == "$atend") entry.atEndOnly = true;
      }
    }
    // "a  lot" splits into "a", "" and "lot"; dropping the empty part leaves two words, while the
    // map key keeps both blanks.
    for (std::string_view word : luxTtsSplit(item.key(), ' ')) {
      if (!word.empty()) entry.flagWords.emplace_back(word);
    }
    // This must come before the entry is moved into the map.
    maxPhraseLength = std::max(maxPhraseLength, entry.flagWords.size());
    phrases.emplace(item.key(), std::move(entry));
  }
  for (const auto& item : aux.at("homographs").items()) {
    homographs[item.key()] = item.value().get<std::map<std::string, std::string>>();
  }
  const korvello::Json& flagSets = aux.at("flag_sets");
  auto readSet = [&](std::set<std::string>& into, const char* name) {
    // A set missing from the document simply stays empty.
    if (!flagSets.contains(name)) return;
    for (const korvello::Json& word : flagSets.at(name)) into.insert(word.get<std::string>());
  };
  readSet(verbf, "verbf");
  readSet(verbsf, "verbsf");
  readSet(nounf, "nounf");
  readSet(pastf, "pastf");
  readSet(verbextend, "verbextend");
  // Two source sets are merged into one here, and again for allcapsWords below.
  readSet(pauseWords, "pause");
  readSet(pauseWords, "brk");
  readSet(allcapsWords, "allcaps");
  readSet(allcapsWords, "abbrev");
  letters = aux.at("letters").get<std::map<std::string, std::string>>();
}

// The exact spelling is tried first so that case can tell words apart: "Polish" finds its own row,
// while "POLISH" has none and falls back to "polish".
std::optional<LuxTtsG2p::Row> LuxTtsG2p::lookupRow(std::string_view word) const {
  std::string key(word);
  // The curly apostrophe takes three bytes in UTF-8, hence the length of 3. The search resumes at
  // the same place, which now holds the plain apostrophe, so it moves on.
  for (std::size_t at = 0; (at = key.find("\u2019", at)) != std::string::npos;) key.replace(at, 3, "'");
  if (const auto found = entries.find(key); found != entries.end()) return found->second;
  if (const auto found = entries.find(korvello::text::lowercasedUtf8(key)); found != entries.end()) {
    return found->second;
  }
  return std::nullopt;
}

}  // namespace sondrel
