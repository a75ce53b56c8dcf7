// The error of the Sondrel speaker diarizer: assets of the installed model
// set that are absent or of the wrong kind. Immutable value; equal when the
// names and the directory are equal.
#pragma once

#include <string>
#include <vector>

#include "core/error.h"
#include "core/file_url.h"

namespace korvello {

class SondrelSpeakerDiarizerError : public Error {
public:
  enum class Case { missingModelAssets = 0 };

  // `names` in the order the diarizer checks them; `directory` the checked
  // root of the model set.
  static SondrelSpeakerDiarizerError missingModelAssets(std::vector<std::string> names, FileURL directory);

  Case errorCase() const { return Case::missingModelAssets; }
  const std::vector<std::string>& names() const { return names_; }
  const FileURL& directory() const { return directory_; }

  friend bool operator==(const SondrelSpeakerDiarizerError& a, const SondrelSpeakerDiarizerError& b) {
    return a.names_ == b.names_ && a.directory_ == b.directory_;
  }

private:
  SondrelSpeakerDiarizerError(std::vector<std::string> names, FileURL directory, std::string message);
  std::vector<std::string> names_;
  FileURL directory_;
};

}  // namespace korvello
