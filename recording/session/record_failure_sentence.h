// The cause of a failure that a user meets around a record (its files, the
// library's store, the recording's audio and its preparation), and the
// sentence the window shows for it: never the error's own text, which names
// cases, errno values and the store's words; the log keeps that.
//
// Pure functions; any thread.
#pragma once

#include <exception>
#include <string>

#include "domain/settings/app_strings.h"
#include "domain/settings/record_failure_cause.h"

namespace korvello {

// A null pointer, and an error of no known kind, is `unexpected`. A full
// disk is `diskFull` whichever error carries it; nested errors are looked
// through.
RecordFailureCause recordFailureCause(const std::exception_ptr& error);

// `AppStrings::recordFailureCause` of `recordFailureCause(error)`.
std::string recordFailureSentence(const std::exception_ptr& error, const AppStrings& strings);

}  // namespace korvello
