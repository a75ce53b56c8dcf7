/*
 * Builds a small Whisper-like tokenizer on disk and loads it back through the library's own code.
 * The byte-level fixture's two JSON files are edited in memory (merges, vocabulary, added tokens,
 * unknown token), written to a folder, then parsed again and assembled into a tokenizer, which the
 * Whisper wrapper takes together with the folder path. The suite class chains these steps inside a
 * private scratch directory that it holds as long as the tokenizer.
 */
#include "libs/lomarind/testing/whisper_tokenizer_folder.h"

#include <fstream>
#include <stdexcept>

#include <fmt/format.h>

#include "core/file_io.h"
#include "core/json.h"
#include "core/scratch_files.h"
#include "libs/brintholm_core/config.h"
#include "libs/brintholm_core/tokenizers/tokenizer.h"
#include "libs/lomarind/models/whisper_tokenizer.h"

namespace lomarind::testing {
namespace {

using korvello::Json;

Json fixture(const char* file) {
  return korvello::parseJson(korvello::readFileContents(std::string(KORVELLO_BYTE_BPE_FIXTURE) + "/" + file));
}

Json addedToken(std::int64_t id, const std::string& content, bool special) {
  return Json{{"id", id},           {"content", content}, {"single_word", false}, {"lstrip", false},
              {"rstrip", false},    {"normalized", false}, {"special", special}};
}

}  // namespace

std::filesystem::path writeWhisperTokenizerFolder(const std::filesystem::path& folder,
                                                  const WhisperTokenizerFolderOptions& options) {
  Json data = fixture("tokenizer.json");
  Json config = fixture("tokenizer_config.json");

  Json& model = data["model"];
  // New ids continue from the vocabulary's size, so the fixture's ids must run without gaps from
  // 0; with 276 entries the four merges get 276 to 279.
  std::int64_t next = static_cast<std::int64_t>(model["vocab"].size());
  // Order matters: "..." is merged from ".." and ".", so ".." has to exist first, and likewise the
  // two-character piece before the three-character one.
  for (const auto& [left, right] : {std::pair{".", "."}, std::pair{"..", "."}, std::pair{"\u00EF", "\u00BF"},
                                     std::pair{"\u00EF\u00BF", "\u00BD"}}) {
    model["merges"].push_back(std::string(left) + " " + right);
    model["vocab"][std::string(left) + right] = next++;
  }

  Json added = Json::array();
  for (const auto& token : data["added_tokens"]) {
    const std::string content = token["content"].get<std::string>();
    if (!options.noSpeechToken && content == "<|nospeech|>") continue;
    added.push_back(token);
  }
  for (const auto& [id, code] : {std::pair{50260, "zh"}, std::pair{50261, "de"}, std::pair{50262, "es"},
                                 std::pair{50266, "ja"}, std::pair{300, "fr"}}) {
    added.push_back(addedToken(id, fmt::format("<|{}|>", code), true));
  }
  // The filtered list replaces the fixture's only here, once the loop above has finished reading
  // the old one.
  data["added_tokens"] = std::move(added);

  if (!options.unknownToken) config.erase("unk_token");

  std::filesystem::create_directories(folder);
  for (const auto& [name, json] : {std::pair{"tokenizer.json", &data}, std::pair{"tokenizer_config.json", &config}}) {
    std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
    out << json->dump(1);
    // Flushing first brings buffered write errors to light; a file that failed to open is caught
    // here too.
    if (!out.flush()) throw std::runtime_error(fmt::format("Cannot write {}", (folder / name).string()));
  }
  return folder;
}

std::shared_ptr<const brintholm::Tokenizer> loadTokenizerFolder(const std::filesystem::path& folder) {
  auto read = [&](const char* file) {
    return brintholm::Config::fromJsonObject(korvello::parseJson(korvello::readFileContents((folder / file).string())));
  };
  return brintholm::makeTokenizer(read("tokenizer_config.json"), read("tokenizer.json"), /*strict=*/true);
}

std::shared_ptr<const WhisperTokenizer> loadWhisperTokenizer(const std::filesystem::path& folder) {
  return std::make_shared<WhisperTokenizerWrapper>(loadTokenizerFolder(folder), folder);
}

// The member order in the class matters: scratch_ is built first because the tokenizer's folder
// lies inside it, and it is destroyed last.
SuiteWhisperTokenizer::SuiteWhisperTokenizer(const std::string& prefix)
    : scratch_(
          std::make_unique<korvello::PrivateScratchDirectory>(korvello::PrivateScratchDirectory::create(prefix))),
      tokenizer_(
          loadWhisperTokenizer(writeWhisperTokenizerFolder(std::filesystem::path(scratch_->path()) / "tokenizer"))) {}

// Defined here because the header only forward-declares PrivateScratchDirectory, and unique_ptr
// needs the complete type to delete it.
SuiteWhisperTokenizer::~SuiteWhisperTokenizer() = default;

}  // namespace lomarind::testing
