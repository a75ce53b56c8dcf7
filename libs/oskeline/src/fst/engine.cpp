#include "libs/oskeline/src/fst/engine.h"

#include "core/text/text.h"
#include "libs/oskeline/facility/composition.h"

#include <algorithm>
#include <limits>
#include <span>
#include <utility>
#include <vector>

namespace oskeline::fst::engine {

namespace {

constexpr float kInfinity = std::numeric_limits<float>::infinity();

struct BackPointer {
  std::int32_t previous = -1;
  std::int32_t olabel = 0;
};

std::span<const ComposedArc> arcsOf(const ComposedMachine& machine, std::int32_t state) {
  const ComposedState& s = machine.states[static_cast<std::size_t>(state)];
  return {machine.arcs.data() + s.firstArc, s.arcCount};
}

// The search's buffers, kept by each thread from one text to the next.
struct Scratch {
  std::vector<std::uint8_t> visited;
  std::vector<std::int32_t> order;
  std::vector<std::pair<std::int32_t, bool>> stack;
  std::vector<float> distance;
  std::vector<BackPointer> back;

  // A text near the limit leaves buffers of a few megabytes; they go.
  void trim() {
    if (visited.capacity() > (std::size_t{1} << 16) || stack.capacity() > (std::size_t{1} << 18)) *this = Scratch();
  }
};

Scratch& scratch() {
  thread_local Scratch kept;
  return kept;
}

// Reverse post-order of the states reachable from the start, by an explicit
// stack so that long texts cannot exhaust the call stack.
const std::vector<std::int32_t>& processingOrder(const ComposedMachine& machine, Scratch& scratch) {
  std::vector<std::uint8_t>& visited = scratch.visited;
  visited.assign(machine.states.size(), 0);
  std::vector<std::int32_t>& order = scratch.order;
  order.clear();
  std::vector<std::pair<std::int32_t, bool>>& stack = scratch.stack;
  stack.assign(1, {machine.start, false});
  while (!stack.empty()) {
    const auto [state, finished] = stack.back();
    stack.pop_back();
    if (finished) {
      order.push_back(state);
      continue;
    }
    if (visited[static_cast<std::size_t>(state)]) continue;
    visited[static_cast<std::size_t>(state)] = 1;
    stack.emplace_back(state, true);
    for (const ComposedArc& arc : arcsOf(machine, state)) {
      if (!visited[static_cast<std::size_t>(arc.next)]) stack.emplace_back(arc.next, false);
    }
  }
  std::reverse(order.begin(), order.end());
  return order;
}

}  // namespace

std::optional<std::string> apply_grammar(const Grammar& grammar, std::string_view text, Trace* trace) {
  if (text.size() > kMaxTextBytes) return std::nullopt;
  const std::optional<ComposedMachine> composed = composeWithText(grammar, text);
  if (!composed || composed->states.empty()) return std::nullopt;
  const ComposedMachine& machine = *composed;
  const std::size_t count = machine.states.size();

  Scratch& buffers = scratch();
  struct Trimmed {
    Scratch& buffers;
    ~Trimmed() { buffers.trim(); }
  } trimmed{buffers};
  std::vector<float>& distance = buffers.distance;
  distance.assign(count, kInfinity);
  std::vector<BackPointer>& back = buffers.back;
  back.assign(count, BackPointer{});
  distance[static_cast<std::size_t>(machine.start)] = 0.0f;
  // One relaxation pass in processing order: no second pass, so a back
  // edge lowers a distance without propagating it further.
  for (const std::int32_t state : processingOrder(machine, buffers)) {
    const float here = distance[static_cast<std::size_t>(state)];
    if (here == kInfinity) continue;
    for (const ComposedArc& arc : arcsOf(machine, state)) {
      const float candidate = here + arc.weight;
      auto& there = distance[static_cast<std::size_t>(arc.next)];
      if (candidate < there) {
        there = candidate;
        back[static_cast<std::size_t>(arc.next)] = {state, arc.olabel};
      }
    }
  }

  std::int32_t best = -1;
  float bestTotal = kInfinity;
  for (std::size_t s = 0; s < count; ++s) {
    if (!machine.states[s].final) continue;
    const float total = distance[s] + *machine.states[s].final;
    if (total < bestTotal) {
      bestTotal = total;
      best = static_cast<std::int32_t>(s);
    }
  }
  if (best < 0) return std::nullopt;
  if (trace) trace->finalState = best;

  // A pointer loop needs a negative cycle; the walk stops after as many
  // steps as there are states and gives no result then.
  std::string bytes;
  std::int32_t state = best;
  std::size_t steps = 0;
  while (back[static_cast<std::size_t>(state)].previous >= 0) {
    if (++steps > count) return std::nullopt;
    const auto& pointer = back[static_cast<std::size_t>(state)];
    if (pointer.olabel != 0) bytes.push_back(static_cast<char>(pointer.olabel & 0xFF));
    state = pointer.previous;
  }
  std::reverse(bytes.begin(), bytes.end());
  std::string decoded = korvello::text::replacingInvalidUtf8(bytes);
  if (decoded.empty()) return std::nullopt;
  return decoded;
}

}  // namespace oskeline::fst::engine
