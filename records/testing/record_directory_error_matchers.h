// Test helpers that run a call and say how it failed: the case of a
// `RecordDirectoryCoordinatorError`, the errno of a `FileError`, the kind of a
// `JsonError`. Each answers "none" when the call returned normally or threw
// something else, so an assertion on it fails with a readable value.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "core/file_error.h"
#include "core/json.h"
#include "records/directory/record_deletion_failure.h"
#include "records/directory/record_directory_coordinator_error.h"

namespace korvello::testing {

template <class F>
std::optional<RecordDirectoryCoordinatorError::Case> coordinatorErrorOf(F&& call) {
  try {
    std::forward<F>(call)();
  } catch (const RecordDirectoryCoordinatorError& error) {
    return error.errorCase();
  } catch (...) {
  }
  return std::nullopt;
}

template <class F>
std::optional<int> errnoOf(F&& call) {
  try {
    std::forward<F>(call)();
  } catch (const FileError& error) {
    return error.errnoValue();
  } catch (...) {
  }
  return std::nullopt;
}

template <class F>
std::optional<JsonError::Kind> jsonErrorOf(F&& call) {
  try {
    std::forward<F>(call)();
  } catch (const JsonError& error) {
    return error.kind();
  } catch (...) {
  }
  return std::nullopt;
}

// The same for an error already caught (null: none).
inline std::optional<RecordDirectoryCoordinatorError::Case> coordinatorErrorIn(const std::exception_ptr& error) {
  if (!error) return std::nullopt;
  return coordinatorErrorOf([&] { std::rethrow_exception(error); });
}

inline std::optional<int> errnoIn(const std::exception_ptr& error) {
  if (!error) return std::nullopt;
  return errnoOf([&] { std::rethrow_exception(error); });
}

// The deletion failure `error` holds, or none.
inline std::optional<RecordDeletionFailure> deletionFailureIn(const std::exception_ptr& error) {
  if (!error) return std::nullopt;
  try {
    std::rethrow_exception(error);
  } catch (const RecordDeletionFailure& failure) {
    return failure;
  } catch (...) {
  }
  return std::nullopt;
}

// The coordinator's case of the step that made a deletion fail, or none.
inline std::optional<RecordDirectoryCoordinatorError::Case> deletionCauseIn(const std::exception_ptr& error) {
  auto failure = deletionFailureIn(error);
  return failure ? coordinatorErrorIn(failure->cause()) : std::nullopt;
}

}  // namespace korvello::testing
