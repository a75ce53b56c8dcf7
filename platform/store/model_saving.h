// `ModelSaving`: the save of a model context, as the views that change
// stored fields and the recording's stop call it. The context itself
// implements it; tests use their own.
//
// Main actor only (the thread of the context that implements it).
#pragma once

namespace korvello::store {

class ModelSaving {
public:
  virtual ~ModelSaving() = default;
  // Writes every pending change; throws what the store throws.
  virtual void save() = 0;

protected:
  ModelSaving() = default;
  ModelSaving(const ModelSaving&) = default;
  ModelSaving& operator=(const ModelSaving&) = default;
};

}  // namespace korvello::store
