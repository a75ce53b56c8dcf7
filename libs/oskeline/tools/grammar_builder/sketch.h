// A grammar as the builder writes it down: numbered states and arcs that
// read one byte (or none) and write one byte (or none) with a weight. Plain
// data naming no type of the transducer library, so that the grammars are
// described by code that calls the rules (C++23) and compiled by the code
// that includes the library (C++17). Labels are bytes 1 to 244 (the bytes of
// UTF-8 text); 0 reads or writes nothing.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace oskeline::grammar_builder {

using State = std::int32_t;

struct SketchArc {
  State from = 0;
  int in = 0;
  int out = 0;
  float weight = 0;
  State to = 0;
};

class Sketch {
public:
  Sketch();
  // Tells sketches apart while they are drawn (see `shared` in parts.h).
  std::uint64_t serial() const { return serial_; }

  State add();
  void setStart(State state) { start_ = state; }
  void setFinal(State state, float weight = 0) { finals_.emplace_back(state, weight); }

  void arc(State from, int in, int out, State to, float weight = 0);
  // A path reading `in` and writing `out`, their bytes paired while both
  // last; the weight sits on its first arc. Empty texts give one empty arc.
  void path(State from, std::string_view in, std::string_view out, State to, float weight = 0);
  void copyBytes(State from, const std::set<int>& bytes, State to);
  void deleteBytes(State from, const std::set<int>& bytes, State to);
  // Writes `out` and goes on as from `entry`, but writes each byte of it
  // only at a later read: one byte at each read that writes nothing, the
  // rest at the first read that writes (or where the path ends). Applied to
  // a text, a path that cannot read the text's next byte then ends having
  // written no more than it read: the classify grammars write a token's
  // mark-up this way, so that the classes that do not fit a place in the
  // text cost little there. Takes effect in `settleWrites`, once the sketch
  // is drawn; no cycle may write without reading.
  void writeAtFirstRead(State from, std::string_view out, State entry);
  void settleWrites();
  bool settled() const { return delayed_.empty(); }

  State start() const { return start_; }
  State stateCount() const { return count_; }
  const std::vector<SketchArc>& arcs() const { return arcs_; }
  const std::vector<std::pair<State, float>>& finals() const { return finals_; }

private:
  struct DelayedWrite {
    State from;
    std::string out;
    State entry;
  };

  std::uint64_t serial_;
  std::vector<DelayedWrite> delayed_;
  State count_ = 0;
  State start_ = -1;
  std::vector<SketchArc> arcs_;
  std::vector<std::pair<State, float>> finals_;
};

// The byte labels of a range, both ends included.
std::set<int> byteRange(int first, int last);
std::set<int> without(std::set<int> bytes, const std::set<int>& removed);

inline constexpr int kLastLabel = 244;

}  // namespace oskeline::grammar_builder
