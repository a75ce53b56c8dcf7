// Where the Pocket files live and which of them a pack download fetches:
// the cache layout under a base folder, the skip rule handed to the hub's
// sub-folder download, and the test of whether a cached pack is complete.
//
//   std::filesystem::path language = pocketTtsLanguageFolder(base, PocketTtsLanguage::english);
//   if (!pocketTtsPackIncompleteNames(language, required).empty()) { /* download again */ }
//
// Thread rule: pure functions and file-system reads; any thread.
#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "libs/sondrel/tts/pocket/pocket_tts_constants.h"

namespace sondrel {

// <base>/Models/pocket-tts: the repository name without "-coreml".
std::filesystem::path pocketTtsRepositoryFolder(const std::filesystem::path& base);
// <repository folder>/v2.1/<language>.
std::filesystem::path pocketTtsLanguageFolder(const std::filesystem::path& base, PocketTtsLanguage language);

// True for a repository path the pack download must not fetch: ".DS_Store"
// and "verify.wav", source packages, model bundles outside `requiredModels`
// and anything under a "constants" folder.
bool pocketTtsShouldSkipRemoteFile(std::string_view path, const std::set<std::string>& requiredModels);

// The required names of a language folder that are missing or incomplete:
// a model bundle that fails validation or holds a ".partial" file, and a
// "constants_bin" that holds a ".partial" file or lacks one of the files
// the constants loader needs. An interrupted download is thereby completed
// by the next call instead of being returned as cached.
std::vector<std::string> pocketTtsPackIncompleteNames(const std::filesystem::path& languageFolder,
                                                      const std::set<std::string>& requiredModels);

}  // namespace sondrel
