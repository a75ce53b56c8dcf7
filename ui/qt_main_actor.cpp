#include "ui/qt_main_actor.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

#include <exception>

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

QtMainActor::QtMainActor() : dispatcher_(std::make_unique<Dispatcher>()) {
  Dispatcher* dispatcher = dispatcher_.get();
  // postEvent is thread-safe and takes ownership of the event.
  MainActor::install([dispatcher](Job job) { QCoreApplication::postEvent(dispatcher, new JobEvent(std::move(job))); });
}

QtMainActor::~QtMainActor() { MainActor::uninstall(); }

}  // namespace korvello
