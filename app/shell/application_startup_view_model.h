// `ApplicationStartupViewModel`: the window's view of `ApplicationStartup`.
// Preparations and the root's ready handler run as tasks on the main actor.
//
// Main actor only. Ownership rule: the start-up object must outlive it; it
// stops observing the start-up object when destroyed.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "app/root/application_startup.h"
#include "ui/startup_view_model.h"

namespace korvello {

class ApplicationStartupViewModel final : public StartupViewModel {
public:
  explicit ApplicationStartupViewModel(ApplicationStartup& startup);
  ~ApplicationStartupViewModel() override;
  ApplicationStartupViewModel(const ApplicationStartupViewModel&) = delete;
  ApplicationStartupViewModel& operator=(const ApplicationStartupViewModel&) = delete;

  bool failed() const override { return startup_.failed(); }
  bool writerFailure() const override { return startup_.writerFailure(); }
  bool diskFullFailure() const override { return startup_.diskFullFailure(); }
  std::optional<WriterHolder> writerHolder() const override;
  bool hasPublishedRoot() const override { return startup_.root() != nullptr; }
  void prepare() override;
  void contentAppeared() override;
  ObserverRegistration addObserver(Observer observer) override { return observers_.add(std::move(observer)); }

private:
  ApplicationStartup& startup_;
  ObserverList<Change> observers_;
  ObserverRegistration startupObserver_;
  // Expires with the view model: work it spawned and that has not run yet
  // then leaves the start-up and its root alone, which may be gone too.
  std::shared_ptr<const int> lifetime_ = std::make_shared<const int>(0);
};

}  // namespace korvello
