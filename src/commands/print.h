// The print commands: "get_printers" (the system's printers and the default
// one) and "print_cards" (queue order cards for the print loop).
#pragma once

#include <string>
#include <vector>

#include "app_ctx.h"
#include "print/print_jobs.h"
#include "print/print_service.h"
#include "result.h"

namespace zv {

// Checks that printing is configured, sorts the ids in one database job,
// queues the printable ones and wakes the print loop.
Result<PrintCardsResult> print_cards(AppCtx& ctx, std::vector<std::string> order_ids, bool force);

void register_print_commands();

}  // namespace zv
