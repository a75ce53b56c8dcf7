// The names of core's JSON types, for headers that only mention them; the
// helpers and the library itself are in core/json.h.
#pragma once

#include <nlohmann/json_fwd.hpp>

namespace korvello {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;
class JsonError;

}  // namespace korvello
