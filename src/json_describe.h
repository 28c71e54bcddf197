// How the strict JSON readers name a value in their error texts ("invalid
// type: {value}, expected {what}"): the same words for the command arguments
// of the page and for the records of the order service's answers.
#pragma once

#include <string>

#include "json.h"

namespace zv {

// "null", "boolean `true`", "integer `5`", "floating point `2.0`",
// "string \"text\"", "sequence", "map". A string shows a backslash before
// each double quote and backslash, \t \r \n \0, and \u{hex} for the other
// characters that cannot be seen.
std::string json_value_description(const Json& value);

// A double in its shortest form that reads back: 12.0, 1000.0, 0.001, 1.5,
// 1.5e-7, 1e+16 (decimal form for powers of ten from -5 to 15).
std::string json_double_text(double d);

}  // namespace zv
