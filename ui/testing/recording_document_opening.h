// Keeps the documents it was asked to open and answers whether it could.
#pragma once

#include <string>
#include <vector>

#include "ui/startup_view.h"

namespace korvello::testing {

class RecordingDocumentOpening final : public DocumentOpening {
public:
  explicit RecordingDocumentOpening(bool opens) : opens_(opens) {}

  bool openDocument(const std::string& path) override {
    opened.push_back(path);
    return opens_;
  }

  std::vector<std::string> opened;

private:
  const bool opens_;
};

}  // namespace korvello::testing
