/*
 * Registers "get_printers" and "print_cards". print_cards checks the print service and its
 * settings, sorts the ids in one database job, queues the printable ones and then wakes the print
 * loop.
 */
#include "commands/print.h"

#include "command_table.h"
#include "platform/printers.h"
#include "print/print_service.h"

namespace zv {

namespace {

AppCtx& context(CommandCall& call) {
    if (!call.ctx) throw std::logic_error("no application state registered");
    return *call.ctx;
}

}  // namespace

Result<PrintCardsResult> print_cards(AppCtx& ctx, std::vector<std::string> order_ids, bool force) {
    // A missing print service and unconfigured printing settings give the same error.
    if (!ctx.print) return AppError::other(kPrintingNotConfigured);
    PrintService& service = *ctx.print;
    if (!printing_configured(settings_snapshot(service.settings))) return AppError::other(kPrintingNotConfigured);
    ZV_TRY_ASSIGN(PrintCardsResult sorted, classify_print_requests_db(service.db, std::move(order_ids), force).wait());
    // Only the queued part of the sorted result is handed to the service, while the whole sorted
    // result goes back to the page.
    service.queue_requested(sorted.queued, force);
    // The wake-up comes after queueing, so the loop finds the new requests.
    service.wake_up();
    return sorted;
}

void register_print_commands() {
    register_command("get_printers", Runs::Task, [](CommandCall&) -> Result<Json> {
        ZV_TRY_ASSIGN(auto list, platform::system_printer_query()->list_printers());
        return list.to_json();
    });
    register_command("print_cards", Runs::Task, [](CommandCall& call) -> Result<Json> {
        auto ids = call.args.texts("orderIds");
        const bool force = call.args.boolean("force");
        ZV_TRY_ASSIGN(auto result, print_cards(context(call), std::move(ids), force));
        return result.to_json();
    });
}

}  // namespace zv
