// `UpdateBusyReasonSource`: what keeps an update from installing now (a
// recording, or processing the application has not finished), and a
// one-shot watch over everything that reason reads.
//
// Main actor only. `watch` calls its handler once, on the main actor, at the
// first change of anything `reason` reads; destroying the returned handle
// stops it. Ownership rule: the coordinator shares it.
#pragma once

#include <functional>
#include <memory>
#include <optional>

namespace korvello {

enum class UpdateBusyReason { recording, processing };

class UpdateBusyReasonSource {
public:
  virtual ~UpdateBusyReasonSource() = default;

  virtual std::optional<UpdateBusyReason> reason() const = 0;
  virtual std::shared_ptr<void> watch(std::function<void()> handler) = 0;

protected:
  UpdateBusyReasonSource() = default;
  UpdateBusyReasonSource(const UpdateBusyReasonSource&) = default;
  UpdateBusyReasonSource& operator=(const UpdateBusyReasonSource&) = default;
};

}  // namespace korvello
