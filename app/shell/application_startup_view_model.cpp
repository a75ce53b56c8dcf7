/*
 * Passes the start-up object's changes on to the window and runs its preparation as a main actor
 * task.
 */
#include "app/shell/application_startup_view_model.h"

#include "core/concurrency/main_actor.h"
#include "core/concurrency/task_handle.h"

namespace korvello {

ApplicationStartupViewModel::ApplicationStartupViewModel(ApplicationStartup& startup) : startup_(startup) {
  startupObserver_ = startup_.addObserver([this](ApplicationStartup::Field field) {
    // Only the root field keeps its own kind; ownership or writerFailure, for example, arrives as
    // `state`, and observers read the details again.
    observers_.notify(field == ApplicationStartup::Field::root ? Change::root : Change::state);
  });
}

ApplicationStartupViewModel::~ApplicationStartupViewModel() = default;

std::optional<StartupViewModel::WriterHolder> ApplicationStartupViewModel::writerHolder() const {
  const std::optional<RunningProcess>& holder = startup_.writerHolder();
  // A known holder counts only while the writer failure stands.
  if (!startup_.writerFailure() || !holder) return std::nullopt;
  return WriterHolder{holder->pid, holder->executablePath};
}

void ApplicationStartupViewModel::prepare() {
  // The task captures this pointer instead of `this`, so it never touches a destroyed view model.
  ApplicationStartup* startup = &startup_;
  (void)spawn(TaskPriority::userInitiated, MainActor::executor(),
              [startup, alive = std::weak_ptr<const int>(lifetime_)]() -> Task<void> {
    if (alive.expired()) co_return;
    co_await startup->prepare();
  });
}

void ApplicationStartupViewModel::contentAppeared() {
  // The window's launch pass settles the library and runs the root's ready
  // work each time its content comes on screen.
}

}  // namespace korvello
