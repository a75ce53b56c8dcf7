/*
 * Picks readings for polyphonic characters by running a model once per requested character. Two
 * text files are parsed first: the vocabulary, whose line numbers are token ids, and the
 * catalogue, whose sorted distinct readings become label indexes. The same label indexes address
 * the model's logits, so the catalogue and the model have to agree on them. The disambiguate call
 * encodes the whole text once, then for each target compares only the logits of that character's
 * candidates and returns the winning reading. Lookup keys pass through tts_text::textKey on both
 * the storing and the searching side, so the two must change together.
 */
#include "libs/sondrel/tts/mandarin/mandarin_g2pw.h"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <set>

#include <fmt/format.h>

#include "core/concurrency/cancellation.h"
#include "core/concurrency/executor.h"
#include "core/file_error.h"
#include "core/file_io.h"
#include "core/text/text.h"
#include "libs/sondrel/runtime/model_output_reader.h"
#include "libs/sondrel/tts/frontend/tts_text.h"

namespace sondrel {

namespace {

// Reads the whole file and checks the encoding before any parsing, so both loaders report bad
// bytes as a file error with the path. The read itself succeeded and left no error number, hence
// the explicit EILSEQ.
std::string readG2pwText(const std::filesystem::path& location) {
  std::string bytes = korvello::readFileContents(location.string());
  if (!korvello::text::isValidUtf8(bytes)) {
    throw korvello::FileError(korvello::FileError::kindForErrno(EILSEQ), "decode UTF-8", location.string(), EILSEQ);
  }
  return bytes;
}

bool isG2pwSeparator(std::string_view character) { return tts_text::isSpaceOrTabCharacter(character); }

}  // namespace

MandarinBertTokenizer::LoadError::LoadError(Case errorCase, std::string description)
    : korvello::Error("MandarinBertTokenizer.LoadError", static_cast<int>(errorCase), std::move(description)),
      case_(errorCase) {}

MandarinBertTokenizer::LoadError MandarinBertTokenizer::LoadError::missingSpecialToken(std::string token) {
  return {Case::missingSpecialToken, "BERT vocab is missing required special token '" + token + "'"};
}

MandarinBertTokenizer::LoadError MandarinBertTokenizer::LoadError::emptyVocab(const std::filesystem::path& location) {
  return {Case::emptyVocab, "BERT vocab at " + location.string() + " is empty"};
}

// Rebuilds the map under normalized keys. If two given keys normalize to the same text, the later
// one in map order wins. The special tokens are looked up afterwards, in the order that decides
// which missing one is reported.
MandarinBertTokenizer::MandarinBertTokenizer(Vocab map) {
  for (auto& [text, id] : map) vocab.insert_or_assign(tts_text::textKey(text), id);
  auto special = [this](std::string_view token) {
    auto it = vocab.find(token);
    if (it == vocab.end()) throw LoadError::missingSpecialToken(std::string(token));
    return it->second;
  };
  clsId = special("[CLS]");
  sepId = special("[SEP]");
  padId = special("[PAD]");
  unkId = special("[UNK]");
}

// Splits by hand because every line counts, blank ones included: skipping one would shift all
// later ids. The views point into the text read here, which outlives them.
MandarinBertTokenizer MandarinBertTokenizer::load(const std::filesystem::path& vocabURL) {
  const std::string text = readG2pwText(vocabURL);
  std::vector<std::string_view> lines;
  std::size_t at = 0;
  while (true) {
    const std::size_t end = text.find('\n', at);
    // Without a further newline the rest of the text is the last line, and the loop ends after
    // storing it.
    std::string_view line = std::string_view(text).substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string::npos) break;
    at = end + 1;
  }
  // A closing newline leaves one empty piece that is not an entry. Only one is removed, so a file
  // ending in two newlines keeps a blank entry. An empty file leaves no lines, and the constructor
  // then throws for [CLS].
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  Vocab map;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    map.insert_or_assign(tts_text::textKey(lines[i]), static_cast<std::int32_t>(i));
  }
  return MandarinBertTokenizer(std::move(map));
}

