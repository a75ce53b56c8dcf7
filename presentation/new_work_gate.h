// `NewWorkGate`: whether the application still accepts new work (not while
// it terminates or installs an update).
//
// Main actor only.
#pragma once

namespace korvello {

class NewWorkGate {
public:
  virtual ~NewWorkGate() = default;
  virtual bool allowsNewWork() const = 0;
};

}  // namespace korvello
