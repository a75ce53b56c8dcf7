// The sentence forms take time linear in their text, however large a span
// the caller allows: twice the text takes about twice the time.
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
  double best = 1e9;
  for (int run = 0; run < 2; ++run) {
    // Processor time of this thread: a loaded machine stretches the clock, not the work.
    const auto start = korvello::testing::threadProcessorTime();
    work();
    best = std::min(best, std::chrono::duration<double>(korvello::testing::threadProcessorTime() - start).count());
  }
  return best;
}

std::string repeated(std::string_view sentence, std::size_t bytes) {
  std::string text;
  while (text.size() < bytes) text.append(sentence);
  return text;
}

TEST(SentenceBounds, TwiceTheTextTakesAboutTwiceTheTime) {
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
    const std::string once = repeated(c.sentence, 16 * 1024);
    const std::string twice = once + once;
    const double single = secondsFor([&] { c.normalize(once); });
    const double doubled = secondsFor([&] { c.normalize(twice); });
    // Linear gives 2, a span search without a cap on its spans about 4.
    EXPECT_LT(doubled / single, 3.0) << c.name << ": " << single << " s, then " << doubled << " s";
  }
}

}  // namespace
}  // namespace oskeline
