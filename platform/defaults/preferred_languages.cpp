/*
 * Builds an ordered list of language tags from locale variables. One variable decides the locale;
 * the LANGUAGE entries go in ahead of it, and each candidate passes through `tagOf` and then
 * `appendUnique`.
 */
#include "platform/defaults/preferred_languages.h"

#include <algorithm>
#include <string_view>

namespace korvello {
namespace {

// "ru_RU.UTF-8@euro" -> "ru-RU", "sr_RS@latin" -> "sr-Latn-RS"; nothing for
// the C locale.
std::string tagOf(std::string_view entry) {
  // With neither mark present this is npos, and substr then takes the whole entry.
  std::size_t end = entry.find_first_of(".@");
  std::string tag(entry.substr(0, end));
  if (tag == "C" || tag == "POSIX") return {};
  std::replace(tag.begin(), tag.end(), '_', '-');
  std::size_t at = entry.find('@');
  if (at != std::string_view::npos && entry.substr(at + 1) == "latin" && !tag.empty()) {
    std::size_t dash = tag.find('-');
    // The script goes before the region: "sr-RS" becomes "sr-Latn-RS", and plain "sr" becomes
    // "sr-Latn".
    tag.insert(dash == std::string::npos ? tag.size() : dash, "-Latn");
  }
  return tag;
}

// An empty tag is how `tagOf` says that an entry is to be skipped.
void appendUnique(std::vector<std::string>& tags, std::string tag) {
  if (tag.empty() || std::find(tags.begin(), tags.end(), tag) != tags.end()) return;
  tags.push_back(std::move(tag));
}

}  // namespace

std::vector<std::string> preferredLanguagesFromEnvironment(
    const std::function<const char*(const char*)>& getEnvironment) {
  std::vector<std::string> tags;
  std::string locale;
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = getEnvironment(name);
    // A variable set to an empty text counts as unset, so the next one is tried.
    if (value != nullptr && value[0] != '\0') {
      locale = value;
      break;
    }
  }
  // GNU gettext ignores LANGUAGE when the locale is "C".
  if (!locale.empty() && !tagOf(locale).empty()) {
    if (const char* language = getEnvironment("LANGUAGE"); language != nullptr) {
      std::string_view list(language);
      while (!list.empty()) {
        std::size_t colon = list.find(':');
        appendUnique(tags, tagOf(list.substr(0, colon)));
        if (colon == std::string_view::npos) break;
        list.remove_prefix(colon + 1);
      }
    }
  }
  appendUnique(tags, tagOf(locale));
  return tags;
}

}  // namespace korvello
