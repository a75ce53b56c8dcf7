// A grammar's transitions as plain arrays, laid out for composing it with a
// text's byte acceptor without the transducer library's per-state virtual
// calls, caches and hash tables. C++17, naming no type of the library.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace oskeline::fst {

// Bit b for byte b; bit 0 for ending.
using ByteSet = std::array<std::uint64_t, 4>;

// What a state can do next, once it has taken any empty-input transitions:
// `first` holds the bytes it can read (bit 0: it can end); `second`, for
// each byte it can read, what it can do after that byte, folded into 256
// bits at followBit(byte, next) (bit 0 of the next for ending); `third`
// the same for the two bytes it reads and what follows them, at
// thirdBit(byte, next, then). Folding makes the sets supersets, which only
// ever keeps a state that a longer look would have dropped.
struct Lookahead {
  ByteSet first{};
  ByteSet second{};
  ByteSet third{};
  bool operator<(const Lookahead& other) const {
    if (first != other.first) return first < other.first;
    return second != other.second ? second < other.second : third < other.third;
  }
};

// Odd factors, so that the bytes read first spread the later ones' bits
// apart.
inline unsigned followBit(unsigned byte, unsigned next) { return (next + byte * 157u) & 255u; }
inline unsigned thirdBit(unsigned byte, unsigned next, unsigned then) {
  return (followBit(next, then) + byte * 89u) & 255u;
}

struct FlatArc {
  std::uint8_t ilabel;
  std::uint8_t olabel;
  // What the target can do next: an index into FlatGrammar::readable.
  std::uint16_t nextReadable : 15;
  // Set when no other transition leads to the target, which is not the
  // start either: a composed state of it is then met once, from one
  // composed state, and is never looked up.
  std::uint16_t onlyWayIn : 1;
  float weight;
  std::int32_t next;
};

struct FlatState {
  // The state owns arcs[firstArc] up to the next state's firstArc.
  std::uint32_t firstArc = 0;
  // Positive infinity when the state is not final.
  float final = 0;
};

struct FlatGrammar {
  // Whether the direct composition builds exactly the machine the library
  // would: byte labels, no transition empty on both sides, finite weights,
  // transitions sorted by input label and known to be so by the library.
  // Any other grammar goes through the library.
  bool direct = false;
  std::int32_t start = -1;
  // One entry per state, then one that only closes the last state's arcs.
  std::vector<FlatState> states;
  std::vector<FlatArc> arcs;
  // What a state can do once it has taken any empty-input transitions. A
  // composed state whose grammar state can neither read the text's next
  // three bytes (those up to its end, then end) nor end where the text ends
  // reaches no final state, and is never built. Equal entries are stored
  // once; entry 0 allows everything, for grammars with more entries than an
  // index holds.
  std::vector<Lookahead> readable;
  std::uint16_t startReadable = 0;
};

}  // namespace oskeline::fst
