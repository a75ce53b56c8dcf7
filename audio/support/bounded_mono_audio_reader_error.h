// The error of the bounded mono audio reader. Immutable value; equal when
// case and payload are equal.
#pragma once

#include <string>

#include "core/error.h"

namespace korvello {

class BoundedMonoAudioReaderError : public Error {
public:
  enum class Case {
    invalidAudioFormat = 0,
    audioOpenFailed = 1,
    audioReadFailed = 2,
    conversionFailed = 3,
    intervalTooLong = 4,
    invalidWindowConfiguration = 5,
    converterCreationFailed = 6,
    bufferCreationFailed = 7,
  };

  static BoundedMonoAudioReaderError invalidAudioFormat(std::string path);
  static BoundedMonoAudioReaderError audioOpenFailed(std::string path, std::string reason);
  static BoundedMonoAudioReaderError audioReadFailed(std::string path, std::string reason);
  static BoundedMonoAudioReaderError conversionFailed(std::string reason);
  static BoundedMonoAudioReaderError intervalTooLong(double seconds);
  static BoundedMonoAudioReaderError invalidWindowConfiguration();
  static BoundedMonoAudioReaderError converterCreationFailed();
  static BoundedMonoAudioReaderError bufferCreationFailed();

  Case errorCase() const { return case_; }
  // The file of `invalidAudioFormat`, `audioOpenFailed` and `audioReadFailed`.
  const std::string& path() const { return path_; }
  // The underlying reason of the open, read and conversion failures.
  const std::string& reason() const { return reason_; }
  // The requested length of `intervalTooLong`.
  double seconds() const { return seconds_; }

  friend bool operator==(const BoundedMonoAudioReaderError& a, const BoundedMonoAudioReaderError& b) {
    return a.case_ == b.case_ && a.path_ == b.path_ && a.reason_ == b.reason_ && a.seconds_ == b.seconds_;
  }

private:
  BoundedMonoAudioReaderError(Case c, std::string path, std::string reason, double seconds, std::string message);
  Case case_;
  std::string path_;
  std::string reason_;
  double seconds_;
};

}  // namespace korvello
