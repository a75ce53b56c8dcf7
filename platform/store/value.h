// The values a persistent model stores: one `Value` per property, with the
// attribute types of the schema. Plain values, shareable across threads.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "core/date.h"
#include "core/uuid.h"

namespace korvello::store {

enum class AttributeType { uuid, string, date, double_, boolean, int64 };

// `std::monostate` is an absent value. A to-one relationship holds the
// primary key of its target as `std::int64_t`.
using Value = std::variant<std::monostate, Uuid, std::string, Date, double, bool, std::int64_t>;

inline bool isAbsent(const Value& value) { return std::holds_alternative<std::monostate>(value); }

// The order the store sorts by: absent first, then numbers (dates, doubles,
// Booleans and integers compare by number), then texts by their bytes, then
// UUIDs by their bytes. Returns <0, 0, >0.
int compareValues(const Value& a, const Value& b);

// Dates keep the precision of the store (seconds since 1970 as a double, read
// back to the microsecond), so that a value reads the same before and after
// a save.
Date storedDate(Date date);

}  // namespace korvello::store
