// `NewRecordObservation`: the meeting-access catalog as a recording's start
// notes its new record (under the catalog's lock, logging its own failures).
// A build without a catalog notes nothing (`none()`).
//
// Main actor only.
#pragma once

#include <memory>

#include "core/uuid.h"

namespace korvello {

class NewRecordObservation {
public:
  virtual ~NewRecordObservation() = default;
  virtual void noteRecordObserved(const Uuid& recordID) = 0;

  // Notes nothing.
  static std::shared_ptr<NewRecordObservation> none() {
    class None final : public NewRecordObservation {
    public:
      void noteRecordObserved(const Uuid&) override {}
    };
    static const std::shared_ptr<NewRecordObservation> none = std::make_shared<None>();
    return none;
  }
};

}  // namespace korvello
