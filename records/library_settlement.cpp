/*
 * Supplies a settlement that does nothing: its coroutine finishes without touching the library,
 * and one shared instance, built on the first call, serves every caller.
 */
#include "records/library_settlement.h"

namespace korvello {

namespace {

class NoLibrarySettlement final : public LibrarySettlement {
public:
  Task<void> settleLibrary(std::weak_ptr<LibraryUnderSettlement>) override { co_return; }
};

}  // namespace

std::shared_ptr<LibrarySettlement> LibrarySettlement::none() {
  static const std::shared_ptr<LibrarySettlement> none = std::make_shared<NoLibrarySettlement>();
  return none;
}

}  // namespace korvello