MandarinBertTokenizer::Encoded MandarinBertTokenizer::encode(const std::vector<std::string>& chars,
                                                             std::int64_t maxLength) const {
  // The floor of 2 makes room for [CLS] and [SEP] and keeps length - 2 from wrapping around as an
  // unsigned value. A maxLength of 0 gives length 2 and no kept characters.
  const auto length = static_cast<std::size_t>(std::max<std::int64_t>(maxLength, 2));
  const std::size_t kept = std::min(chars.size(), length - 2);
  Encoded encoded;
  encoded.inputIds.reserve(length);
  encoded.inputIds.push_back(clsId);
  for (std::size_t i = 0; i < kept; ++i) {
    auto it = vocab.find(tts_text::textKey(chars[i]));
    encoded.inputIds.push_back(it == vocab.end() ? unkId : it->second);
    // [CLS] holds position 0, so character i sits at i + 1. Cut-off characters get no entry, and
    // disambiguate relies on this size to skip them.
    encoded.tokenPositionForChar.push_back(static_cast<std::int64_t>(i) + 1);
  }
  encoded.inputIds.push_back(sepId);
  // The mask is taken before padding, so it holds 1 for [CLS], the characters and [SEP]. The
  // resize below then adds zeros for the padding.
  encoded.attentionMask.assign(encoded.inputIds.size(), 1);
  encoded.inputIds.resize(length, padId);
  encoded.attentionMask.resize(length, 0);
  encoded.tokenTypeIds.assign(length, 0);
  return encoded;
}

MandarinPolyphoneCatalog::LoadError::LoadError(std::string description)
    : korvello::Error("MandarinPolyphoneCatalog.LoadError", 0, std::move(description)) {}

MandarinPolyphoneCatalog::LoadError MandarinPolyphoneCatalog::LoadError::malformed(std::string detail) {
  return LoadError("POLYPHONIC_CHARS.txt parse error: " + detail);
}

// Works in two passes: the first collects the pairs in file order, the second numbers them. Label
// indexes are known only once every reading has been seen.
MandarinPolyphoneCatalog::MandarinPolyphoneCatalog(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> pairs;
  std::size_t at = 0;
  while (at < text.size()) {
    // With no line break left the search gives npos, which min clamps to the text size. The next
    // start then lies past the end and stops the loop.
    const std::size_t end = std::min(text.find_first_of("\r\n", at), text.size());
    const std::string_view raw = text.substr(at, end - at);
    at = end + 1;
    const std::string_view line = tts_text::trimmingSpacesAndTabs(raw);
    if (line.empty() || line[0] == '#') continue;
    const std::vector<std::string_view> characters = tts_text::characters(line);
    // split is the index of the first blank and rest that of the first character after the run of
    // blanks. The line is already trimmed, so a line with one column runs to the end.
    std::size_t split = 0;
    while (split < characters.size() && !isG2pwSeparator(characters[split])) ++split;
    std::size_t rest = split;
    while (rest < characters.size() && isG2pwSeparator(characters[rest])) ++rest;
    if (split == characters.size() || rest == characters.size()) {
      throw LoadError::malformed("expected '<hanzi><sep><bopomofo>', got '" + std::string(line) + "'");
    }
    // The characters are views into the line, so a pointer difference gives the byte offset. For
    // "长 ㄔㄤˊ" it is 3, the UTF-8 length of 长.
    const std::size_t firstBytes = static_cast<std::size_t>(characters[split].data() - line.data());
    const std::string_view first = line.substr(0, firstBytes);
    if (split != 1) throw LoadError::malformed("expected single hanzi in column 1, got '" + std::string(first) + "'");
    const std::string_view reading =
        tts_text::trimmingSpacesAndTabs(line.substr(static_cast<std::size_t>(characters[rest].data() - line.data())));
    const std::string character = tts_text::textKey(first);
    if (reading.empty()) throw LoadError::malformed("empty bopomofo for '" + character + "'");
    pairs.emplace_back(character, std::string(reading));
  }
  // The set removes repeats and sorts by bytes, which for UTF-8 is also scalar order. Adding or
  // removing a distinct reading shifts the index of every label after it, and with it the logit
  // that is read.
  std::set<std::string> distinct;
  for (const auto& [character, reading] : pairs) distinct.insert(reading);
  labels.assign(distinct.begin(), distinct.end());
  for (const auto& [character, reading] : pairs) {
    if (!charIndex.contains(character)) {
      charIndex.emplace(character, static_cast<std::int64_t>(chars.size()));
      chars.push_back(character);
    }
    // Every reading is in the sorted labels, so the search lands on an exact match.
    const auto label = static_cast<std::int64_t>(std::lower_bound(labels.begin(), labels.end(), reading) - labels.begin());
    std::vector<std::int64_t>& list = candidatesByChar[character];
    // Repeats are dropped but file order is kept, because the first candidate is the default pick
    // and wins ties.
    if (std::find(list.begin(), list.end(), label) == list.end()) list.push_back(label);
  }
}

