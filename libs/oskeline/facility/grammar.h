// A loaded grammar: a weighted transducer over UTF-8 bytes with tropical
// weights, read from the binary transducer format and never modified after.
// The transducer library's types stay behind this header, which compiles as
// C++17 so that both the library and the code over the transducer library
// can include it. Immutable once built: any number of threads may read one.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

namespace oskeline::fst {

class Grammar {
public:
  struct Impl;

  explicit Grammar(std::unique_ptr<Impl> impl);
  Grammar(Grammar&&) noexcept;
  Grammar& operator=(Grammar&&) noexcept;
  ~Grammar();

  std::int64_t stateCount() const;
  std::int64_t transitionCount() const;
  std::int64_t finalStateCount() const;
  // Absent when the stored start is -1.
  std::optional<std::int32_t> start() const;
  // The property word as stored (bits 16 to 47 of the header's word).
  std::uint64_t storedProperties() const;
  bool hasInputSymbols() const;
  bool hasOutputSymbols() const;
  std::int64_t inputEpsilonCount(std::int32_t state) const;
  std::int64_t outputEpsilonCount(std::int32_t state) const;
  // Whether every state's transitions are sorted by input label, every label
  // lies in 0..244 and every final weight is 0 or absent.
  bool keepsBindingRules() const;
  // Whether texts are composed with it straight from its transitions, not
  // through the transducer library (see flat_grammar.h).
  bool composesDirectly() const;

  const Impl& impl() const { return *impl_; }

private:
  std::unique_ptr<Impl> impl_;
};

// Parses a decoded binary transducer of type "vector" with arc type
// "standard". Absent when the bytes are not such a transducer.
std::optional<Grammar> parseGrammar(std::string_view bytes);

}  // namespace oskeline::fst
