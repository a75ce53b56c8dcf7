// `ModelSaving`: the save of the window's model context, as the views that
// change stored fields call it; the recording's stop saves through the same
// port. The composition root implements it over the main context; tests use
// `FakeModelSaving`.
//
// Main actor only.
#pragma once

#include "recording/session/recording_model_saving.h"

namespace korvello {

class ModelSaving : public RecordingModelSaving {
public:
  // Writes every pending change; throws what the store throws.
  void save() override = 0;
};

}  // namespace korvello
