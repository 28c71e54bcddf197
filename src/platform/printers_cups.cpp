// CUPS through its command-line programs: "lpstat" lists the destinations
// and the default one, "lp" queues a file. They run with LC_ALL=C, so their
// texts are the fixed English ones parsed here.
#include "utf8.h"
#include "platform/printers.h"
#include "platform/process.h"

namespace zv::platform {

namespace {
constexpr std::string_view kDefaultPrefix = "system default destination: ";
}

PrinterList parse_lpstat(std::string_view destinations, std::string_view default_line) {
    PrinterList list;
    for (const std::string& raw : split_output_lines(destinations)) {
        std::string name = trim_white_space(raw);
        if (!name.empty()) list.printers.push_back(std::move(name));
    }
    for (const std::string& raw : split_output_lines(default_line)) {
        const std::string line = trim_white_space(raw);
        if (line.starts_with(kDefaultPrefix)) {
            std::string name = trim_white_space(std::string_view(line).substr(kDefaultPrefix.size()));
            if (!name.empty()) list.default_printer = std::move(name);
        }
    }
    return list;
}

Result<PrinterList> CupsPrinterQuery::list_printers() const {
    ZV_TRY_ASSIGN(std::string destinations, run_process("lpstat", {"-e"}, kPrinterListTimeLimit));
    ZV_TRY_ASSIGN(std::string default_line, run_process("lpstat", {"-d"}, kPrinterListTimeLimit));
    return parse_lpstat(destinations, default_line);
}

std::vector<std::string> lp_print_args(const std::string& printer, const std::filesystem::path& file) {
    return {"-d", printer, "--", file.string()};
}

Status CupsPrintBackend::print_file(const std::string& printer, const std::filesystem::path& file) const {
    ZV_TRY(run_process("lp", lp_print_args(printer, file), kPrintTimeLimit));
    return {};
}

}  // namespace zv::platform
