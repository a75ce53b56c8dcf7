// `ObserverList<Args...>`: the observers of one observable object, and
// `ObserverRegistration`, the move-only handle an observer keeps: destroying
// it (or `reset`) removes the observer. Every observable model of the window
// keeps its observers in one of these.
//
//   class Draft {
//   public:
//     [[nodiscard]] ObserverRegistration addObserver(std::function<void()> observer) {
//       return observers_.add(std::move(observer));
//     }
//   private:
//     void changed() { observers_.notify(); }
//     ObserverList<> observers_;
//   };
//   // in a view: removed when the view (and so the member) goes
//   draftObserver_ = draft.addObserver([this] { render(); });
//
// A notification pass (`notify`) calls the entries in the order they were
// added, and never calls an entry removed before its turn: an observer may
// remove itself or any other, or destroy the object that holds another's
// registration, and nothing removed is called afterwards. Further rules:
// - an entry added during a pass is first called by the next pass;
// - a nested pass (an observer notifies the same list) calls every entry
//   present when it starts, then the outer pass goes on with its next
//   entry; whatever the nested pass's observers removed stays uncalled;
// - the list may be destroyed by one of its observers: the pass then calls
//   nobody else;
// - a callback removed while it runs is destroyed only after it returned
//   (at the end of the outermost pass), so its captures stay valid.
//
// Thread rule: main actor only, as the window's models are: the list, its
// passes and its registrations are used on one thread, without locks (an
// owner that lives on another executor uses its list only there).
// Ownership rule: the list owns the callbacks; a registration may outlive
// its list (destroying it then does nothing). A moved list takes its entries
// along.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace korvello {

namespace observer_list_detail {

// The entries, shared by the list and its running passes and seen weakly by
// the registrations: a pass keeps them while the list goes away under it.
// Every operation costs at most linear time in the number of entries, and
// removing one entry logarithmic time (amortized): a model with many
// observers, each dropping others when called, stays linear per pass.
class Entries {
public:
  struct Entry {
    virtual ~Entry() = default;
    bool removed = false;
  };

  Entries() = default;
  Entries(const Entries&) = delete;
  Entries& operator=(const Entries&) = delete;

  void remove(std::uint64_t id);
  // The list went: no entry is called again.
  void removeAll();
  bool empty() const { return live_ == 0; }
  std::size_t size() const { return live_; }

protected:
  // Counts the passes running on these entries; the outermost one, ending,
  // erases what was removed meanwhile. Entries are heap objects so that
  // adding during a pass never moves a running callback.
  class Pass {
  public:
    explicit Pass(Entries& entries) : entries_(entries) { ++entries_.passes_; }
    ~Pass();
    Pass(const Pass&) = delete;
    Pass& operator=(const Pass&) = delete;

  private:
    Entries& entries_;
  };

  // In the order of their ids, which is the order they were added. A slot
  // whose entry is null was removed outside a pass and waits to be erased.
  struct Slot {
    std::uint64_t id;
    std::unique_ptr<Entry> entry;
  };

  std::uint64_t append(std::unique_ptr<Entry> entry);

  std::vector<Slot> slots_;

private:
  void eraseRemoved();

  std::uint64_t nextID_ = 1;
  std::size_t live_ = 0;
  std::size_t vacant_ = 0;  // null slots
  int passes_ = 0;
  bool hasRemoved_ = false;  // entries flagged during a pass
};

}  // namespace observer_list_detail

// Removes its observer when destroyed or reset; an empty one (default, moved
// from, reset) does nothing.
class [[nodiscard]] ObserverRegistration {
public:
  ObserverRegistration() = default;
  ~ObserverRegistration() { reset(); }
  ObserverRegistration(ObserverRegistration&& other) noexcept
      : entries_(std::move(other.entries_)), id_(std::exchange(other.id_, 0)) {}
  ObserverRegistration& operator=(ObserverRegistration&& other) noexcept {
    if (this != &other) {
      reset();
      entries_ = std::move(other.entries_);
      id_ = std::exchange(other.id_, 0);
    }
    return *this;
  }
  ObserverRegistration(const ObserverRegistration&) = delete;
  ObserverRegistration& operator=(const ObserverRegistration&) = delete;

  // Removes the observer now (it is not called again, not even by a pass
  // already running).
  void reset();

private:
  template <class... Args>
  friend class ObserverList;
  ObserverRegistration(std::weak_ptr<observer_list_detail::Entries> entries, std::uint64_t id)
      : entries_(std::move(entries)), id_(id) {}

  std::weak_ptr<observer_list_detail::Entries> entries_;
  std::uint64_t id_ = 0;
};

template <class... Args>
class ObserverList {
public:
  using Callback = std::function<void(Args...)>;

  ObserverList() = default;
  ~ObserverList() {
    if (entries_) entries_->removeAll();
  }
  ObserverList(const ObserverList&) = delete;
  ObserverList& operator=(const ObserverList&) = delete;
  // The entries and their registrations go with the list.
  ObserverList(ObserverList&& other) noexcept = default;
  ObserverList& operator=(ObserverList&& other) noexcept {
    if (this != &other) {
      if (entries_) entries_->removeAll();
      entries_ = std::move(other.entries_);
    }
    return *this;
  }

  // Adds `callback` at the end; it is called until the registration goes
  // (an empty one never).
  [[nodiscard]] ObserverRegistration add(Callback callback) {
    if (!entries_) entries_ = std::make_shared<Callbacks>();
    return ObserverRegistration(entries_, entries_->add(std::move(callback)));
  }

  // Calls every entry present now, in order, skipping those removed before
  // their turn.
  void notify(Args... args) {
    if (!entries_) return;
    // Held for the pass: an observer may destroy this list.
    const std::shared_ptr<Callbacks> entries = entries_;
    entries->run(args...);
  }

  bool empty() const { return !entries_ || entries_->empty(); }
  // The entries not removed.
  std::size_t size() const { return entries_ ? entries_->size() : 0; }

private:
  class Callbacks final : public observer_list_detail::Entries {
  public:
    std::uint64_t add(Callback callback) {
      auto entry = std::make_unique<CallbackEntry>();
      entry->callback = std::move(callback);
      return append(std::move(entry));
    }
    void run(Args&... args) {
      Pass pass(*this);
      // Indices stay valid: only the outermost pass's end erases entries.
      const std::size_t count = slots_.size();
      for (std::size_t index = 0; index < count; ++index) {
        auto* entry = static_cast<CallbackEntry*>(slots_[index].entry.get());
        if (entry && !entry->removed && entry->callback) entry->callback(args...);
      }
    }

  private:
    struct CallbackEntry final : Entry {
      Callback callback;
    };
  };

  std::shared_ptr<Callbacks> entries_;
};

}  // namespace korvello