MandarinPolyphoneCatalog MandarinPolyphoneCatalog::load(const std::filesystem::path& fileURL) {
  return MandarinPolyphoneCatalog(readG2pwText(fileURL));
}

// Returns null for a character outside the catalogue. The pointer refers to the catalogue's own
// list, so it must not outlive the catalogue.
const std::vector<std::int64_t>* MandarinPolyphoneCatalog::candidates(std::string_view character) const {
  auto it = candidatesByChar.find(tts_text::textKey(character));
  return it == candidatesByChar.end() ? nullptr : &it->second;
}

std::optional<std::string> MandarinPolyphoneCatalog::bopomofo(std::int64_t label) const {
  if (label < 0 || label >= static_cast<std::int64_t>(labels.size())) return std::nullopt;
  return labels[static_cast<std::size_t>(label)];
}

std::optional<std::string> MandarinPolyphoneCatalog::bopomofoDigitForm(std::int64_t label) const {
  auto reading = bopomofo(label);
  if (!reading) return std::nullopt;
  return toneDigitForm(*reading);
}

// Compares the last whole character, not the last byte, because the tone marks take two bytes in
// UTF-8. For ㄓㄤˇ the head is the first 6 of 8 bytes, giving ㄓㄤ3. A reading without a mark keeps
// all its text.
std::string MandarinPolyphoneCatalog::toneDigitForm(std::string_view reading) {
  if (reading.empty()) return {};
  const std::vector<std::string_view> characters = tts_text::characters(reading);
  const std::string_view last = characters.back();
  const std::string_view head = reading.substr(0, reading.size() - last.size());
  if (last == "\u02CA") return std::string(head) + "2";
  if (last == "\u02C7") return std::string(head) + "3";
  if (last == "\u02CB") return std::string(head) + "4";
  if (last == "\u02D9") return std::string(head) + "5";
  return std::string(reading) + "1";
}

std::shared_ptr<korvello::MLMultiArray> makeG2pwInput(const std::vector<std::int64_t>& shape,
                                                      const std::vector<std::int32_t>& values) {
  // The count is checked before the array is made, so the copy below cannot write past its end. An
  // empty shape counts as one element.
  std::int64_t product = 1;
  for (std::int64_t dimension : shape) product *= dimension;
  if (product != static_cast<std::int64_t>(values.size())) {
    throw MandarinG2pwModel::InferenceError::shapeMismatch(
        fmt::format("expected {} elements for shape [{}], got {}", product, fmt::join(shape, ", "), values.size()));
  }
  auto array = korvello::MLMultiArray::make(shape, korvello::MLMultiArrayDataType::int32);
  std::copy(values.begin(), values.end(), static_cast<std::int32_t*>(array->dataPointer()));
  return array;
}

MandarinG2pwModel::InferenceError::InferenceError(Case errorCase, std::string description)
    : korvello::Error("MandarinG2pwModel.InferenceError", static_cast<int>(errorCase), std::move(description)),
      case_(errorCase) {}

MandarinG2pwModel::InferenceError MandarinG2pwModel::InferenceError::missingOutput(std::string name) {
  return {Case::missingOutput, "g2pW model output '" + name + "' is missing"};
}

MandarinG2pwModel::InferenceError MandarinG2pwModel::InferenceError::shapeMismatch(std::string detail) {
  return {Case::shapeMismatch, "g2pW shape mismatch: " + detail};
}

