// The sentence forms take time linear in their text, however large a span
// the caller allows: four times the text takes about four times the time.
#include "libs/oskeline/src/normalize.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>

#include "core/testing/thread_processor_time.h"

namespace oskeline {
namespace {

double secondsFor(const std::function<void()>& work) {
  // Processor time of this thread: a loaded machine stretches the clock, not the work.
  const auto start = korvello::testing::threadProcessorTime();
  work();
  return std::chrono::duration<double>(korvello::testing::threadProcessorTime() - start).count();
}

std::string repeated(std::string_view sentence, std::size_t bytes) {
  std::string text;
  while (text.size() < bytes) text.append(sentence);
  return text;
}

TEST(SentenceBounds, FourTimesTheTextTakesAboutFourTimesTheTime) {
  struct Case {
    const char* name;
    std::string_view sentence;
    std::function<std::string(const std::string&)> normalize;
  };
  constexpr std::size_t kUnbounded = std::size_t{1} << 40;
  NormalizeOptions wide;
  wide.max_span = kUnbounded;
  const Case cases[] = {
      {"en written", "I have 23 dogs and paid $1.50 at 10:15 pm on May 5, 2024. ",
       [](const std::string& t) { return tn_normalize_sentence_with_max_span_lang(t, "en", kUnbounded); }},
      {"de written", "Wir treffen uns am 3. Mai um 14:30 Uhr und es kostet 12,50 \u20AC. ",
       [](const std::string& t) { return tn_normalize_sentence_with_max_span_lang(t, "de", kUnbounded); }},
      {"zh written", "\u6211\u4EEC\u57282024\u5E748\u670815\u65E5\u9700\u898112\u4E2A\u4EBA\u3002",
       [](const std::string& t) { return tn_normalize_sentence_with_max_span_lang(t, "zh", kUnbounded); }},
      {"en spoken", "twenty one people came at nine thirty and paid five dollars ",
       [&wide](const std::string& t) { return normalize_sentence_with_options(t, wide); }},
  };
  for (const Case& c : cases) {
    const std::string once = repeated(c.sentence, 8 * 1024);
    const std::string four = once + once + once + once;
    // Runs of both sizes alternate and the best of each counts, so a burst of
    // load on a shared machine (caches, clock) falls on both or neither.
    double single = 1e9, quadrupled = 1e9;
    for (int run = 0; run < 3; ++run) {
      single = std::min(single, secondsFor([&] { c.normalize(once); }));
      quadrupled = std::min(quadrupled, secondsFor([&] { c.normalize(four); }));
    }
    // Linear gives 4, a span search whose spans grow with the text 16 or more.
    EXPECT_LT(quadrupled / single, 8.0) << c.name << ": " << single << " s, then " << quadrupled << " s";
  }
}

}  // namespace
}  // namespace oskeline
