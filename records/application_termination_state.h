// `ApplicationTerminationState`: whether the application has begun to
// terminate, for the services that must stop handing on work then. The
// termination storage answers it.
//
// Main actor only.
#pragma once

namespace korvello {

class ApplicationTerminationState {
public:
  virtual ~ApplicationTerminationState() = default;

  virtual bool isTerminating() const = 0;

protected:
  ApplicationTerminationState() = default;
  ApplicationTerminationState(const ApplicationTerminationState&) = default;
  ApplicationTerminationState& operator=(const ApplicationTerminationState&) = default;
};

}  // namespace korvello