MandarinG2pwModel::MandarinG2pwModel(std::shared_ptr<korvello::MLModel> model, MandarinBertTokenizer tokenizer,
                                     MandarinPolyphoneCatalog catalog, std::int64_t maxLength)
    : model_(std::move(model)), tokenizer_(std::move(tokenizer)), catalog_(std::move(catalog)), maxLength_(maxLength) {}

// The vectors are taken by value because the coroutine suspends and must not depend on the
// caller's arguments.
korvello::Task<std::map<std::int64_t, std::string>> MandarinG2pwModel::disambiguate(std::vector<std::string> chars,
                                                                                     std::vector<std::int64_t> targets) {
  // Moves to the model's executor first, so everything below, predictions included, runs there.
  co_await korvello::hopTo(executor());
  std::map<std::int64_t, std::string> picks;
  if (targets.empty()) co_return picks;
  // One encoding serves all targets; only target_position changes between predictions.
  const MandarinBertTokenizer::Encoded encoded = tokenizer_.encode(chars, maxLength_);
  const auto length = static_cast<std::int64_t>(encoded.inputIds.size());
  for (std::int64_t p : targets) {
    // Checked once per target, so a cancelled request stops before its next prediction. The
    // exception discards the picks made so far.
    korvello::checkCancellation();
    // Skips positions outside the text as well as characters beyond the kept ones. With a limit of
    // 512, position 510 is the first one cut off.
    if (p < 0 || p >= static_cast<std::int64_t>(chars.size()) ||
        p >= static_cast<std::int64_t>(encoded.tokenPositionForChar.size())) {
      continue;
    }
    const std::vector<std::int64_t>* candidates = catalog_.candidates(chars[static_cast<std::size_t>(p)]);
    if (candidates == nullptr || candidates->empty()) continue;
    const auto position = static_cast<std::int32_t>(encoded.tokenPositionForChar[static_cast<std::size_t>(p)]);
    std::map<std::string, korvello::MLFeatureValue, std::less<>> inputs;
    inputs.emplace("input_ids", korvello::MLFeatureValue::multiArray(makeG2pwInput({1, length}, encoded.inputIds)));
    inputs.emplace("attention_mask",
                   korvello::MLFeatureValue::multiArray(makeG2pwInput({1, length}, encoded.attentionMask)));
    inputs.emplace("token_type_ids",
                   korvello::MLFeatureValue::multiArray(makeG2pwInput({1, length}, encoded.tokenTypeIds)));
    inputs.emplace("target_position", korvello::MLFeatureValue::multiArray(makeG2pwInput({1}, {position})));
    const std::unique_ptr<korvello::MLFeatureProvider> output =
        model_->prediction(korvello::MLDictionaryFeatureProvider(std::move(inputs)));
    const std::optional<korvello::MLFeatureValue> logitsValue = output->featureValue("logits");
    // A missing output ends the whole call rather than this one target, and earlier picks are lost
    // with it.
    if (!logitsValue || !logitsValue->multiArrayValue()) throw InferenceError::missingOutput("logits");
    const korvello::MLMultiArray& array = *logitsValue->multiArrayValue();
    const std::vector<float> logits = copyFirstAsFloat32(array, array.count());
    // The first candidate stands unless another one has a usable logit, so a choice exists even
    // when all labels lie beyond the logits.
    std::int64_t choice = candidates->front();
    float best = -std::numeric_limits<float>::infinity();
    for (std::int64_t candidate : *candidates) {
      if (candidate < 0 || candidate >= static_cast<std::int64_t>(logits.size())) continue;
      const float logit = logits[static_cast<std::size_t>(candidate)];
      // The strict comparison keeps the earlier candidate on a tie, and a NaN logit never wins.
      // For candidates [5, 4] with logits 1 and 5, label 5 leads first and label 4 then replaces
      // it.
      if (logit > best) {
        best = logit;
        choice = candidate;
      }
    }
    if (auto label = catalog_.bopomofo(choice)) picks.insert_or_assign(p, std::move(*label));
  }
  co_return picks;
}

}  // namespace sondrel
