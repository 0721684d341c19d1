// Readers of command arguments given as Values, with the reader's type-error texts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json/result.hpp"
#include "json/value.hpp"

namespace tw::json {

// Each reads one argument value; errors have no position suffix, e.g.
//   read_i64(1.5)        -> "invalid type: floating point `1.5`, expected i64"
//   read_i64("10")       -> "invalid type: string \"10\", expected i64"
//   read_string(5)       -> "invalid type: integer `5`, expected a string"
//   read_bool(null)      -> "invalid type: null, expected a boolean"
//   read_string_array({})-> "invalid type: map, expected a sequence"
Result<std::string> read_string(const Value& v);
Result<std::int64_t> read_i64(const Value& v);
Result<std::uint64_t> read_u64(const Value& v);
Result<bool> read_bool(const Value& v);
Result<double> read_f64(const Value& v);
Result<std::vector<std::string>> read_string_array(const Value& v);

// How a type error names the value it got: "integer `5`", "floating point
// `1.5`", "string \"x\"", "boolean `true`", "null", "sequence", "map".
std::string describe_unexpected(const Value& v);

// "invalid type: <described v>, expected <expected>"
Error invalid_type_error(const Value& v, std::string_view expected);

}  // namespace tw::json
