#include "core/observer_list.h"

#include <gtest/gtest.h>

#include <time.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace korvello {
namespace {

// An observer that owns its registration, as a view does; its callback
// reads the object, so a call after its destruction reads freed memory.
struct Watcher {
  std::string name = "W";
  ObserverRegistration registration;
};

// Observers by name, each noting "<name><pass>" after its action; two
// passes ("1" and "2") are separated by "|".
struct Scene {
  std::unique_ptr<ObserverList<int>> list = std::make_unique<ObserverList<int>>();
  std::map<std::string, ObserverRegistration> registrations;
  std::unique_ptr<Watcher> watcher;
  std::string log;

  void note(const std::string& who, int pass) {
    if (!log.empty() && log.back() != '|') log += ' ';
    log += who + std::to_string(pass);
  }
  void add(const std::string& name, std::function<void(int)> action = {}) {
    // The name is a capture of the callback itself: noted after the
    // action, it is read after a self-removal.
    registrations[name] = list->add([this, name, action](int pass) {
      if (action) action(pass);
      note(name, pass);
    });
  }
  void addWatcher() {
    watcher = std::make_unique<Watcher>();
    watcher->registration = list->add([this, w = watcher.get()](int pass) { note(w->name, pass); });
  }
  std::string run() {
    if (list) list->notify(1);
    log += '|';
    if (list) list->notify(2);
    return log;
  }
};

struct PassCase {
  const char* name;
  void (*build)(Scene&);
  const char* expected;
};

const PassCase kPassCases[] = {
    {"all in order", [](Scene& s) {
       s.add("A");
       s.add("B");
       s.add("C");
     }, "A1 B1 C1|A2 B2 C2"},
    {"A removes B during a pass",
     [](Scene& s) {
       s.add("A", [&s](int) { s.registrations.at("B").reset(); });
       s.add("B");
     },
     "A1|A2"},
    {"B removes A, already called",
     [](Scene& s) {
       s.add("A");
       s.add("B", [&s](int) { s.registrations.at("A").reset(); });
     },
     "A1 B1|B2"},
    {"B removes itself (and reads its captures afterwards)",
     [](Scene& s) {
       s.add("A");
       s.add("B", [&s](int) { s.registrations.at("B").reset(); });
       s.add("C");
     },
     "A1 B1 C1|A2 C2"},
    {"A adds C: first called by the next pass",
     [](Scene& s) {
       s.add("A", [&s](int pass) {
         if (pass == 1) s.add("C");
       });
       s.add("B");
     },
     "A1 B1|A2 B2 C2"},
    {"a nested notify runs a whole pass, then the outer one goes on",
     [](Scene& s) {
       s.add("A", [&s](int pass) {
         if (pass == 1) s.list->notify(9);
       });
       s.add("B");
     },
     "A9 B9 A1 B1|A2 B2"},
    {"what the nested pass removed, the outer one does not call",
     [](Scene& s) {
       s.add("A", [&s](int pass) {
         if (pass == 1) s.list->notify(9);
       });
       s.add("B", [&s](int pass) {
         if (pass == 9) s.registrations.at("C").reset();
       });
       s.add("C");
     },
     "A9 B9 A1 B1|A2 B2"},
    {"an observer destroyed by the callback before it",
     [](Scene& s) {
       s.add("A", [&s](int) { s.watcher.reset(); });
       s.addWatcher();
       s.add("C");
     },
     "A1 C1|A2 C2"},
    {"the list destroyed by one of its observers",
     [](Scene& s) {
       s.add("A", [&s](int) { s.list.reset(); });
       s.add("B");
       s.addWatcher();
     },
     "A1|"},
};

TEST(ObserverListTest, PassCallsNoEntryRemovedBeforeItsTurn) {
  for (const PassCase& entry : kPassCases) {
    Scene scene;
    entry.build(scene);
    EXPECT_EQ(scene.run(), entry.expected) << entry.name;
    // The registrations go after the list in the last case: nothing to remove.
    scene.watcher.reset();
    scene.registrations.clear();
  }
}

TEST(ObserverListTest, RegistrationOwnsItsEntry) {
  auto list = std::make_unique<ObserverList<>>();
  int calls = 0;
  ObserverRegistration kept = list->add([&calls] { ++calls; });
  EXPECT_FALSE(list->empty());
  {
    ObserverRegistration moved = std::move(kept);
    kept.reset();  // moved from: removes nothing
    list->notify();
    EXPECT_EQ(calls, 1);
    kept = std::move(moved);
  }
  list->notify();
  EXPECT_EQ(calls, 2) << "the entry follows its registration through moves";

  ObserverRegistration other = list->add([&calls] { calls += 10; });
  other = list->add([&calls] { calls += 100; });
  list->notify();
  EXPECT_EQ(calls, 103) << "assigning a registration removes the entry it held";

  kept.reset();
  other.reset();
  EXPECT_TRUE(list->empty());
  list->notify();
  EXPECT_EQ(calls, 103);

  ObserverRegistration outliving = list->add([&calls] { ++calls; });
  list.reset();
  outliving.reset();  // the list is gone: nothing to remove
}

// Many observers cost linear time, however they go: one by one outside a
// pass in either order, or all dropped by the first one called, as the
// observations of one tracked render are when it fires. Measured as this
// thread's processor time, which a loaded machine does not stretch; a list
// that searches and compacts itself at each removal takes minutes here, a
// linear one a fraction of a second (about one under the thread sanitizer),
// so the bound leaves room for slow builds and still tells the two apart.
TEST(ObserverListTest, RemovingManyObserversTakesLinearTime) {
  constexpr int kCount = 200000;
  enum class Order { firstToLast, lastToFirst, droppedByTheFirstCalled };
  const struct {
    const char* name;
    Order order;
  } cases[] = {{"first to last", Order::firstToLast},
               {"last to first", Order::lastToFirst},
               {"dropped by the first called", Order::droppedByTheFirstCalled}};
  auto threadSeconds = [] {
    timespec now {};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
  };
  for (const auto& c : cases) {
    ObserverList<> list;
    std::vector<ObserverRegistration> registrations;
    registrations.reserve(kCount);
    int calls = 0;
    registrations.push_back(list.add([&] {
      ++calls;
      if (c.order != Order::droppedByTheFirstCalled) return;
      for (std::size_t index = 1; index < registrations.size(); ++index) registrations[index].reset();
    }));
    for (int index = 1; index < kCount; ++index) registrations.push_back(list.add([&calls] { ++calls; }));
    const double start = threadSeconds();
    if (c.order == Order::droppedByTheFirstCalled) {
      list.notify();
    } else {
      if (c.order == Order::lastToFirst) std::reverse(registrations.begin(), registrations.end());
      for (ObserverRegistration& registration : registrations) registration.reset();
    }
    const double seconds = threadSeconds() - start;
    EXPECT_LT(seconds, 10.0) << c.name;
    EXPECT_EQ(list.size(), c.order == Order::droppedByTheFirstCalled ? 1u : 0u) << c.name;
    EXPECT_EQ(calls, c.order == Order::droppedByTheFirstCalled ? 1 : 0) << c.name;
    list.notify();
    EXPECT_EQ(calls, c.order == Order::droppedByTheFirstCalled ? 2 : 0) << c.name << ": the survivor alone";
  }
}

}  // namespace
}  // namespace korvello
