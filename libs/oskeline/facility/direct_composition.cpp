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
// table does; open addressing over a power-of-two table whose storage a
// thread keeps from one text to the next.
class PairNumbers {
public:
  // Empties the table, sized for about `expected` pairs.
  void reset(std::size_t expected) {
    std::size_t capacity = 64;
    while (capacity < expected * 2) capacity *= 2;
    resize(capacity);
    entries_ = 0;
  }

  std::int32_t find(std::int32_t position, std::int32_t grammarState, std::vector<Pair>& pairs) {
    if ((entries_ + 1) * 2 > capacity_) grow();
    const std::uint64_t key = keyOf(position, grammarState);
    for (std::size_t i = slotOf(key);; i = (i + 1) & mask_) {
      Slot& slot = slots_[i];
      if (slot.generation != generation_) {
        slot = {key, static_cast<std::int32_t>(pairs.size()), generation_};
        ++entries_;
        Pair& pair = pairs.emplace_back();
        pair.position = position;
        pair.grammarState = grammarState;
        return slot.number;
      }
      if (slot.key == key) return slot.number;
    }
  }

  // A pair no other is found again: numbered without a slot.
  std::int32_t add(std::int32_t position, std::int32_t grammarState, std::vector<Pair>& pairs) {
    Pair& pair = pairs.emplace_back();
    pair.position = position;
    pair.grammarState = grammarState;
    return static_cast<std::int32_t>(pairs.size() - 1);
  }

private:
  // A slot is empty unless it was filled in the current generation, so
  // that emptying the table writes nothing.
  struct Slot {
    std::uint64_t key = 0;
    std::int32_t number = -1;
    std::uint32_t generation = 0;
  };

  static std::uint64_t keyOf(std::int32_t position, std::int32_t grammarState) {
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(position)) << 32) |
           static_cast<std::uint32_t>(grammarState);
  }

  std::size_t slotOf(std::uint64_t key) const {
    return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ULL) >> shift_) & mask_;
  }

  // Only the first `capacity` slots are in use, so that a small text probes
  // a small table.
  void resize(std::size_t capacity) {
    if (slots_.size() < capacity) slots_.resize(capacity);
    if (++generation_ == 0) {
      std::fill(slots_.begin(), slots_.end(), Slot{});
      generation_ = 1;
    }
    capacity_ = capacity;
    mask_ = capacity - 1;
    shift_ = 64;
    for (std::size_t c = capacity; c > 1; c /= 2) --shift_;
  }

  void grow() {
    moving_.clear();
    for (std::size_t i = 0; i < capacity_; ++i) {
      if (slots_[i].generation == generation_) moving_.push_back(slots_[i]);
    }
    resize(capacity_ * 2);
    for (const Slot& entry : moving_) {
      std::size_t i = slotOf(entry.key);
      while (slots_[i].generation == generation_) i = (i + 1) & mask_;
      slots_[i] = {entry.key, entry.number, generation_};
    }
    entries_ = moving_.size();
  }

  std::vector<Slot> slots_;
  std::vector<Slot> moving_;
  std::size_t entries_ = 0;
  std::uint32_t generation_ = 0;
  std::size_t capacity_ = 0;
  std::size_t mask_ = 0;
  unsigned shift_ = 64;
};

// What one composition needs besides its result, kept by each thread so
// that a text costs no allocation once the buffers have grown to it.
struct Workspace {
  std::vector<Pair> pairs;
  std::vector<ComposedArc> arcs;
  PairNumbers numbers;
  std::vector<std::uint32_t> firstSource;
  std::vector<std::int32_t> sources;
  std::vector<std::uint32_t> cursor;
  std::vector<std::int32_t> renumbered;
  std::vector<std::int32_t> stack;
  std::vector<ComposedArc> kept;
  std::vector<std::uint32_t> order;
  std::vector<std::uint8_t> merged;

  // A text near the engine's limit builds a few hundred thousand pairs; the
  // thread keeps no more than a few megabytes between texts.
  void trim() {
    constexpr std::size_t kKeptPairs = std::size_t{1} << 16;
    if (pairs.capacity() <= kKeptPairs && arcs.capacity() <= 2 * kKeptPairs) return;
    *this = Workspace();
  }
};

