/*
 * Writes the kanji numbers of ordinals as digits in two passes: jaCounterPass looks back from 番目,
 * then process() looks forward from 第 in the result of that pass. The second pass decodes the text
 * anew, because digits put in by the first have moved the character positions. Both hand their
 * runs to appendJaOrdinalRun, which falls back to the spoken form.
 */
#include "libs/oskeline/src/itn/ja/ordinal.h"

#include "libs/oskeline/src/itn/ja/cardinal.h"

namespace oskeline::itn::ja::ordinal {

namespace {

void appendJaOrdinalRun(const ideographic::DecodedText& d, std::size_t from, std::size_t to, std::string& out) {
  const auto value = cardinal::kanji_to_number(d.span(from, to));
  if (value) {
    out += std::to_string(*value);
  } else {
    out += d.slice(from, to);
  }
}

std::string jaCounterPass(std::string_view text) {
  constexpr std::u32string_view kCounter = U"番目";
  const ideographic::DecodedText d = ideographic::decode(text);
  std::string out;
  std::size_t rest = 0;
  while (true) {
    const std::size_t at = d.find(kCounter, rest);
    if (at == d.size()) break;
    const std::size_t runStart = d.run_back(at, rest, cardinal::is_kanji_numeral);
    out += d.slice(rest, runStart);
    if (runStart < at) appendJaOrdinalRun(d, runStart, at, out);
    out += d.slice(at, at + kCounter.size());
    rest = at + kCounter.size();
  }
  out += d.slice(rest, d.size());
  return out;
}

}  // namespace

std::string process(std::string_view text) {
  const std::string counted = jaCounterPass(text);
  const ideographic::DecodedText d = ideographic::decode(counted);
  std::string out;
  std::size_t rest = 0;
  while (true) {
    const std::size_t at = d.find(U"第", rest);
    if (at == d.size()) break;
    out += d.slice(rest, at + 1);
    const std::size_t runEnd = d.run_forward(at + 1, cardinal::is_kanji_numeral);
    if (runEnd > at + 1) appendJaOrdinalRun(d, at + 1, runEnd, out);
    // The scan goes on behind the run even when it did not read; with no run, this is the
    // character after 第.
    rest = runEnd;
  }
  out += d.slice(rest, d.size());
  return out;
}

}  // namespace oskeline::itn::ja::ordinal
