// Rows answered by threads that a latch releases together, for the tests
// where the first uses of the rules' tables meet.
//
//   auto answers = answersOfThreadsMeeting(rows.size(), 17, [&](std::size_t row) { return normalize(rows[row]); });
//   // answers[t][i] is the answer to row (i + t * 17) % rows.size()
//
// `answer` is called from every thread at once.
#pragma once

#include <cstddef>
#include <latch>
#include <string_view>
#include <thread>
#include <type_traits>
#include <vector>

namespace oskeline::testing {

inline constexpr int kMeetingThreads = 8;

// A spoken span of a language and what the language's chain writes for it.
struct LanguageChainRow {
  std::string_view lang;
  std::string_view spoken;
  std::string_view written;
};

// Each of `threads` threads answers every one of `count` rows, thread t
// starting at row t * stride (mod count) so that first uses differ (stride 0:
// all in row order). Answers are kept in each thread's own order.
template <class Answer>
std::vector<std::vector<std::invoke_result_t<Answer&, std::size_t>>> answersOfThreadsMeeting(
    std::size_t count, std::size_t stride, Answer answer, int threads = kMeetingThreads) {
  std::vector<std::vector<std::invoke_result_t<Answer&, std::size_t>>> answers(static_cast<std::size_t>(threads));
  std::latch start(threads);
  {
    std::vector<std::jthread> running;
    for (int t = 0; t < threads; ++t) {
      running.emplace_back([&, t] {
        start.arrive_and_wait();
        for (std::size_t i = 0; i < count; ++i) {
          answers[static_cast<std::size_t>(t)].push_back(answer((i + static_cast<std::size_t>(t) * stride) % count));
        }
      });
    }
  }
  return answers;
}

}  // namespace oskeline::testing
