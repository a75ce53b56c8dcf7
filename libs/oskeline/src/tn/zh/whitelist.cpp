/*
 * Holds the table that turns written abbreviations and the multiplication sign into transliterated
 * Chinese words, built through Lazy from the function below.
 */
#include "libs/oskeline/src/tn/zh/whitelist.h"

namespace oskeline::tn::zh::whitelist {

namespace {

// Keys match byte for byte, so a form with its full stop and one without need an entry each: "Dr"
// has one, "Prof" has none.
TextTable buildChineseWrittenWhitelist(const void*) {
  return makeTextTable({
    {"Dr.", "boshi"}, {"Dr", "boshi"}, {"Mr.", "xiansheng"}, {"Mr", "xiansheng"}, {"Mrs.", "taitai"},
    {"Mrs", "taitai"}, {"Ms.", "nvshi"}, {"Ms", "nvshi"}, {"Prof.", "jiaoshou"}, {"St.", "sheng"},
    {"Jr.", "xiao"}, {"Sr.", "lao"}, {"etc.", "deng deng"}, {"vs.", "dui"}, {"vs", "dui"}, {"No.", "hao"},
    {"Inc.", "gongsi"}, {"Ltd.", "youxian gongsi"}, {"Co.", "gongsi"},
    {"\u00D7", "cheng"},
  });
}

}  // namespace

const Lazy<TextTable> WHITELIST(buildChineseWrittenWhitelist);

}  // namespace oskeline::tn::zh::whitelist
