// Judging an answer of the order service: its JSON envelope
// {"status","data","error","message"}, throttling (509 with Retry-After) and
// the error text the user sees.
#pragma once

#include <cstdint>

#include "api/http.h"
#include "json.h"
#include "result.h"

namespace zv {

// The whole parsed JSON value of an accepted answer, or the answer's error:
// 509 -> Throttled; a body that is not JSON -> Api "Nieprawidłowa odpowiedź
// serwera (HTTP n)."; "status" true (any HTTP status) or "status" false with a
// 2xx status -> the value; anything else -> Api with "error", else "message",
// else "Błąd serwera (HTTP n).".
// An accepted answer may still say "status": false; callers that give it a
// meaning test it themselves (see envelope_status_false).
Result<Json> parse_api_answer(const http::Response& answer);

// The wait of a 509 answer: the first Retry-After as whole seconds; 3600 when
// missing or unreadable (the date form included).
AppError retry_after_secs_from(const http::Headers& headers);
std::uint64_t retry_after_seconds(const http::Headers& headers);

// The "data" member of an accepted answer (null when absent).
Json envelope_data(const Json& answer);
// True when the answer is an object whose "status" is the boolean false.
bool envelope_status_false(const Json& answer);

}  // namespace zv
