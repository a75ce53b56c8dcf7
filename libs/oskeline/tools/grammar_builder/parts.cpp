/*
 * Each function here returns a closure and draws nothing itself; arcs and states are added when
 * the closure is called with a sketch and two states. Composite parts pass on the states they are
 * given and add intermediate ones, so a whole class grammar is drawn by one call to its outermost
 * part. Token and field parts write a token's mark-up around the values, while candidate and
 * readField parts take the same kind of mark-up as input. The value parts at the end turn digits
 * into canonical digits or words. Apart from the table kept by `shared`, no state outlives a call.
 */
#include "libs/oskeline/tools/grammar_builder/parts.h"

#include "libs/oskeline/tools/grammar_builder/numbers.h"
#include "libs/oskeline/tools/grammar_builder/tokens.h"

#include <map>

namespace oskeline::grammar_builder {

Part text(std::string in, std::string out) {
  return [in = std::move(in), out = std::move(out)](Sketch& g, State from, State to) { g.path(from, in, out, to); };
}

Part emit(std::string out) { return text("", std::move(out)); }

// Neighbouring parts meet in a fresh state, and the last one ends directly in `to`. An empty list
// becomes an empty arc, so it still connects the two states.
Part sequence(std::vector<Part> parts) {
  return [parts = std::move(parts)](Sketch& g, State from, State to) {
    State current = from;
    for (std::size_t i = 0; i < parts.size(); ++i) {
      const State next = i + 1 == parts.size() ? to : g.add();
      parts[i](g, current, next);
      current = next;
    }
    if (parts.empty()) g.arc(from, 0, 0, to);
  };
}

// The alternatives run between the same two states. A part that repeats must therefore loop on a
// state of its own, since a loop on `from` or `to` would leak into its siblings. An empty list
// draws nothing and leaves `to` unreached.
Part choice(std::vector<Part> parts) {
  return [parts = std::move(parts)](Sketch& g, State from, State to) {
    for (const Part& part : parts) part(g, from, to);
  };
}

Part optional(Part part) { return choice({emit(""), std::move(part)}); }

// At least one of `in` and `out` must be non-empty: anyCase adds one step per byte of the longer
// one, so with both empty no arc is drawn.
Part caseless(std::string in, std::string out) {
  return [in = std::move(in), out = std::move(out)](Sketch& g, State from, State to) { anyCase(g, from, in, out, to); };
}

Part spaces(std::string out) {
  return [out = std::move(out)](Sketch& g, State from, State to) { whiteSpace(g, from, to, out); };
}

Part optionalSpaces() { return [](Sketch& g, State from, State to) { optionalWhiteSpace(g, from, to); }; }

Part spacesOrMarks(int mark) {
  return [mark](Sketch& g, State from, State to) {
    const State run = g.add();
    // Both states lead into `run`, which makes one character the minimum and lets marks and white
    // space mix in any order.
    for (const State s : {from, run}) {
      g.arc(s, mark, 0, run);
      whiteSpace(g, s, run);
    }
    g.arc(run, 0, 0, to);
  };
}

Part withWeight(float weight, Part part) {
  return [weight, part = std::move(part)](Sketch& g, State from, State to) {
    // The entry state keeps the weight on this part alone; other arcs leaving `from` are not
    // charged.
    const State entry = g.add();
    g.arc(from, 0, 0, entry, weight);
    part(g, entry, to);
  };
}

Part shared(std::string key, Part part) {
  return [key = std::move(key), part = std::move(part)](Sketch& g, State from, State to) {
    // Keyed by the sketch's serial as well, because state numbers mean something only within their
    // own sketch. Within one sketch the first part drawn under a key is the one used, and a later
    // part under that key is ignored.
    static std::map<std::pair<std::uint64_t, std::string>, std::pair<State, State>> drawn;
    auto found = drawn.find({g.serial(), key});
    if (found == drawn.end()) {
      const State entry = g.add();
      const State exit = g.add();
      // The entry is recorded only after drawing, so a part may contain shared parts under other
      // keys, but using its own key inside itself would recurse without end.
      part(g, entry, exit);
      found = drawn.emplace(std::pair{g.serial(), key}, std::pair{entry, exit}).first;
    }
    g.arc(from, 0, 0, found->second.first);
    g.arc(found->second.second, 0, 0, to);
  };
}

namespace {

Part tokenClosedBy(std::string className, Part body, std::string close) {
  return [className = std::move(className), body = std::move(body), close = std::move(close)](Sketch& g, State from,
                                                                                            State to) {
    const State entry = g.add();
    const State end = g.add();
    g.writeAtFirstRead(from, classOpen(className), entry);
    body(g, entry, end);
    g.path(end, "", close, to);
  };
}

}  // namespace

Part token(std::string className, Part body) {
  return tokenClosedBy(std::move(className), std::move(body), std::string(kPreserveOrder) + std::string(kClassClose));
}

Part unorderedToken(std::string className, Part body) {
  return tokenClosedBy(std::move(className), std::move(body), std::string(kClassClose));
}

Part field(std::string name, Part value) {
  return sequence({emit(fieldOpen(name)), std::move(value), emit(std::string(kFieldClose))});
}

Part fixedField(std::string name, std::string value) {
  return emit(fieldOpen(name) + value + std::string(kFieldClose));
}

Part candidate(std::string className, Part body) {
  return sequence({text(classCandidateOpen(className)), std::move(body),
                   text(std::string(kPreserveOrder) + std::string(kClassCandidateClose))});
}

Part unorderedCandidate(std::string className, Part body) {
  return sequence({text(classCandidateOpen(className)), std::move(body), text(std::string(kClassCandidateClose))});
}

Part readField(std::string name, Part value) {
  return sequence({text(fieldOpen(name)), std::move(value), text(std::string(kFieldClose))});
}

Part readFixedField(std::string name, std::string value, std::string out) {
  return text(fieldOpen(name) + value + std::string(kFieldClose), std::move(out));
}

// With 0 to 59, "007" drops two zeros and writes "7", while "00" writes "0".
Part writtenValue(std::int64_t low, std::int64_t high) {
  return [low, high](Sketch& g, State from, State to) {
    const State zeros = g.add();
    g.arc(from, '0', 0, zeros);
    g.arc(zeros, '0', 0, zeros);
    for (const State start : {from, zeros}) {
      // Zero is left out here because the line after the loop handles it; both `from` and `zeros`
      // start a value, so leading zeros are optional.
      canonicalValuePaths(g, start, to, std::max<std::int64_t>(low, 1), high,
                          [](std::int64_t v) { return std::to_string(v); });
    }
    if (low == 0) g.path(zeros, "", "0", to);
  };
}

// `spoken` is captured by copy, since the part may be drawn after the caller's function object is
// gone.
Part spokenValue(std::int64_t low, std::int64_t high,
                 const std::function<std::optional<std::string>(std::int64_t)>& spoken) {
  return [low, high, spoken](Sketch& g, State from, State to) { canonicalValuePaths(g, from, to, low, high, spoken); };
}

Part fixedDigitsValue(int width) {
  return [width](Sketch& g, State from, State to) {
    // at[k][s]: k digits read, s of them significant.
    std::vector<std::vector<State>> at(static_cast<std::size_t>(width) + 1,
                                       std::vector<State>(static_cast<std::size_t>(width) + 1, -1));
    auto state = [&](int k, int s) {
      State& here = at[static_cast<std::size_t>(k)][static_cast<std::size_t>(s)];
      if (here < 0) here = g.add();
      return here;
    };
    at[0][0] = from;
    for (int k = 0; k < width; ++k) {
      for (int s = 0; s <= k; ++s) {
        if (at[static_cast<std::size_t>(k)][static_cast<std::size_t>(s)] < 0) continue;
        const State here = at[static_cast<std::size_t>(k)][static_cast<std::size_t>(s)];
        // A zero is dropped while no significant digit has been read and copied afterwards: with
        // width 2, "07" writes "7" but "10" keeps its zero.
        g.arc(here, '0', s == 0 ? 0 : '0', state(k + 1, s == 0 ? 0 : s + 1));
        for (int d = '1'; d <= '9'; ++d) g.arc(here, d, d, state(k + 1, s + 1));
      }
    }
    for (int s = 0; s <= width; ++s) {
      const State last = at[static_cast<std::size_t>(width)][static_cast<std::size_t>(s)];
      // Only the all-zero run has written nothing by now, so "00" gets its single "0" here.
      if (last >= 0) g.path(last, "", s == 0 ? "0" : "", to);
    }
  };
}

Part fullDecade() {
  return [](Sketch& g, State from, State to) {
    const State a = g.add();
    const State b = g.add();
    const State c = g.add();
    g.copyBytes(from, nonZeroDigitBytes(), a);
    g.copyBytes(a, digitBytes(), b);
    // The final zero is read together with the "s", so "1990s" writes "1990" and "1995s" has no
    // path.
    g.copyBytes(b, digitBytes(), c);
    g.path(c, "0s", "0", to);
  };
}

Part positiveInteger(int most) {
  return [most](Sketch& g, State from, State to) {
    const State zeros = g.add();
    // No arc leads from `zeros` straight to `to`, so a run of zeros alone is not accepted. Leading
    // zeros do not count towards `most`: with `most` 2, "0042" writes "42".
    g.arc(from, '0', 0, zeros);
    g.arc(zeros, '0', 0, zeros);
    unpaddedDigits(g, {from, zeros}, to, most);
  };
}

// The array is copied but its string views are not, so the characters of the names must live until
// the part is drawn.
Part spelledDigits(const std::array<std::string_view, 10>& names) {
  return [names](Sketch& g, State from, State to) {
    const State more = g.add();
    for (int d = 0; d < 10; ++d) {
      const std::string digit(1, static_cast<char>('0' + d));
      g.path(from, digit, std::string(names[static_cast<std::size_t>(d)]), more);
      // The space goes before each later name, so none is left at either end.
      g.path(more, digit, " " + std::string(names[static_cast<std::size_t>(d)]), more);
    }
    g.arc(more, 0, 0, to);
  };
}

// The result has one text more than the pattern has holes, empty ones included: "{} komma {}"
// gives "", " komma " and "". Callers can thus put value i between texts i and i + 1.
std::vector<std::string> templateTexts(std::string_view pattern) {
  std::vector<std::string> texts(1);
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern.substr(i, 2) == "{}") {
      texts.emplace_back();
      ++i;
    } else {
      texts.back() += pattern[i];
    }
  }
  return texts;
}

}  // namespace oskeline::grammar_builder