Workspace& workspace() {
  thread_local Workspace kept;
  return kept;
}

// Writes the fields in place: a transition built aside and copied in as a
// whole is read back before its parts are stored, which stalls the copy.
void append(std::vector<ComposedArc>& arcs, std::int32_t ilabel, std::int32_t olabel, float weight,
            std::int32_t next) {
  ComposedArc& arc = arcs.emplace_back();
  arc.ilabel = ilabel;
  arc.olabel = olabel;
  arc.weight = weight;
  arc.next = next;
}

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

bool has(const ByteSet& set, unsigned bit) { return ((set[bit / 64] >> (bit % 64)) & 1) != 0; }

// Whether a grammar state of that entry can read the bytes at `position`
// and the two after it (those up to the text's end, then end) or, at the
// text's end, end (after empty-input transitions either way).
bool canGoOn(const FlatGrammar& grammar, std::uint16_t readable, std::string_view text, std::int32_t position) {
  const auto at = static_cast<std::size_t>(position);
  const Lookahead& next = grammar.readable[readable];
  if (at >= text.size()) return has(next.first, 0);
  const unsigned byte = static_cast<unsigned char>(text[at]);
  if (!has(next.first, byte)) return false;
  if (at + 1 == text.size()) return has(next.second, followBit(byte, 0));
  const unsigned after = static_cast<unsigned char>(text[at + 1]);
  if (!has(next.second, followBit(byte, after))) return false;
  const unsigned then = at + 2 < text.size() ? static_cast<unsigned char>(text[at + 2]) : 0;
  return has(next.third, thirdBit(byte, after, then));
}

}  // namespace

