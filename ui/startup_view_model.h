// `StartupViewModel`: what the main window and the start-up view show of the
// application's start-up, and the two things they ask of it. ui/ declares it
// so that no view depends on the application's start-up code; the
// application implements it over its start-up sequence.
//
// Main actor only: every member and every observer call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/observer_list.h"

namespace korvello {

class StartupViewModel {
public:
  enum class Change { state, root };
  using Observer = std::function<void(Change)>;

  virtual ~StartupViewModel() = default;

  virtual bool failed() const = 0;
  // The failure is another running copy holding the library.
  virtual bool writerFailure() const = 0;
  // The failure is a full disk.
  virtual bool diskFullFailure() const { return false; }
  // With a writer failure: the process that holds the library, when known.
  struct WriterHolder {
    std::int64_t pid = 0;
    std::string program;
  };
  virtual std::optional<WriterHolder> writerHolder() const { return std::nullopt; }
  // Start-up has published the application's services.
  virtual bool hasPublishedRoot() const = 0;

  // Starts a preparation; a running one or a published root makes it a no-op.
  virtual void prepare() = 0;
  // The main content is on screen for the first time.
  virtual void contentAppeared() = 0;

  // Observers hear of real changes only, until their registration goes.
  [[nodiscard]] virtual ObserverRegistration addObserver(Observer observer) = 0;
};

}  // namespace korvello
