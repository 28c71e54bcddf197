// JSON as the core writes it: members keep the order in which they are set,
// because payloads, answers and settings.json have a fixed member order.
#pragma once

#include <nlohmann/json.hpp>

namespace zv {
using Json = nlohmann::ordered_json;
}  // namespace zv
