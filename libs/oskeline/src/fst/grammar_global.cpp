/*
 * Connects the lazy holder to the loader: the callback decodes the chosen member and logs a
 * failure, and the accessor reduces the kept result to a pointer.
 */
#include "libs/oskeline/src/fst/grammar_global.h"

#include "core/log.h"

namespace oskeline::fst {

LoadedGrammar GrammarGlobal::load(const void* self) {
  const auto& global = *static_cast<const GrammarGlobal*>(self);
  // The lookup by name, which aborts on an unknown one, runs only without a caller's member.
  const EmbeddedMember* member = global.member_ ? global.member_ : &embedded::member(global.embeddedName_);
  LoadedGrammar loaded = load_grammar(member->data, member->size);
  if (!loaded) {
    static const korvello::Logger log("com.korvello.TextNormalization", "GrammarLoader");
    log.error("{}: {}", loaded.error().message, member->name);
  }
  return loaded;
}

const Grammar* GrammarGlobal::grammar() const {
  const LoadedGrammar& loaded = deref();
  return loaded ? loaded->get() : nullptr;
}

}  // namespace oskeline::fst
