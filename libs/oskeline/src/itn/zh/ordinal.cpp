/*
 * Writes the number behind each 第 through `format_zh_ordinal`, keeping 第 itself and any run that
 * can't be read.
 */
#include "libs/oskeline/src/itn/zh/ordinal.h"

#include "libs/oskeline/src/itn/zh/cardinal.h"

namespace oskeline::itn::zh::ordinal {

std::string process(std::string_view text) {
  const ideographic::DecodedText d = ideographic::decode(text);
  std::string out;
  std::size_t rest = 0;
  while (true) {
    const std::size_t at = d.find(U"第", rest);
    if (at == d.size()) break;
    out += d.slice(rest, at + 1);
    const std::size_t runEnd = d.run_forward(at + 1, cardinal::is_chinese_numeral);
    if (runEnd > at + 1) {
      const auto written = cardinal::format_zh_ordinal(d.slice(at + 1, runEnd));
      out += written ? std::string_view(*written) : d.slice(at + 1, runEnd);
    }
    // With no numerals behind 第, `runEnd` is just past it, so the search still advances and 第第三 is
    // handled at the second 第.
    rest = runEnd;
  }
  out += d.slice(rest, d.size());
  return out;
}

}  // namespace oskeline::itn::zh::ordinal
