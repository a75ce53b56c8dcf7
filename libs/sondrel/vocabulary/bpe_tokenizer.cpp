/*
 * Loads a BPE vocabulary with its ranked merges from JSON and turns text into token ids. load
 * checks the required fields and hands three containers to the constructor, which indexes the
 * merges by rank. encodeNormalized normalizes the text, splits it into graphemes and repeatedly
 * joins the adjacent pair of lowest rank, then idOf maps each remaining symbol to an id. Encoding
 * changes no member, so calls share the tables without locking.
 */
#include "libs/sondrel/vocabulary/bpe_tokenizer.h"

#include <limits>

#include "core/file_io.h"
#include "core/file_system.h"
#include "core/json.h"
#include "core/json_file.h"
#include "core/text/text.h"
#include "core/text/unicode_forms.h"
#include "core/text/utf16_text.h"

namespace sondrel {
namespace {

constexpr std::string_view kBpeWordMark = "\u2581";

// A merge string's two parts: leading spaces skipped, the first part up to
// the next space, the second everything after it.
std::optional<std::pair<std::string, std::string>> bpeMergeParts(std::string_view text) {
  const std::size_t start = text.find_first_not_of(' ');
  if (start == std::string_view::npos) return std::nullopt;
  text.remove_prefix(start);
  const std::size_t space = text.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  std::string first(text.substr(0, space));
  // Later spaces stay in the second part: "a b c" gives "a" and "b c". A text such as "a " leaves
  // this part empty and yields no merge.
  std::string second(text.substr(space + 1));
  if (first.empty() || second.empty()) return std::nullopt;
  return std::pair{std::move(first), std::move(second)};
}

}  // namespace

BpeTokenizer::Error::Error(Case c, std::string description, std::string payload)
    : korvello::Error("BpeTokenizer.Error", static_cast<int>(c), std::move(description)),
      case_(c),
      payload_(std::move(payload)) {}

BpeTokenizer::Error BpeTokenizer::Error::fileNotFound(const std::filesystem::path& file) {
  return Error(Case::fileNotFound, "tokenizer.json not found at " + file.string(), file.string());
}
BpeTokenizer::Error BpeTokenizer::Error::invalidJSON(const std::string& text) {
  return Error(Case::invalidJSON, "Invalid JSON: " + text, text);
}
BpeTokenizer::Error BpeTokenizer::Error::missingField(const std::string& field) {
  return Error(Case::missingField, "Missing required field: " + field, field);
}
BpeTokenizer::Error BpeTokenizer::Error::unsupportedTokenizerType(const std::string& type) {
  return Error(Case::unsupportedTokenizerType, "Unsupported tokenizer type: " + type + ". Only 'BPE' is supported.",
               type);
}

std::shared_ptr<const BpeTokenizer> BpeTokenizer::load(const std::filesystem::path& folder) {
  const std::filesystem::path file = folder / "tokenizer.json";
  // Tested before reading so that a missing file is reported as fileNotFound and not as a read
  // error. The checks below run from the outside in, so the error names the first field found
  // wrong.
  if (!korvello::pathExists(file.string())) throw Error::fileNotFound(file);
  const korvello::Json root = korvello::readJsonFile(file.string());
  if (!root.is_object()) throw Error::invalidJSON("Root is not a dictionary");
  const auto model = root.find("model");
  if (model == root.end() || !model->is_object()) throw Error::missingField("model");
  const auto type = model->find("type");
  if (type == model->end() || !type->is_string()) throw Error::missingField("model.type");
  if (type->get<std::string>() != "BPE") throw Error::unsupportedTokenizerType(type->get<std::string>());

  const auto vocabField = model->find("vocab");
  if (vocabField == model->end() || !vocabField->is_object()) throw Error::missingField("model.vocab");
  std::map<std::string, std::int64_t, std::less<>> vocab;
  for (const auto& [piece, id] : vocabField->items()) {
    // One id that is not an integer rejects the whole file, under the same missingField error as
    // an absent vocabulary.
    if (!id.is_number_integer()) throw Error::missingField("model.vocab");
    vocab[piece] = id.get<std::int64_t>();
  }

  const auto mergesField = model->find("merges");
  if (mergesField == model->end() || !mergesField->is_array()) throw Error::missingField("model.merges");
  std::vector<std::pair<std::string, std::string>> merges;
  // Entries of another JSON type, such as a two-element array, fail the load before any merge is
  // collected. A string that does not split into two parts is merely skipped in the next loop and
  // takes up no rank, so the later merges move up by one.
  for (const auto& entry : *mergesField) {
    if (!entry.is_string()) throw Error::missingField("model.merges");
  }
  for (const auto& entry : *mergesField) {
    if (auto parts = bpeMergeParts(entry.get_ref<const std::string&>())) merges.push_back(std::move(*parts));
  }

  std::map<std::string, std::int64_t, std::less<>> added;
  if (const auto addedField = root.find("added_tokens"); addedField != root.end() && addedField->is_array()) {
    for (const auto& entry : *addedField) {
      // The added tokens are optional, and a malformed entry is passed over on its own, unlike in
      // the vocabulary. If a content is repeated, the last id wins.
      if (!entry.is_object()) continue;
      const auto content = entry.find("content");
      const auto id = entry.find("id");
      if (content == entry.end() || id == entry.end() || !content->is_string() || !id->is_number_integer()) continue;
      added[content->get<std::string>()] = id->get<std::int64_t>();
    }
  }
  return std::make_shared<const BpeTokenizer>(std::move(vocab), std::move(merges), std::move(added));
}

// A lower rank means an earlier merge and a higher priority in encodeNormalized, so the order of
// `merges` must be kept. The body reads `merges_`, not the parameter, which has been moved from by
// then.
BpeTokenizer::BpeTokenizer(std::map<std::string, std::int64_t, std::less<>> vocab,
                           std::vector<std::pair<std::string, std::string>> merges,
                           std::map<std::string, std::int64_t, std::less<>> addedTokens)
    : vocab_(std::move(vocab)), merges_(std::move(merges)), addedTokens_(std::move(addedTokens)) {
  // A repeated merge keeps its first rank.
  for (std::size_t rank = 0; rank < merges_.size(); ++rank) ranks_.try_emplace(merges_[rank], rank);
}

std::vector<std::int64_t> BpeTokenizer::encode(std::string_view text, bool, bool prependWordBoundary) const {
  return encodeNormalized(text, prependWordBoundary);
}

std::vector<std::int64_t> BpeTokenizer::encodeNormalized(std::string_view text, bool withBoundary) const {
  // NFKC has to run before the spaces are replaced: it turns a no-break space into U+0020, which
  // the loop below then marks like any other. Going byte by byte works there because the byte 0x20
  // never occurs inside a multi-byte UTF-8 character.
  const std::string normalized = korvello::text::normalizedNFKC(korvello::text::lowercasedUtf8(text));
  std::string marked = withBoundary ? std::string(kBpeWordMark) : std::string();
  for (char c : normalized) {
    if (c == ' ') {
      marked += kBpeWordMark;
    } else {
      marked += c;
    }
  }
  std::vector<std::string> symbols;
  const std::vector<std::size_t> bounds = korvello::text::graphemeBoundaries(marked);
  for (std::size_t i = 0; i + 1 < bounds.size(); ++i) {
    symbols.emplace_back(marked.substr(bounds[i], bounds[i + 1] - bounds[i]));
  }

  // Each round joins one pair wherever it occurs, so the list shrinks and the loop ends. With
  // merges (l,o) and (lo,w), the symbols l o w become lo w, then low; a single symbol is left and
  // the loop stops.
  while (symbols.size() >= 2) {
    std::size_t bestRank = std::numeric_limits<std::size_t>::max();
    const std::pair<std::string, std::string>* best = nullptr;
    for (std::size_t i = 0; i + 1 < symbols.size(); ++i) {
      const auto found = ranks_.find(std::pair<std::string_view, std::string_view>(symbols[i], symbols[i + 1]));
      if (found != ranks_.end() && found->second < bestRank) {
        bestRank = found->second;
        // Points at the key inside `ranks_`, which stays put, and not at the symbols, which are
        // moved away while `merged` is filled.
        best = &found->first;
      }
    }
    if (best == nullptr) break;
    std::vector<std::string> merged;
    merged.reserve(symbols.size());
    for (std::size_t i = 0; i < symbols.size();) {
      // Matches are taken from left to right without overlap: for the pair (a,a), the symbols a a
      // a become aa a. Only positions already passed have been moved from, so both comparisons
      // read intact strings.
      if (i + 1 < symbols.size() && symbols[i] == best->first && symbols[i + 1] == best->second) {
        merged.push_back(symbols[i] + symbols[i + 1]);
        i += 2;
      } else {
        merged.push_back(std::move(symbols[i]));
        i += 1;
      }
    }
    symbols = std::move(merged);
  }

  std::vector<std::int64_t> ids;
  ids.reserve(symbols.size());
  for (const std::string& symbol : symbols) ids.push_back(idOf(symbol));
  return ids;
}

// Added tokens take precedence over the vocabulary, for the symbol itself and again for "<unk>";
// without either entry the id is 0. Each symbol therefore yields exactly one id. Added tokens are
// matched against finished symbols here, not searched for in the raw text, so one of several
// characters is found only if the merges build it.
std::int64_t BpeTokenizer::idOf(const std::string& symbol) const {
  if (const auto it = addedTokens_.find(symbol); it != addedTokens_.end()) return it->second;
  if (const auto it = vocab_.find(symbol); it != vocab_.end()) return it->second;
  if (const auto it = addedTokens_.find("<unk>"); it != addedTokens_.end()) return it->second;
  if (const auto it = vocab_.find("<unk>"); it != vocab_.end()) return it->second;
  return 0;
}

}  // namespace sondrel
