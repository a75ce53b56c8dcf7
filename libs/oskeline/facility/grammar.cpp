#include "libs/oskeline/facility/grammar.h"

#include "libs/oskeline/facility/grammar_impl.h"

#include <fst/symbol-table.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>

namespace oskeline::fst {

void keepTransducerErrorsNonFatal() {
  static std::once_flag once;
  std::call_once(once, [] { FLAGS_fst_error_fatal = false; });
}

Grammar::Grammar(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Grammar::Grammar(Grammar&&) noexcept = default;
Grammar& Grammar::operator=(Grammar&&) noexcept = default;
Grammar::~Grammar() = default;

std::int64_t Grammar::stateCount() const { return impl_->machine.NumStates(); }

std::int64_t Grammar::transitionCount() const {
  std::int64_t count = 0;
  for (::fst::StdArc::StateId s = 0; s < impl_->machine.NumStates(); ++s) count += impl_->machine.NumArcs(s);
  return count;
}

std::int64_t Grammar::finalStateCount() const {
  std::int64_t count = 0;
  for (::fst::StdArc::StateId s = 0; s < impl_->machine.NumStates(); ++s) {
    if (impl_->machine.Final(s) != ::fst::TropicalWeight::Zero()) ++count;
  }
  return count;
}

std::optional<std::int32_t> Grammar::start() const {
  const auto start = impl_->machine.Start();
  if (start == ::fst::kNoStateId) return std::nullopt;
  return start;
}

std::uint64_t Grammar::storedProperties() const { return impl_->storedProperties; }
bool Grammar::hasInputSymbols() const { return impl_->machine.InputSymbols() != nullptr; }
bool Grammar::hasOutputSymbols() const { return impl_->machine.OutputSymbols() != nullptr; }
std::int64_t Grammar::inputEpsilonCount(std::int32_t state) const { return impl_->machine.NumInputEpsilons(state); }
std::int64_t Grammar::outputEpsilonCount(std::int32_t state) const { return impl_->machine.NumOutputEpsilons(state); }

bool Grammar::keepsBindingRules() const {
  const auto& m = impl_->machine;
  for (::fst::StdArc::StateId s = 0; s < m.NumStates(); ++s) {
    const float final = m.Final(s).Value();
    if (final != std::numeric_limits<float>::infinity() && final != 0.0f) return false;
    ::fst::StdArc::Label previous = 0;
    for (::fst::ArcIterator<::fst::StdVectorFst> it(m, s); !it.Done(); it.Next()) {
      const auto& arc = it.Value();
      if (arc.ilabel < 0 || arc.ilabel > 244 || arc.olabel < 0 || arc.olabel > 244) return false;
      if (arc.ilabel < previous) return false;
      previous = arc.ilabel;
    }
  }
  return true;
}

bool Grammar::composesDirectly() const { return impl_->flat.direct; }

namespace {

constexpr std::int32_t kMagic = 0x7EB2FDD6;
constexpr std::int32_t kKnownFlags = 0x7;  // input symbols, output symbols, aligned
constexpr std::int64_t kStateBytes = 4 + 8;
constexpr std::int64_t kArcBytes = 16;
constexpr std::uint64_t kSymbolBytes = 4 + 8;  // an empty symbol and its key
constexpr std::uint64_t kStoredPropertyMask = 0x0000FFFFFFFF0000ULL;

// A cursor over the decoded bytes; every read says whether the bytes held it.
class Reader {
public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}

  template <typename T>
  bool read(T& value) {
    if (remaining() < sizeof(T)) return false;
    std::memcpy(&value, bytes_.data() + position_, sizeof(T));
    position_ += sizeof(T);
    return true;
  }

  bool readString(std::string& value) {
    std::int32_t length = 0;
    if (!read(length) || length < 0 || static_cast<std::size_t>(length) > remaining()) return false;
    value.assign(bytes_.data() + position_, static_cast<std::size_t>(length));
    position_ += static_cast<std::size_t>(length);
    return true;
  }

  // The table's extent is walked here first (magic, name, next key, count,
  // then each symbol and key), so that the library's reader only ever sees
  // a count the bytes hold: on a forged count it would loop on a failed
  // stream.
  bool readSymbols(std::unique_ptr<::fst::SymbolTable>& table) {
    Reader probe(bytes_.substr(position_));
    std::int32_t magic = 0;
    std::string text;
    std::int64_t availableKey = 0;
    std::int64_t count = 0;
    if (!probe.read(magic) || !probe.readString(text) || !probe.read(availableKey) || !probe.read(count)) {
      return false;
    }
    if (count < 0 || static_cast<std::uint64_t>(count) > probe.remaining() / kSymbolBytes) return false;
    for (std::int64_t i = 0; i < count; ++i) {
      std::int64_t key = 0;
      if (!probe.readString(text) || !probe.read(key)) return false;
    }
    const std::size_t extent = probe.position_;
    std::istringstream stream(std::string(bytes_.substr(position_, extent)));
    table.reset(::fst::SymbolTable::Read(stream, "bundled grammar"));
    if (!table || !stream) return false;
    if (stream.tellg() != static_cast<std::streamoff>(extent)) return false;
    position_ += extent;
    return true;
  }

  std::size_t remaining() const { return bytes_.size() - position_; }

private:
  std::string_view bytes_;
  std::size_t position_ = 0;
};

bool addTo(ByteSet& to, const ByteSet& from) {
  bool grew = false;
  for (std::size_t w = 0; w < to.size(); ++w) {
    const std::uint64_t merged = to[w] | from[w];
    grew = grew || merged != to[w];
    to[w] = merged;
  }
  return grew;
}

// The set with every bit b moved to b + by (modulo 256).
ByteSet rotated(const ByteSet& set, unsigned by) {
  ByteSet out{};
  const unsigned words = by / 64;
  const unsigned bits = by % 64;
  for (unsigned w = 0; w < 4; ++w) {
    out[(w + words) % 4] |= set[w] << bits;
    if (bits != 0) out[(w + words + 1) % 4] |= set[w] >> (64 - bits);
  }
  return out;
}

// Adds to each state's set those of the states its empty-input transitions
// lead to, until nothing grows.
void closeOverEmptyInput(std::vector<ByteSet>& sets, const std::vector<std::vector<std::uint32_t>>& emptyInputFrom) {
  std::vector<std::uint32_t> pending;
  std::vector<bool> queued(sets.size(), true);
  for (std::size_t s = 0; s < sets.size(); ++s) pending.push_back(static_cast<std::uint32_t>(s));
  while (!pending.empty()) {
    const std::uint32_t s = pending.back();
    pending.pop_back();
    queued[s] = false;
    for (const std::uint32_t from : emptyInputFrom[s]) {
      if (addTo(sets[from], sets[s]) && !queued[from]) {
        queued[from] = true;
        pending.push_back(from);
      }
    }
  }
}

// Fills the flat grammar's entries of what each state can do next: its own
// input bytes (and bit 0 when final), then those of the states its
// empty-input transitions lead to; then, per byte it reads, what the
// transition's target can do, closed the same way. Each transition carries
// its target's entry.
void markReadable(FlatGrammar& flat) {
  const std::size_t states = flat.states.size() - 1;
  std::vector<ByteSet> first(states, ByteSet{});
  std::vector<std::vector<std::uint32_t>> emptyInputFrom(states);
  for (std::size_t s = 0; s < states; ++s) {
    if (flat.states[s].final != std::numeric_limits<float>::infinity()) first[s][0] |= 1;
    for (std::uint32_t a = flat.states[s].firstArc; a < flat.states[s + 1].firstArc; ++a) {
      const FlatArc& arc = flat.arcs[a];
      if (arc.ilabel == 0) {
        emptyInputFrom[static_cast<std::size_t>(arc.next)].push_back(static_cast<std::uint32_t>(s));
      } else {
        first[s][arc.ilabel / 64] |= std::uint64_t{1} << (arc.ilabel % 64);
      }
    }
  }
  closeOverEmptyInput(first, emptyInputFrom);
  // One byte further on: per byte read, the target's set moved by where that
  // byte puts it (`shift`), closed the same way.
  const auto nextLevel = [&](const std::vector<ByteSet>& after, auto shift) {
    std::vector<ByteSet> level(states, ByteSet{});
    for (std::size_t s = 0; s < states; ++s) {
      for (std::uint32_t a = flat.states[s].firstArc; a < flat.states[s + 1].firstArc; ++a) {
        const FlatArc& arc = flat.arcs[a];
        if (arc.ilabel == 0) continue;
        addTo(level[s], rotated(after[static_cast<std::size_t>(arc.next)], shift(arc.ilabel)));
      }
    }
    closeOverEmptyInput(level, emptyInputFrom);
    return level;
  };
  const std::vector<ByteSet> second = nextLevel(first, [](unsigned byte) { return followBit(byte, 0); });
  const std::vector<ByteSet> third = nextLevel(second, [](unsigned byte) { return thirdBit(byte, 0, 0); });

  // Entries beyond what an index holds fall back on one that checks the
  // first byte only, room for which is kept.
  constexpr std::uint64_t kAll = ~std::uint64_t{0};
  constexpr ByteSet kEverything{kAll, kAll, kAll, kAll};
  const std::size_t firstSets = std::set<ByteSet>(first.begin(), first.end()).size();
  const std::size_t limit = std::size_t{1} << 15;
  const std::size_t fullLimit = firstSets + 1 < limit ? limit - firstSets : 1;
  flat.readable.assign(1, Lookahead{kEverything, kEverything, kEverything});
  std::map<Lookahead, std::uint16_t> numbers;
  const auto numberOf = [&](const Lookahead& entry, std::size_t room) -> std::optional<std::uint16_t> {
    const auto it = numbers.find(entry);
    if (it != numbers.end()) return it->second;
    if (flat.readable.size() >= room) return std::nullopt;
    const auto number = static_cast<std::uint16_t>(flat.readable.size());
    numbers.emplace(entry, number);
    flat.readable.push_back(entry);
    return number;
  };
  std::vector<std::uint16_t> entryOf(states, 0);
  for (std::size_t s = 0; s < states; ++s) {
    std::optional<std::uint16_t> number = numberOf({first[s], second[s], third[s]}, fullLimit);
    if (!number) number = numberOf({first[s], kEverything, kEverything}, limit);
    entryOf[s] = number.value_or(0);
  }
  for (FlatArc& arc : flat.arcs) arc.nextReadable = entryOf[static_cast<std::size_t>(arc.next)];
  if (flat.start >= 0) flat.startReadable = entryOf[static_cast<std::size_t>(flat.start)];
}

// Marks the transitions that are the only way into their targets.
void markOnlyWaysIn(FlatGrammar& flat) {
  std::vector<std::uint32_t> waysIn(flat.states.size(), 0);
  if (flat.start >= 0) ++waysIn[static_cast<std::size_t>(flat.start)];
  for (const FlatArc& arc : flat.arcs) ++waysIn[static_cast<std::size_t>(arc.next)];
  for (FlatArc& arc : flat.arcs) arc.onlyWayIn = waysIn[static_cast<std::size_t>(arc.next)] == 1 ? 1 : 0;
}

// The grammar's transitions as flat arrays, and whether the direct
// composition may use them (see FlatGrammar::direct). Weights the library
// treats as no member of the semiring (NaN, negative infinity), an infinite
// transition weight, labels beyond a byte and transitions empty on both
// sides take the library's route, so that both give the same machine.
FlatGrammar flatten(const ::fst::StdVectorFst& m) {
  FlatGrammar flat;
  flat.start = m.Start();
  flat.states.reserve(static_cast<std::size_t>(m.NumStates()) + 1);
  bool direct = true;
  for (::fst::StdArc::StateId s = 0; s < m.NumStates(); ++s) {
    const float final = m.Final(s).Value();
    if (std::isnan(final) || final == -std::numeric_limits<float>::infinity()) direct = false;
    flat.states.push_back({static_cast<std::uint32_t>(flat.arcs.size()), final});
    ::fst::StdArc::Label previous = 0;
    for (::fst::ArcIterator<::fst::StdVectorFst> it(m, s); !it.Done(); it.Next()) {
      const auto& arc = it.Value();
      const bool bytes = arc.ilabel >= 0 && arc.ilabel <= 255 && arc.olabel >= 0 && arc.olabel <= 255;
      if (!bytes || (arc.ilabel == 0 && arc.olabel == 0) || !std::isfinite(arc.weight.Value()) ||
          arc.ilabel < previous) {
        direct = false;
      }
      previous = arc.ilabel;
      flat.arcs.push_back({static_cast<std::uint8_t>(arc.ilabel), static_cast<std::uint8_t>(arc.olabel), 0, 0,
                           arc.weight.Value(), arc.nextstate});
    }
  }
  flat.states.push_back({static_cast<std::uint32_t>(flat.arcs.size()), 0});
  // What the input-side matcher asks before composing: a stored property
  // word that denies the order makes the library refuse the grammar. Only
  // the stored word is read: testing it against the transitions asserts on
  // a word that lies about any other property (the scan above already
  // tested the order).
  if (m.Properties(::fst::kNotILabelSorted, false) != 0) direct = false;
  if (!direct) return FlatGrammar{};
  flat.direct = true;
  markReadable(flat);
  markOnlyWaysIn(flat);
  return flat;
}

}  // namespace

std::optional<Grammar> parseGrammar(std::string_view bytes) {
  keepTransducerErrorsNonFatal();
  Reader in(bytes);
  std::int32_t magic = 0;
  std::string type;
  std::string arcType;
  std::int32_t version = 0;
  std::int32_t flags = 0;
  std::uint64_t properties = 0;
  std::int64_t start = 0;
  std::int64_t states = 0;
  std::int64_t declaredTransitions = 0;
  if (!in.read(magic) || magic != kMagic) return std::nullopt;
  if (!in.readString(type) || type != "vector") return std::nullopt;
  if (!in.readString(arcType) || arcType != "standard") return std::nullopt;
  if (!in.read(version) || version < 2) return std::nullopt;
  if (!in.read(flags) || (flags & ~kKnownFlags) != 0) return std::nullopt;
  if (!in.read(properties) || !in.read(start) || !in.read(states) || !in.read(declaredTransitions)) {
    return std::nullopt;
  }
  auto impl = std::make_unique<Grammar::Impl>();
  if (flags & 0x1) {
    std::unique_ptr<::fst::SymbolTable> symbols;
    if (!in.readSymbols(symbols)) return std::nullopt;
    impl->machine.SetInputSymbols(symbols.get());
  }
  if (flags & 0x2) {
    std::unique_ptr<::fst::SymbolTable> symbols;
    if (!in.readSymbols(symbols)) return std::nullopt;
    impl->machine.SetOutputSymbols(symbols.get());
  }
  // Counts are checked against what the bytes can hold before anything is
  // reserved, so a forged count cannot ask for memory the data never fills.
  if (states < 0 || states > std::numeric_limits<std::int32_t>::max() ||
      static_cast<std::uint64_t>(states) > in.remaining() / kStateBytes) {
    return std::nullopt;
  }
  if (start < -1 || start >= states) return std::nullopt;
  auto& m = impl->machine;
  m.ReserveStates(static_cast<::fst::StdArc::StateId>(states));
  m.AddStates(static_cast<std::size_t>(states));
  for (std::int64_t s = 0; s < states; ++s) {
    float final = 0;
    std::int64_t arcs = 0;
    if (!in.read(final) || !in.read(arcs)) return std::nullopt;
    if (arcs < 0 || static_cast<std::uint64_t>(arcs) > in.remaining() / kArcBytes) return std::nullopt;
    const auto state = static_cast<::fst::StdArc::StateId>(s);
    m.SetFinal(state, ::fst::TropicalWeight(final));
    m.ReserveArcs(state, static_cast<std::size_t>(arcs));
    for (std::int64_t a = 0; a < arcs; ++a) {
      std::int32_t ilabel = 0;
      std::int32_t olabel = 0;
      float weight = 0;
      std::int32_t next = 0;
      if (!in.read(ilabel) || !in.read(olabel) || !in.read(weight) || !in.read(next)) return std::nullopt;
      if (next < 0 || next >= states) return std::nullopt;
      m.AddArc(state, ::fst::StdArc(ilabel, olabel, ::fst::TropicalWeight(weight), next));
    }
  }
  m.SetStart(static_cast<::fst::StdArc::StateId>(start));
  impl->storedProperties = properties & kStoredPropertyMask;
  // The stored word replaces what building computed; the binary bits
  // (expanded, mutable) stay as the vector transducer keeps them.
  m.SetProperties(impl->storedProperties, kStoredPropertyMask);
  if (m.Properties(::fst::kError, false)) return std::nullopt;
  impl->flat = flatten(m);
  return Grammar(std::move(impl));
}

}  // namespace oskeline::fst
