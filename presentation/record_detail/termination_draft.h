// `TerminationDraft`: what the application's quit needs of a draft that may
// hold unsaved text: whether a write runs, the saved and the current text,
// and a flush. The transcript draft implements it; so do the detail's saves.
//
// Main actor only.
#pragma once

#include <string>

#include "core/concurrency/task.h"

namespace korvello {

class TerminationDraft {
public:
  virtual ~TerminationDraft() = default;
  virtual bool isWriting() const = 0;
  // The saved text, starting with the header.
  virtual const std::string& persisted() const = 0;
  virtual const std::string& header() const = 0;
  virtual const std::string& body() const = 0;
  // Saves the draft; false when it could not be saved.
  virtual Task<bool> flush() = 0;

protected:
  TerminationDraft() = default;
  TerminationDraft(const TerminationDraft&) = default;
  TerminationDraft& operator=(const TerminationDraft&) = default;
};

}  // namespace korvello
