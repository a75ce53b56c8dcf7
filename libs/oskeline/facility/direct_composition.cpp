#include "libs/oskeline/facility/direct_composition.h"

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <limits>
#include <numeric>
#include <vector>

namespace oskeline::fst {

namespace {

constexpr float kInfinity = std::numeric_limits<float>::infinity();

// A composed state before trimming: a position in the text and a grammar
// state (the sequence filter's state stays 0 over an acceptor without
// empty labels, so it is left out).
struct Pair {
  std::int32_t position = 0;
  std::int32_t grammarState = 0;
  // Set when the pair is expanded: its first transition, its final weight.
  std::uint32_t firstArc = 0;
  float final = 0;
};

// Numbers pairs in the order they are first met, as the library's state
// table does; open addressing over a power-of-two table.
class PairNumbers {
public:
  explicit PairNumbers(std::size_t expected) {
    std::size_t capacity = 16;
    while (capacity < expected * 2) capacity *= 2;
    resize(capacity);
  }

  std::int32_t find(std::int32_t position, std::int32_t grammarState, std::vector<Pair>& pairs) {
    if ((pairs.size() + 1) * 2 > slots_.size()) grow(pairs);
    const std::uint64_t key = keyOf(position, grammarState);
    for (std::size_t i = slotOf(key);; i = (i + 1) & mask_) {
      Slot& slot = slots_[i];
      if (slot.number < 0) {
        slot = {key, static_cast<std::int32_t>(pairs.size())};
        pairs.push_back({position, grammarState, 0, 0});
        return slot.number;
      }
      if (slot.key == key) return slot.number;
    }
  }

private:
  struct Slot {
    std::uint64_t key = 0;
    std::int32_t number = -1;
  };

  static std::uint64_t keyOf(std::int32_t position, std::int32_t grammarState) {
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(position)) << 32) |
           static_cast<std::uint32_t>(grammarState);
  }

  std::size_t slotOf(std::uint64_t key) const {
    return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ULL) >> shift_) & mask_;
  }

  void resize(std::size_t capacity) {
    slots_.assign(capacity, Slot{});
    mask_ = capacity - 1;
    shift_ = 64;
    for (std::size_t c = capacity; c > 1; c /= 2) --shift_;
  }

  void grow(const std::vector<Pair>& pairs) {
    resize(slots_.size() * 2);
    for (std::size_t n = 0; n < pairs.size(); ++n) {
      const std::uint64_t key = keyOf(pairs[n].position, pairs[n].grammarState);
      std::size_t i = slotOf(key);
      while (slots_[i].number >= 0) i = (i + 1) & mask_;
      slots_[i] = {key, static_cast<std::int32_t>(n)};
    }
  }

  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
  unsigned shift_ = 64;
};

// Tropical sum as the library computes it: on equal values the second wins.
float plus(float a, float b) { return a < b ? a : b; }

bool sameLabelsAndTarget(const ComposedArc& a, const ComposedArc& b) {
  return a.ilabel == b.ilabel && a.olabel == b.olabel && a.next == b.next;
}

// Epsilon removal over a machine without empty-label transitions: each
// state's transitions merged where labels and target agree (the first one's
// place kept, the weights summed in order), then stored last to first.
// `order` and `merged` are the caller's scratch.
void appendMerged(std::vector<ComposedArc>& kept, std::vector<ComposedArc>& out, std::vector<std::uint32_t>& order,
                  std::vector<std::uint8_t>& merged) {
  const std::size_t count = kept.size();
  merged.assign(count, 0);
  if (count <= 8) {
    for (std::size_t j = 1; j < count; ++j) {
      for (std::size_t k = 0; k < j; ++k) {
        if (!merged[k] && sameLabelsAndTarget(kept[k], kept[j])) {
          kept[k].weight = plus(kept[k].weight, kept[j].weight);
          merged[j] = 1;
          break;
        }
      }
    }
  } else {
    order.resize(count);
    std::iota(order.begin(), order.end(), 0u);
    std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
      const ComposedArc& x = kept[a];
      const ComposedArc& y = kept[b];
      if (x.ilabel != y.ilabel) return x.ilabel < y.ilabel;
      if (x.olabel != y.olabel) return x.olabel < y.olabel;
      return x.next < y.next;
    });
    for (std::size_t g = 0; g < count;) {
      std::size_t h = g + 1;
      ComposedArc& first = kept[order[g]];
      for (; h < count && sameLabelsAndTarget(first, kept[order[h]]); ++h) {
        first.weight = plus(first.weight, kept[order[h]].weight);
        merged[order[h]] = 1;
      }
      g = h;
    }
  }
  for (std::size_t j = count; j-- > 0;) {
    if (!merged[j]) out.push_back(kept[j]);
  }
}

// Whether a grammar state of that set can read the byte at `position` or,
// at the text's end, end (after empty-input transitions either way).
bool canGoOn(const FlatGrammar& grammar, std::uint16_t readable, std::string_view text, std::int32_t position) {
  const auto at = static_cast<std::size_t>(position);
  const unsigned bit = at < text.size() ? static_cast<unsigned char>(text[at]) : 0;
  const ByteSet& set = grammar.readable[readable];
  return ((set[bit / 64] >> (bit % 64)) & 1) != 0;
}

}  // namespace

