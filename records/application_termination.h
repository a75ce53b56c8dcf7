// `ApplicationTermination`: whether termination of the application has been
// requested, for the work that stops short of starting anything new then.
// The termination storage implements it.
//
// Main actor only.
#pragma once

namespace korvello {

class ApplicationTermination {
public:
  virtual ~ApplicationTermination() = default;

  virtual bool isTerminating() const = 0;

protected:
  ApplicationTermination() = default;
  ApplicationTermination(const ApplicationTermination&) = default;
  ApplicationTermination& operator=(const ApplicationTermination&) = default;
};

}  // namespace korvello
