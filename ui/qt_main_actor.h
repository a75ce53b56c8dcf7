// `QtMainActor`: routes the main actor's jobs onto Qt's event loop, making
// the thread that creates it (the GUI thread) the main thread.
//
// Thread rule: create and destroy it on the GUI thread, after the
// `QApplication` exists; jobs may be enqueued from any thread while it
// lives. Ownership rule: enqueuing after it is gone is a programming error;
// jobs still queued when it goes are dropped.
#pragma once

#include <memory>

namespace korvello {

class QtMainActor {
public:
  QtMainActor();
  ~QtMainActor();
  QtMainActor(const QtMainActor&) = delete;
  QtMainActor& operator=(const QtMainActor&) = delete;

private:
  class Dispatcher;
  struct Target;
  std::unique_ptr<Dispatcher> dispatcher_;
  std::shared_ptr<Target> target_;
};

}  // namespace korvello
