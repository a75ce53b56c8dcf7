// `Protected<Value>`: one guarded value cell that all copies share: a write
// through one copy is seen through every other.
//
//   Protected<std::optional<Model>> model;  // absent
//   model.set(loaded);
//
// Thread rule: `get`, `set` and `modify` may be called from any thread; each
// holds the cell's lock only to copy the value in or out. `modify` is two
// critical sections with the caller's change in between (not atomic as a
// whole). Ownership rule: the cell lives as long as its last copy; the lock
// and the value share one allocation.
#pragma once

#include <memory>
#include <optional>
#include <utility>

#include "core/concurrency/unfair_lock.h"

namespace brintholm {

template <class Value>
class Protected {
public:
  // Absent, for an optional value.
  Protected()
    requires requires { Value(std::nullopt); }
      : cell_(std::make_shared<Cell>(Value(std::nullopt))) {}
  explicit Protected(Value wrappedValue) : cell_(std::make_shared<Cell>(std::move(wrappedValue))) {}

  Value get() const {
    std::lock_guard guard(cell_->lock);
    return cell_->value;
  }
  void set(Value newValue) {
    std::lock_guard guard(cell_->lock);
    cell_->value = std::move(newValue);
  }
  template <class Change>
  void modify(Change&& change) {
    Value copy = get();
    std::forward<Change>(change)(copy);
    set(std::move(copy));
  }

private:
  struct Cell {
    explicit Cell(Value v) : value(std::move(v)) {}
    korvello::UnfairLock lock;
    Value value;  // guarded by lock
  };
  std::shared_ptr<Cell> cell_;
};

}  // namespace brintholm