namespace {

// The text's machine, built in the thread's workspace.
std::optional<ComposedMachine> composeIn(Workspace& w, const FlatGrammar& grammar, std::string_view text) {
  // Expansion from the start pair, states in the order they are numbered.
  // At each pair the grammar's empty-input transitions come first (the text
  // stays where it is), then its transitions on the text's next byte, each
  // group in stored order. A pair that cannot go on is left out with its
  // transitions: all it leads to is as dead, so the states that trimming
  // keeps are met, and numbered, in the same order. Weights are written as
  // the library's products with the acceptor's 0, an addition that turns
  // -0 into +0, so that the bits agree too.
  const auto length = static_cast<std::int32_t>(text.size());
  std::vector<Pair>& pairs = w.pairs;
  std::vector<ComposedArc>& arcs = w.arcs;
  PairNumbers& numbers = w.numbers;
  pairs.clear();
  arcs.clear();
  // A table that grows places its pairs again: it starts with room for
  // all a sentence's classification makes (about fifty pairs a byte in
  // Chinese, not all of them kept in it), up to a bound past which it grows
  // as needed.
  numbers.reset(std::min<std::size_t>(48 * text.size(), std::size_t{1} << 15) + 8);
  numbers.find(0, grammar.start, pairs);
  // The grammar's arrays are far larger than the caches and the pairs visit
  // them at random: the states of pairs further down the queue, and then
  // their transitions, are fetched ahead of their turn.
  constexpr std::size_t kAhead = 8;
  for (std::size_t s = 0; s < pairs.size(); ++s) {
    if (s + 2 * kAhead < pairs.size()) {
      __builtin_prefetch(grammar.states.data() + pairs[s + 2 * kAhead].grammarState);
    }
    if (s + kAhead < pairs.size()) {
      __builtin_prefetch(grammar.arcs.data() + grammar.states[pairs[s + kAhead].grammarState].firstArc);
    }
    const Pair pair = pairs[s];
    const FlatState* state = grammar.states.data() + pair.grammarState;
    pairs[s].firstArc = static_cast<std::uint32_t>(arcs.size());
    pairs[s].final = pair.position == length && state->final != kInfinity ? 0.0f + state->final : kInfinity;
    const FlatArc* arc = grammar.arcs.data() + state[0].firstArc;
    const FlatArc* end = grammar.arcs.data() + state[1].firstArc;
    for (; arc != end && arc->ilabel == 0; ++arc) {
      if (!canGoOn(grammar, arc->nextReadable, text, pair.position)) continue;
      const std::int32_t next = arc->onlyWayIn ? numbers.add(pair.position, arc->next, pairs)
                                               : numbers.find(pair.position, arc->next, pairs);
      append(arcs, 0, arc->olabel, 0.0f + arc->weight, next);
    }
    if (pair.position < length) {
      const auto label = static_cast<std::uint8_t>(text[static_cast<std::size_t>(pair.position)]);
      arc = std::lower_bound(arc, end, label, [](const FlatArc& a, std::uint8_t l) { return a.ilabel < l; });
      for (; arc != end && arc->ilabel == label; ++arc) {
        if (!canGoOn(grammar, arc->nextReadable, text, pair.position + 1)) continue;
        const std::int32_t next = arc->onlyWayIn ? numbers.add(pair.position + 1, arc->next, pairs)
                                                 : numbers.find(pair.position + 1, arc->next, pairs);
        append(arcs, label, arc->olabel, 0.0f + arc->weight, next);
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
  std::vector<std::uint32_t>& firstSource = w.firstSource;
  firstSource.assign(count + 1, 0);
  for (const ComposedArc& arc : arcs) ++firstSource[static_cast<std::size_t>(arc.next) + 1];
  std::partial_sum(firstSource.begin(), firstSource.end(), firstSource.begin());
  std::vector<std::int32_t>& sources = w.sources;
  sources.resize(arcs.size());
  {
    std::vector<std::uint32_t>& cursor = w.cursor;
    cursor.assign(firstSource.begin(), firstSource.end() - 1);
    for (std::size_t s = 0; s < count; ++s) {
      for (std::uint32_t a = pairs[s].firstArc; a < arcsEnd(s); ++a) {
        sources[cursor[static_cast<std::size_t>(arcs[a].next)]++] = static_cast<std::int32_t>(s);
      }
    }
  }
  // -1 for a state that goes; for one that stays, its number once trimmed.
  std::vector<std::int32_t>& renumbered = w.renumbered;
  renumbered.assign(count, -1);
  std::vector<std::int32_t>& stack = w.stack;
  stack.clear();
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
  std::optional<ComposedMachine> result(std::in_place);
  ComposedMachine& machine = *result;
  machine.start = 0;
  machine.states.resize(static_cast<std::size_t>(survivors));
  machine.arcs.reserve(arcs.size());
  std::vector<ComposedArc>& kept = w.kept;
  for (std::size_t s = 0; s < count; ++s) {
    if (renumbered[s] < 0) continue;
    ComposedState& state = machine.states[static_cast<std::size_t>(renumbered[s])];
    if (pairs[s].final != kInfinity) state.final = 0.0f + pairs[s].final;
    kept.clear();
    for (std::uint32_t a = pairs[s].firstArc; a < arcsEnd(s); ++a) {
      const ComposedArc& arc = arcs[a];
      const std::int32_t next = renumbered[static_cast<std::size_t>(arc.next)];
      if (next >= 0) append(kept, arc.ilabel, arc.olabel, 0.0f + arc.weight, next);
    }
    state.firstArc = static_cast<std::uint32_t>(machine.arcs.size());
    appendMerged(kept, machine.arcs, w.order, w.merged);
    state.arcCount = static_cast<std::uint32_t>(machine.arcs.size()) - state.firstArc;
  }
  return result;
}

}  // namespace

std::optional<ComposedMachine> composeDirectly(const FlatGrammar& grammar, std::string_view text) {
  assert(grammar.direct && "a grammar of byte labels");
  if (grammar.start < 0) return std::nullopt;
  if (!canGoOn(grammar, grammar.startReadable, text, 0)) return std::nullopt;
  Workspace& w = workspace();
  std::optional<ComposedMachine> machine = composeIn(w, grammar, text);
  w.trim();
  return machine;
}

}  // namespace oskeline::fst
