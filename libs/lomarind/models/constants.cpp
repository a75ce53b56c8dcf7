/*
 * Holds the fixed lookup data for Whisper languages and for which models each Apple device can
 * run. Two tables are written out by hand, and two more collections are derived from them: the set
 * of language codes and the list of known model names. Each is a function-local static, built on
 * the first call and then shared by reference for the rest of the program. The derived ones reach
 * their source through its accessor, so the source is complete before it is read, whichever
 * function is called first. To add a language or a model, edit the written tables only.
 */
#include "libs/lomarind/models/constants.h"

#include "libs/lomarind/models/model_support.h"

namespace lomarind {

// Maps a lowercase English language name to its Whisper code. Lookups are exact, so "English"
// finds nothing and callers have to lowercase first. The map is const, so use find or at;
// operator[] does not compile on it.
const std::unordered_map<std::string, std::string>& Constants::languages() {
  // The first 100 entries have distinct codes. The 12 from "burmese" on are other names for codes
  // already listed, such as "mandarin" beside "chinese" for zh, so going from a code back to a
  // name is ambiguous. Codes follow Whisper's own language tokens: Javanese is jw, not the ISO
  // code jv, and haw and yue have three letters. Keep names unique, as a repeated key is silently
  // dropped.
  static const std::unordered_map<std::string, std::string> table = {
      {"english", "en"}, {"chinese", "zh"}, {"german", "de"}, {"spanish", "es"}, {"russian", "ru"},
      {"korean", "ko"}, {"french", "fr"}, {"japanese", "ja"}, {"portuguese", "pt"}, {"turkish", "tr"},
      {"polish", "pl"}, {"catalan", "ca"}, {"dutch", "nl"}, {"arabic", "ar"}, {"swedish", "sv"},
      {"italian", "it"}, {"indonesian", "id"}, {"hindi", "hi"}, {"finnish", "fi"}, {"vietnamese", "vi"},
      {"hebrew", "he"}, {"ukrainian", "uk"}, {"greek", "el"}, {"malay", "ms"}, {"czech", "cs"},
      {"romanian", "ro"}, {"danish", "da"}, {"hungarian", "hu"}, {"tamil", "ta"}, {"norwegian", "no"},
      {"thai", "th"}, {"urdu", "ur"}, {"croatian", "hr"}, {"bulgarian", "bg"}, {"lithuanian", "lt"},
      {"latin", "la"}, {"maori", "mi"}, {"malayalam", "ml"}, {"welsh", "cy"}, {"slovak", "sk"},
      {"telugu", "te"}, {"persian", "fa"}, {"latvian", "lv"}, {"bengali", "bn"}, {"serbian", "sr"},
      {"azerbaijani", "az"}, {"slovenian", "sl"}, {"kannada", "kn"}, {"estonian", "et"}, {"macedonian", "mk"},
      {"breton", "br"}, {"basque", "eu"}, {"icelandic", "is"}, {"armenian", "hy"}, {"nepali", "ne"},
      {"mongolian", "mn"}, {"bosnian", "bs"}, {"kazakh", "kk"}, {"albanian", "sq"}, {"swahili", "sw"},
      {"galician", "gl"}, {"marathi", "mr"}, {"punjabi", "pa"}, {"sinhala", "si"}, {"khmer", "km"},
      {"shona", "sn"}, {"yoruba", "yo"}, {"somali", "so"}, {"afrikaans", "af"}, {"occitan", "oc"},
      {"georgian", "ka"}, {"belarusian", "be"}, {"tajik", "tg"}, {"sindhi", "sd"}, {"gujarati", "gu"},
      {"amharic", "am"}, {"yiddish", "yi"}, {"lao", "lo"}, {"uzbek", "uz"}, {"faroese", "fo"},
      {"haitian creole", "ht"}, {"pashto", "ps"}, {"turkmen", "tk"}, {"nynorsk", "nn"}, {"maltese", "mt"},
      {"sanskrit", "sa"}, {"luxembourgish", "lb"}, {"myanmar", "my"}, {"tibetan", "bo"}, {"tagalog", "tl"},
      {"malagasy", "mg"}, {"assamese", "as"}, {"tatar", "tt"}, {"hawaiian", "haw"}, {"lingala", "ln"},
      {"hausa", "ha"}, {"bashkir", "ba"}, {"javanese", "jw"}, {"sundanese", "su"}, {"cantonese", "yue"},
      {"burmese", "my"}, {"valencian", "ca"}, {"flemish", "nl"}, {"haitian", "ht"}, {"letzeburgesch", "lb"},
      {"pushto", "ps"}, {"panjabi", "pa"}, {"moldavian", "ro"}, {"moldovan", "ro"}, {"sinhalese", "si"},
      {"castilian", "es"}, {"mandarin", "zh"},
  };
  // The reference stays valid until static destruction at exit, so callers may keep it without
  // copying the table.
  return table;
}

// The distinct codes from languages(), for checking whether a code is known. The 112 names
// collapse to 100 codes.
const std::set<std::string>& Constants::languageCodes() {
  // The lambda runs once, during the thread-safe initialization of the static, which lets the
  // finished set be const.
  static const std::set<std::string> codes = [] {
    std::set<std::string> result;
    // The map's iteration order is unspecified, but the set sorts the codes and absorbs repeats:
    // "moldavian" and "moldovan" add nothing once ro is in.
    for (const auto& [name, code] : languages()) result.insert(code);
    return result;
  }();
  return codes;
}

// The built-in model-support configuration. The hardware identifiers are the
// repositories' own data (the "config.json" files this table stands in for)
// and keep their exact spelling.
const ModelSupportConfig& Constants::fallbackModelSupportConfig() {
  // Each entry joins a chip label, device identifiers and a model set. In every entry the model
  // named on its own also stands in the list after it; keep that so when editing. Some identifiers
  // are whole families ("Mac14"), others exact devices, because a family can span chips: iPad13 is
  // split between A14 and M1. Texts overlap too, as "iPad13,1" (A14) also begins "iPad13,16" (M1),
  // and "iPad16" (M2, M3, M4) begins "iPad16,1" (A16). Check how identifiers are matched before
  // shortening or reordering them.
  static const ModelSupportConfig config("lomarind-coreml-fallback", "0.4",
                                         {
      DeviceSupport{"A12, A13, S9, S10",
                    {"iPhone11", "iPhone12", "iPad12,1", "iPad12,2", "Watch7", "Watch8"},
                    ModelSupport{"openai_whisper-tiny",
                                 {"openai_whisper-base", "openai_whisper-base.en", "openai_whisper-tiny",
                                  "openai_whisper-tiny.en"},
                                 {}}},
      DeviceSupport{"A16, A17 Pro, A18",
                    {"iPhone15", "iPhone16", "iPhone17", "iPad15,7", "iPad15,8", "iPad16,1", "iPad16,2"},
                    ModelSupport{"openai_whisper-base",
                                 {"openai_whisper-tiny", "openai_whisper-tiny.en", "openai_whisper-base",
                                  "openai_whisper-base.en", "openai_whisper-small", "openai_whisper-small.en",
                                  "openai_whisper-large-v2_949MB", "openai_whisper-large-v2_turbo_955MB",
                                  "openai_whisper-large-v3_947MB", "openai_whisper-large-v3_turbo_954MB",
                                  "distil-whisper_distil-large-v3_594MB",
                                  "distil-whisper_distil-large-v3_turbo_600MB",
                                  "openai_whisper-large-v3-v20240930_626MB",
                                  "openai_whisper-large-v3-v20240930_turbo_632MB"},
                                 {}}},
      DeviceSupport{"M1",
                    {"MacBookPro17,1", "MacBookPro18,1", "MacBookPro18,2", "MacBookPro18,3", "MacBookPro18,4", "MacBookAir10,1",
"Macmini9,1", "iMac21,1", "iMac21,2", "Mac13", "iPad13,4", "iPad13,5", "iPad13,6", "iPad13,7", "iPad13,8",
"iPad13,9", "iPad13,10", "iPad13,11", "iPad13,16", "iPad13,17"},
                    ModelSupport{"openai_whisper-large-v3-v20240930_626MB",
                                 {"openai_whisper-tiny", "openai_whisper-tiny.en", "openai_whisper-base",
                                  "openai_whisper-base.en", "openai_whisper-small", "openai_whisper-small.en",
                                  "openai_whisper-large-v2", "openai_whisper-large-v2_949MB",
                                  "openai_whisper-large-v3", "openai_whisper-large-v3_947MB",
                                  "distil-whisper_distil-large-v3", "distil-whisper_distil-large-v3_594MB",
                                  "openai_whisper-large-v3-v20240930_626MB"},
                                 {}}},
      DeviceSupport{"M2, M3, M4",
                    {"Mac14", "Mac15", "Mac16", "iPad14,3", "iPad14,4", "iPad14,5", "iPad14,6", "iPad14,8", "iPad14,9", "iPad14,10",
"iPad14,11", "iPad15", "iPad16"},
                    ModelSupport{"openai_whisper-large-v3-v20240930",
                                 {"openai_whisper-tiny", "openai_whisper-tiny.en", "openai_whisper-base",
                                  "openai_whisper-base.en", "openai_whisper-small", "openai_whisper-small.en",
                                  "openai_whisper-large-v2", "openai_whisper-large-v2_949MB",
                                  "openai_whisper-large-v2_turbo", "openai_whisper-large-v2_turbo_955MB",
                                  "openai_whisper-large-v3", "openai_whisper-large-v3_947MB",
                                  "openai_whisper-large-v3_turbo", "openai_whisper-large-v3_turbo_954MB",
                                  "distil-whisper_distil-large-v3", "distil-whisper_distil-large-v3_594MB",
                                  "distil-whisper_distil-large-v3_turbo",
                                  "distil-whisper_distil-large-v3_turbo_600MB",
                                  "openai_whisper-large-v3-v20240930",
                                  "openai_whisper-large-v3-v20240930_turbo",
                                  "openai_whisper-large-v3-v20240930_626MB",
                                  "openai_whisper-large-v3-v20240930_turbo_632MB"},
                                 {}}},
      DeviceSupport{"A14",
                    {"iPhone13", "iPad13,1", "iPad13,2", "iPad13,18", "iPad13,19"},
                    ModelSupport{"openai_whisper-base",
                                 {"openai_whisper-tiny", "openai_whisper-tiny.en", "openai_whisper-base",
                                  "openai_whisper-base.en", "openai_whisper-small", "openai_whisper-small.en"},
                                 {}}},
      DeviceSupport{"A15",
                    {"iPhone14", "iPad14,1", "iPad14,2"},
                    ModelSupport{"openai_whisper-base",
                                 {"openai_whisper-tiny", "openai_whisper-tiny.en", "openai_whisper-base",
                                  "openai_whisper-base.en", "openai_whisper-small", "openai_whisper-small.en",
                                  "openai_whisper-large-v2_949MB", "openai_whisper-large-v2_turbo_955MB",
                                  "openai_whisper-large-v3_947MB", "openai_whisper-large-v3_turbo_954MB",
                                  "distil-whisper_distil-large-v3_594MB",
                                  "distil-whisper_distil-large-v3_turbo_600MB",
                                  "openai_whisper-large-v3-v20240930_626MB",
                                  "openai_whisper-large-v3-v20240930_turbo_632MB"},
                                 {}}},
                                         },
                                         /*includeFallback=*/false);
  // Nothing that the constructor runs may call this function, since re-entering the initialization
  // of a static is undefined behaviour. The reference returned is to the one shared object.
  return config;
}

// Every model name found in the fallback configuration. The first call also builds that
// configuration if nothing has asked for it yet.
const std::vector<std::string>& Constants::knownModels() {
  // The supported lists concatenated in entry order without repeats: exactly
  // what the configuration derived.
  static const std::vector<std::string> names = fallbackModelSupportConfig().knownModels();
  // By the rule above, the first entry gives base, base.en, tiny and tiny.en; the second repeats
  // those four and adds small onwards. The result is 22 names, the same set as the M2, M3, M4
  // entry, which contains all the others. Moving entries or the names inside them therefore
  // changes this order, even when the set stays the same.
  return names;
}

}  // namespace lomarind
