/*
 * Maps a base folder and a language to the cache folders, and decides which files belong to a
 * pack, both before and after a download. The skip rule looks only at a path's text, while the
 * completeness check reads the disk. Both take the same set of required names, so what is fetched
 * and what is later expected stay in step.
 */
#include "libs/sondrel/tts/pocket/pocket_tts_resource_layout.h"

#include <algorithm>
#include <system_error>

#include "libs/sondrel/hub/model_hub.h"
#include "libs/sondrel/hub/model_names.h"

namespace sondrel {

namespace {

// A missing or unreadable folder sets `error` and ends the walk with false instead of throwing.
bool pocketFolderHoldsPartial(const std::filesystem::path& folder) {
  std::error_code error;
  for (std::filesystem::recursive_directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    if (it->path().filename().string().ends_with(".partial")) return true;
  }
  return false;
}

}  // namespace

std::filesystem::path pocketTtsRepositoryFolder(const std::filesystem::path& base) {
  return base / PocketTtsConstants::defaultModelsSubdirectory / "pocket-tts";
}

std::filesystem::path pocketTtsLanguageFolder(const std::filesystem::path& base, PocketTtsLanguage language) {
  return pocketTtsRepositoryFolder(base) / repoSubdirectory(language);
}

bool pocketTtsShouldSkipRemoteFile(std::string_view path, const std::set<std::string>& requiredModels) {
  std::vector<std::string_view> components;
  for (std::size_t start = 0; start <= path.size();) {
    // Clamping npos to the size ends the loop after the last component; empty components, as in
    // "a//b", are dropped.
    const std::size_t slash = std::min(path.find('/', start), path.size());
    if (slash > start) components.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  const std::string_view last = components.empty() ? std::string_view() : components.back();
  if (last == ".DS_Store" || last == "verify.wav") return true;
  if (last.ends_with(".mlpackage")) return true;
  if (path.find(".mlpackage/") != std::string_view::npos) return true;
  // Only the outermost bundle in the path decides.
  const auto bundle = std::ranges::find_if(components, [](std::string_view c) { return c.ends_with(".mlmodelc"); });
  if (bundle != components.end() && !requiredModels.contains(std::string(*bundle))) return true;
  // Whole components are compared, so "constants_bin" is kept.
  return std::ranges::find(components, std::string_view("constants")) != components.end();
}

std::vector<std::string> pocketTtsPackIncompleteNames(const std::filesystem::path& languageFolder,
                                                      const std::set<std::string>& requiredModels) {
  std::vector<std::string> names = ModelHub::missingOrIncompleteFiles(languageFolder, requiredModels);
  const std::string constantsName(ModelNames::PocketTTS::constantsBinDir);
  // Skipped when the folder is already reported, which avoids a duplicate name.
  if (requiredModels.contains(constantsName) && std::ranges::find(names, constantsName) == names.end()) {
    const std::filesystem::path constants = languageFolder / constantsName;
    const bool lacksFile = std::ranges::any_of(std::vector<std::string>{"bos_emb.bin", "text_embed_table.bin", "tokenizer.model"},
                                               [&](const std::string& file) { return !std::filesystem::exists(constants / file); });
    if (lacksFile || pocketFolderHoldsPartial(constants)) {
      names.push_back(constantsName);
      // The name was appended at the end, so sorting puts the list back in order.
      std::ranges::sort(names);
    }
  }
  return names;
}

}  // namespace sondrel
