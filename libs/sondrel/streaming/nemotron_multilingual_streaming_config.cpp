/*
 * Builds the multilingual configuration from a parsed metadata object and maps a language code to
 * a prompt id. Loading is layered: derived values go in first and explicit keys then overwrite
 * them, so the order of the reads matters. The prompt lookup uses only the dictionary and default
 * that loading left behind, trying looser spellings of the code until one matches.
 */
#include "libs/sondrel/streaming/nemotron_multilingual_streaming_config.h"

#include "core/json.h"
#include "core/text/utf16_text.h"
#include "libs/sondrel/streaming/nemotron_streaming_config.h"

namespace sondrel {

NemotronMultilingualStreamingConfig NemotronMultilingualStreamingConfig::fromFile(const std::filesystem::path& url) {
  const korvello::Json object = nemotronMetadataObject(url, "Invalid multilingual metadata.json format");
  NemotronMultilingualStreamingConfig config;
  readNemotronInteger(object, "chunk_mel_frames", config.chunkMelFrames);
  // Derived before the common fields are read, so explicit "chunk_ms" and "total_mel_frames" still
  // win. A file with only chunk_mel_frames 56 gets 560 ms and 65 frames.
  config.chunkMs = config.chunkMelFrames * 10;
  config.totalMelFrames = config.chunkMelFrames + 9;
  // The vocabulary size stands in for the blank index until "blank_idx", read among the common
  // fields, replaces it.
  readNemotronInteger(object, "vocab_size", config.blankIdx);
  readNemotronCommonFields(object, config);
  readNemotronInteger(object, "num_prompts", config.numPrompts);
  readNemotronInteger(object, "default_prompt_id", config.defaultPromptId);
  if (const auto* prompts = nemotronMember(object, "prompt_dictionary"); prompts != nullptr && prompts->is_object()) {
    std::map<std::string, std::int64_t> dictionary;
    bool usable = true;
    for (const auto& [code, id] : prompts->items()) {
      const auto number = metadataInteger(id);
      // One unusable id rejects the whole dictionary and keeps the built-in "auto" entry; an empty
      // object is usable and empties it.
      if (!number) {
        usable = false;
        break;
      }
      dictionary[code] = *number;
    }
    if (usable) config.promptDictionary = std::move(dictionary);
  }
  if (const auto* tags = nemotronMember(object, "lang_tag_token_ids"); tags != nullptr && tags->is_array()) {
    std::set<std::int64_t> ids;
    bool usable = true;
    for (const auto& id : *tags) {
      const auto number = metadataInteger(id);
      if (!number) {
        usable = false;
        break;
      }
      ids.insert(*number);
    }
    if (usable) config.langTagTokenIds = std::move(ids);
  }
  return config;
}

std::int64_t NemotronMultilingualStreamingConfig::promptId(const std::optional<std::string>& language) const {
  if (!language || language->empty()) return defaultPromptId;
  const auto lookup = [this](const std::string& key) -> std::optional<std::int64_t> {
    const auto found = promptDictionary.find(key);
    if (found == promptDictionary.end()) return std::nullopt;
    return found->second;
  };
  if (const auto id = lookup(*language)) return *id;
  std::string dashed = *language;
  for (char& c : dashed) {
    if (c == '_') c = '-';
  }
  if (const auto id = lookup(dashed)) return *id;
  // At most one split, empty pieces dropped: leading dashes are skipped and
  // further dashes stay inside the second piece.
  std::vector<std::string> pieces;
  // "EN_us" arrives as "EN-us" and is tried as "en-US", then "en". A code of dashes alone yields
  // no piece and falls to the default.
  std::size_t start = dashed.find_first_not_of('-');
  if (start != std::string::npos) {
    const std::size_t dash = dashed.find('-', start);
    pieces.push_back(dashed.substr(start, dash == std::string::npos ? std::string::npos : dash - start));
    // A trailing dash, as in "en-", adds no second piece, so the pair lookup is skipped.
    if (dash != std::string::npos && dash + 1 < dashed.size()) pieces.push_back(dashed.substr(dash + 1));
  }
  if (pieces.size() == 2) {
    const std::string pair =
        korvello::text::lowercasedUtf8(pieces[0]) + "-" + korvello::text::uppercasedUtf8(pieces[1]);
    if (const auto id = lookup(pair)) return *id;
  }
  if (!pieces.empty()) {
    if (const auto id = lookup(korvello::text::lowercasedUtf8(pieces[0]))) return *id;
  }
  return defaultPromptId;
}

}  // namespace sondrel
