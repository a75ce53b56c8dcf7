// The base of every typed error in Korvello.
//
// Errors are enumerations of cases; each error type derives from `Error` so
// that borders (Qt slots, detached tasks, C functions) can catch one type.
// `domain()` is the error type's name and `code()` the case's position as the
// owning component defines it: user-visible texts print both.
#pragma once

#include <exception>
#include <string>

namespace korvello {

class Error : public std::exception {
public:
  Error(std::string domain, int code, std::string message)
      : domain_(std::move(domain)), code_(code), message_(std::move(message)) {}

  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& domain() const noexcept { return domain_; }
  int code() const noexcept { return code_; }
  const std::string& message() const noexcept { return message_; }

private:
  std::string domain_;
  int code_;
  std::string message_;
};

// The message of a caught exception for a log line: `what()` of a standard
// exception, else "unknown error". A null pointer also gives "unknown error".
std::string describe(const std::exception_ptr& error);

}  // namespace korvello
