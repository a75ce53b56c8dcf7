// `UpdateMetricsSending`: where the coordinator asks for the product metrics
// to be sent once it has recorded a downloaded update.
//
// Main actor only; `startSending` returns at once and never throws.
// Ownership rule: the coordinator shares it.
#pragma once

namespace korvello {

class UpdateMetricsSending {
public:
  virtual ~UpdateMetricsSending() = default;

  // Starts a sending pass; nobody waits for it.
  virtual void startSending() = 0;

protected:
  UpdateMetricsSending() = default;
  UpdateMetricsSending(const UpdateMetricsSending&) = default;
  UpdateMetricsSending& operator=(const UpdateMetricsSending&) = default;
};

}  // namespace korvello
