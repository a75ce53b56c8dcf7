/*
 * Maps written abbreviations and signs to their spoken Japanese forms. The builder is handed to
 * `Lazy`, which holds the table behind `WHITELIST`. Spellings with and without a full stop, or
 * with full-width and ASCII brackets, are separate keys, so a new variant needs its own entry.
 */
#include "libs/oskeline/src/tn/ja/whitelist.h"

namespace oskeline::tn::ja::whitelist {

namespace {

TextTable buildJapaneseWrittenWhitelist(const void*) {
  return makeTextTable({
    {"Dr.", "dokutaa"}, {"Dr", "dokutaa"}, {"Mr.", "misutaa"}, {"Mr", "misutaa"}, {"Mrs.", "misizu"},
    {"Mrs", "misizu"}, {"Ms.", "mizu"}, {"Ms", "mizu"}, {"Prof.", "kyouju"}, {"St.", "seinto"},
    {"Jr.", "junia"}, {"Sr.", "shinia"}, {"etc.", "nado"}, {"vs.", "tai"}, {"vs", "tai"}, {"No.", "bangou"},
    {"Inc.", "kabushiki gaisha"}, {"\uFF08\u682A\uFF09", "kabushiki gaisha"}, {"(\u682A)", "kabushiki gaisha"}, {"\u3231", "kabushiki gaisha"},
    {"\uFF08\u6709\uFF09", "yuugen gaisha"}, {"Ltd.", "yuugen gaisha"}, {"Co.", "gaisha"},
    {"\u00D7", "kakeru"},
  });
}

}  // namespace

const Lazy<TextTable> WHITELIST(buildJapaneseWrittenWhitelist);

}  // namespace oskeline::tn::ja::whitelist