std::optional<ComposedMachine> composeDirectly(const FlatGrammar& grammar, std::string_view text) {
  assert(grammar.direct && "a grammar of byte labels");
  if (grammar.start < 0) return std::nullopt;
  const auto length = static_cast<std::int32_t>(text.size());

  // Expansion from the start pair, states in the order they are numbered.
  // At each pair the grammar's empty-input transitions come first (the text
  // stays where it is), then its transitions on the text's next byte, each
  // group in stored order. A pair that cannot go on is left out with its
  // transitions: all it leads to is as dead, so the states that trimming
  // keeps are met, and numbered, in the same order. Weights are written as
  // the library's products with the acceptor's 0, an addition that turns
  // -0 into +0, so that the bits agree too.
  if (!canGoOn(grammar, grammar.startReadable, text, 0)) return std::nullopt;
  std::vector<Pair> pairs;
  std::vector<ComposedArc> arcs;
  pairs.reserve(64);
  arcs.reserve(64);
  PairNumbers numbers(64);
  numbers.find(0, grammar.start, pairs);
  for (std::size_t s = 0; s < pairs.size(); ++s) {
    const Pair pair = pairs[s];
    const FlatState* state = grammar.states.data() + pair.grammarState;
    pairs[s].firstArc = static_cast<std::uint32_t>(arcs.size());
    pairs[s].final = pair.position == length && state->final != kInfinity ? 0.0f + state->final : kInfinity;
    const FlatArc* arc = grammar.arcs.data() + state[0].firstArc;
    const FlatArc* end = grammar.arcs.data() + state[1].firstArc;
    for (; arc != end && arc->ilabel == 0; ++arc) {
      if (!canGoOn(grammar, arc->nextReadable, text, pair.position)) continue;
      const std::int32_t next = numbers.find(pair.position, arc->next, pairs);
      arcs.push_back({0, arc->olabel, 0.0f + arc->weight, next});
    }
    if (pair.position < length) {
      const auto label = static_cast<std::uint8_t>(text[static_cast<std::size_t>(pair.position)]);
      arc = std::lower_bound(arc, end, label, [](const FlatArc& a, std::uint8_t l) { return a.ilabel < l; });
      for (; arc != end && arc->ilabel == label; ++arc) {
        if (!canGoOn(grammar, arc->nextReadable, text, pair.position + 1)) continue;
        const std::int32_t next = numbers.find(pair.position + 1, arc->next, pairs);
        arcs.push_back({label, arc->olabel, 0.0f + arc->weight, next});
      }
    }
  }
  const std::size_t count = pairs.size();
  const auto arcsEnd = [&](std::size_t s) {
    return s + 1 < count ? pairs[s + 1].firstArc : static_cast<std::uint32_t>(arcs.size());
  };

  // Trimming: every state was reached from the start, so only those that
  // reach no final state go, found by a walk back from the final ones over
  // the transitions grouped by target.
  std::vector<std::uint32_t> firstSource(count + 1, 0);
  for (const ComposedArc& arc : arcs) ++firstSource[static_cast<std::size_t>(arc.next) + 1];
  std::partial_sum(firstSource.begin(), firstSource.end(), firstSource.begin());
  std::vector<std::int32_t> sources(arcs.size());
  {
    std::vector<std::uint32_t> cursor(firstSource.begin(), firstSource.end() - 1);
    for (std::size_t s = 0; s < count; ++s) {
      for (std::uint32_t a = pairs[s].firstArc; a < arcsEnd(s); ++a) {
        sources[cursor[static_cast<std::size_t>(arcs[a].next)]++] = static_cast<std::int32_t>(s);
      }
    }
  }
  // -1 for a state that goes; for one that stays, its number once trimmed.
  std::vector<std::int32_t> renumbered(count, -1);
  std::vector<std::int32_t> stack;
  for (std::size_t s = 0; s < count; ++s) {
    if (pairs[s].final != kInfinity) {
      renumbered[s] = 0;
      stack.push_back(static_cast<std::int32_t>(s));
    }
  }
  while (!stack.empty()) {
    const auto s = static_cast<std::size_t>(stack.back());
    stack.pop_back();
    for (std::uint32_t i = firstSource[s]; i < firstSource[s + 1]; ++i) {
      const auto source = static_cast<std::size_t>(sources[i]);
      if (renumbered[source] < 0) {
        renumbered[source] = 0;
        stack.push_back(sources[i]);
      }
    }
  }
  if (renumbered[0] < 0) return std::nullopt;

  // The survivors keep their order; then each state's transitions as the
  // epsilon removal leaves them, which adds each state's own distance of 0
  // to the weights once more.
  std::int32_t survivors = 0;
  for (std::int32_t& number : renumbered) {
    if (number >= 0) number = survivors++;
  }
  ComposedMachine machine;
  machine.start = 0;
  machine.states.resize(static_cast<std::size_t>(survivors));
  machine.arcs.reserve(arcs.size());
  std::vector<ComposedArc> kept;
  std::vector<std::uint32_t> order;
  std::vector<std::uint8_t> merged;
  for (std::size_t s = 0; s < count; ++s) {
    if (renumbered[s] < 0) continue;
    ComposedState& state = machine.states[static_cast<std::size_t>(renumbered[s])];
    if (pairs[s].final != kInfinity) state.final = 0.0f + pairs[s].final;
    kept.clear();
    for (std::uint32_t a = pairs[s].firstArc; a < arcsEnd(s); ++a) {
      const ComposedArc& arc = arcs[a];
      const std::int32_t next = renumbered[static_cast<std::size_t>(arc.next)];
      if (next >= 0) kept.push_back({arc.ilabel, arc.olabel, 0.0f + arc.weight, next});
    }
    state.firstArc = static_cast<std::uint32_t>(machine.arcs.size());
    appendMerged(kept, machine.arcs, order, merged);
    state.arcCount = static_cast<std::uint32_t>(machine.arcs.size()) - state.firstArc;
  }
  return machine;
}

}  // namespace oskeline::fst
