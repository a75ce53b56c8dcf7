/*
 * Builds a byte transducer as plain lists of states, arcs and final weights, and turns delayed
 * writes into ordinary arcs. The drawing calls only append to those lists, and writeAtFirstRead
 * merely queues a request. settleWrites then works from a snapshot of the arcs and finals, so
 * whatever a delayed path runs through must be drawn before it is called. For each queued write it
 * adds states that remember the bytes still owed, and leads them back into the drawn graph once
 * nothing is owed.
 */
#include "libs/oskeline/tools/grammar_builder/sketch.h"

#include "libs/oskeline/tools/grammar_builder/keyed_states.h"

#include <algorithm>
#include <cassert>
#include <map>
#include <tuple>
#include <stdexcept>

namespace oskeline::grammar_builder {

Sketch::Sketch() {
  static std::uint64_t next = 0;
  serial_ = ++next;
}

// Numbers run from 0 without gaps, which lets settleWrites use a state as a vector index.
State Sketch::add() { return count_++; }

void Sketch::arc(State from, int in, int out, State to, float weight) {
  assert(in >= 0 && in <= kLastLabel && out >= 0 && out <= kLastLabel);
  arcs_.push_back({from, in, out, weight, to});
}

void Sketch::path(State from, std::string_view in, std::string_view out, State to, float weight) {
  const std::size_t length = std::max(in.size(), out.size());
  if (length == 0) {
    arc(from, 0, 0, to, weight);
    return;
  }
  State current = from;
  for (std::size_t i = 0; i < length; ++i) {
    const int inLabel = i < in.size() ? static_cast<unsigned char>(in[i]) : 0;
    const int outLabel = i < out.size() ? static_cast<unsigned char>(out[i]) : 0;
    // Reading "ab" and writing "xyz" gives the arcs a:x, b:y and 0:z through two new states; only
    // the last arc enters `to`.
    const State next = i + 1 == length ? to : add();
    arc(current, inLabel, outLabel, next, i == 0 ? weight : 0);
    current = next;
  }
}

// An empty set draws no arc, so `to` is then not reached from here.
void Sketch::copyBytes(State from, const std::set<int>& bytes, State to) {
  for (const int b : bytes) arc(from, b, b, to);
}

void Sketch::deleteBytes(State from, const std::set<int>& bytes, State to) {
  for (const int b : bytes) arc(from, b, 0, to);
}

void Sketch::writeAtFirstRead(State from, std::string_view out, State entry) {
  delayed_.push_back({from, std::string(out), entry});
}

namespace {

// What a path writes from a state before it reads: the bytes, their least
// weight, keyed by the state where it reads next (or ends).
using Writings = std::map<std::pair<State, std::string>, float>;

// Walks depth first over the arcs that read nothing. `written` is one shared buffer, so each byte
// pushed for an arc is popped after its branch.
void writingsFrom(const std::vector<std::vector<std::size_t>>& leaving, const std::vector<SketchArc>& arcs,
                  State state, std::string& written, float weight, std::vector<bool>& onPath, Writings& found) {
  const auto key = std::pair{state, written};
  const auto known = found.find(key);
  // Coming back at no lower weight stops here, so a cycle that writes nothing and costs nothing
  // ends quietly. A cycle that writes has a longer key each time round and reaches the throw
  // below.
  if (known != found.end() && known->second <= weight) return;
  found[key] = weight;
  if (onPath[static_cast<std::size_t>(state)]) throw std::logic_error("a cycle that reads nothing before a delayed write");
  onPath[static_cast<std::size_t>(state)] = true;
  for (const std::size_t index : leaving[static_cast<std::size_t>(state)]) {
    const SketchArc& arc = arcs[index];
    if (arc.in != 0) continue;
    if (arc.out != 0) written.push_back(static_cast<char>(arc.out));
    writingsFrom(leaving, arcs, arc.to, written, weight + arc.weight, onPath, found);
    if (arc.out != 0) written.pop_back();
  }
  onPath[static_cast<std::size_t>(state)] = false;
}

}  // namespace

// True for 0x80 to 0xBF: of the bytes C3 A9, only A9 continues a character.
bool continuationByte(int label) { return (label & 0xC0) == 0x80; }

void Sketch::settleWrites() {
  // A copy, because the loop below appends to arcs_ while it reads the drawn arcs.
  const std::vector<SketchArc> before = arcs_;
  std::vector<std::vector<std::size_t>> leaving(static_cast<std::size_t>(count_));
  for (std::size_t i = 0; i < before.size(); ++i) leaving[static_cast<std::size_t>(before[i].from)].push_back(i);
  std::map<State, float> finalWeight;
  for (const auto& [state, weight] : finals_) {
    auto [it, added] = finalWeight.try_emplace(state, weight);
    if (!added) it->second = std::min(it->second, weight);
  }
  std::vector<bool> onPath(static_cast<std::size_t>(count_), false);
  // A state that goes on as `state` owing `bytes`: through the first
  // character read it writes one owed byte at each read that writes nothing
  // itself; then all of them, and what the read writes, at the next read.
  using Owing = std::tuple<State, std::string, bool>;  // the state, the bytes, no byte read yet
  KeyedStates<Owing> owing(*this);
  auto owingState = [&](State state, std::string bytes, bool first) {
    return bytes.empty() ? state : owing({state, std::move(bytes), first});
  };
  for (const DelayedWrite& write : delayed_) arc(write.from, 0, 0, owingState(write.entry, write.out, true));
  delayed_.clear();
  while (const auto item = owing.next()) {
    const auto& [owingKey, here] = *item;
    const auto& [state, owed, first] = owingKey;
    Writings found;
    std::string written;
    writingsFrom(leaving, before, state, written, 0, onPath, found);
    for (const auto& [key, weight] : found) {
      const auto& [reading, bytes] = key;
      const std::string ahead = owed + bytes;
      for (const std::size_t index : leaving[static_cast<std::size_t>(reading)]) {
        const SketchArc& read = before[index];
        if (read.in == 0) continue;
        const float total = weight + read.weight;
        if (ahead.empty()) {
          arc(here, read.in, read.out, read.to, total);
        } else if (read.out == 0 && (first || continuationByte(read.in))) {
          arc(here, read.in, static_cast<unsigned char>(ahead[0]), owingState(read.to, ahead.substr(1), false), total);
        } else {
          std::string all = ahead;
          if (read.out != 0) all.push_back(static_cast<char>(read.out));
          State next = read.to;
          if (all.size() > 1) {
            next = add();
            path(next, "", std::string_view(all).substr(1), read.to);
          }
          arc(here, read.in, static_cast<unsigned char>(all[0]), next, total);
        }
      }
      // A path that ends before it reads writes before it ends.
      if (const auto ending = finalWeight.find(reading); ending != finalWeight.end()) {
        // A new final state with no way on: joining `reading` instead would let the path read
        // further after writing everything early.
        const State end = add();
        setFinal(end, ending->second);
        path(here, "", ahead, end, weight);
      }
    }
  }
}

// Empty when `first` is greater than `last`.
std::set<int> byteRange(int first, int last) {
  std::set<int> bytes;
  for (int b = first; b <= last; ++b) bytes.insert(b);
  return bytes;
}

std::set<int> without(std::set<int> bytes, const std::set<int>& removed) {
  for (const int b : removed) bytes.erase(b);
  return bytes;
}

}  // namespace oskeline::grammar_builder
