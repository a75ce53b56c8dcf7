#include "ui/qt_main_actor.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

#include <exception>
#include <mutex>

#include "core/concurrency/main_actor.h"
#include "core/log.h"
#include "core/log_redaction.h"

namespace korvello {

namespace {

const Logger& qtMainActorLog() {
  static const Logger log("com.korvello.App", "QtMainActor");
  return log;
}

QEvent::Type jobEventType() {
  static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}

class JobEvent final : public QEvent {
public:
  explicit JobEvent(Job job) : QEvent(jobEventType()), job(std::move(job)) {}
  Job job;
};

}  // namespace

class QtMainActor::Dispatcher final : public QObject {
public:
  bool event(QEvent* event) override {
    if (event->type() != jobEventType()) return QObject::event(event);
    Job job = std::move(static_cast<JobEvent*>(event)->job);
    // Jobs resume tasks, which keep their own errors; anything else escaping
    // stops here, at the event loop's border.
    try {
      if (job) job();
    } catch (const std::exception& error) {
      qtMainActorLog().fault("A main-actor job failed: {}", describeWithoutNames(error));
    } catch (...) {
      qtMainActorLog().fault("A main-actor job failed");
    }
    return true;
  }
};

// What the posters share with the actor: a poster may have taken the poster
// just before the actor went, and must then drop its job rather than post
// to a dispatcher that is gone.
struct QtMainActor::Target {
  std::mutex mutex;
  Dispatcher* dispatcher = nullptr;  // guarded by `mutex`
};

QtMainActor::QtMainActor() : dispatcher_(std::make_unique<Dispatcher>()), target_(std::make_shared<Target>()) {
  target_->dispatcher = dispatcher_.get();
  MainActor::install([target = target_](Job job) {
    std::unique_lock lock(target->mutex);
    if (!target->dispatcher) {
      lock.unlock();
      return;  // the job goes with this frame, outside the lock
    }
    // postEvent is thread-safe and takes ownership of the event.
    QCoreApplication::postEvent(target->dispatcher, new JobEvent(std::move(job)));
  });
}

QtMainActor::~QtMainActor() {
  MainActor::uninstall();
  std::lock_guard lock(target_->mutex);
  target_->dispatcher = nullptr;
}

}  // namespace korvello
