// `ModelSaving`: the save of the window's model context, as the views that
// change stored fields call it. The composition root implements it over the
// main context; tests use `FakeModelSaving`.
//
// Main actor only.
#pragma once

namespace korvello {

class ModelSaving {
public:
  virtual ~ModelSaving() = default;
  // Writes every pending change; throws what the store throws.
  virtual void save() = 0;
};

}  // namespace korvello
