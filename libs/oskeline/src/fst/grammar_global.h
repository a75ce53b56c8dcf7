// A grammar loaded from its member on first use, once, and kept for the
// process. A member that does not load keeps its failure (the data cannot
// change, so it is never retried) and logs it once.
#pragma once

#include "libs/oskeline/src/fst/embedded_members.h"
#include "libs/oskeline/src/fst/loader.h"
#include "libs/oskeline/src/lazy.h"

namespace oskeline::fst {

class GrammarGlobal {
public:
  // The embedded member of that stored file name.
  constexpr explicit GrammarGlobal(const char* embeddedName) : embeddedName_(embeddedName) {}
  // A member of the caller's (tests); it must outlive the global.
  constexpr explicit GrammarGlobal(const EmbeddedMember* member) : member_(member) {}

  const LoadedGrammar& deref() const { return loaded_.deref(); }
  void initialize() const { loaded_.initialize(); }
  // The grammar, or null when its member failed to load.
  const Grammar* grammar() const;

private:
  static LoadedGrammar load(const void* self);

  const char* embeddedName_ = nullptr;
  const EmbeddedMember* member_ = nullptr;
  Lazy<LoadedGrammar> loaded_{load, this};
};

}  // namespace oskeline::fst
