// `WindowReadyWork`: the application's ready work, which the window's launch
// pass awaits after the library's settlement. The composition root is it.
//
// Main actor only.
#pragma once

#include "core/concurrency/task.h"

namespace korvello {

class WindowReadyWork {
public:
  virtual ~WindowReadyWork() = default;
  // Awaited once per process.
  virtual Task<void> onReady() = 0;

protected:
  WindowReadyWork() = default;
  WindowReadyWork(const WindowReadyWork&) = default;
  WindowReadyWork& operator=(const WindowReadyWork&) = default;
};

}  // namespace korvello
