/*
 * Finds the CUPS PDF printer by running the set-up script at most once per process, under
 * std::call_once. The result is kept as either the printer that the script's last output line
 * names or a reason to skip. cups_skip_reason calls cups_pdf_printer first, so the reason is
 * filled in before it is read. wait_for_printed_pdf polls a folder every 100 ms until a complete
 * PDF named after the stem appears or the limit passes.
 */
#include "print/cups_fixture.h"

#include <mutex>
#include <sstream>
#include <thread>

#include "platform/process.h"
#include "print/temp_dir.h"

namespace zv::test {

namespace {
// Exactly one of these ends up set: the printer, or the skip reason.
std::optional<CupsPdfPrinter> g_printer;
std::string g_skip;
std::once_flag g_once;

void set_up() {
    const std::string script = std::string(ZV_SOURCE_DIR) + "/tests/print/cups_fixture.sh";
    // The script gets two minutes, which includes starting a scheduler.
    auto r = platform::run_process("bash", {script}, std::chrono::seconds(120));
    if (!r.ok()) {
        g_skip = "no CUPS scheduler with a PDF printer here: " + r.error().message();
        return;
    }
    // The last line: "<printer> <folder>".
    std::string last;
    std::istringstream lines(r.value());
    // Only the last non-empty line counts, so earlier output and trailing blank lines are ignored.
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) last = line;
    // The split is at the first space, so the printer name cannot contain one, while the folder
    // may.
    const auto blank = last.find(' ');
    if (blank == std::string::npos) {
        g_skip = "the CUPS set-up script answered no printer: " + r.value();
        return;
    }
    g_printer = CupsPdfPrinter{last.substr(0, blank), last.substr(blank + 1)};
}
}  // namespace

const std::optional<CupsPdfPrinter>& cups_pdf_printer() {
    std::call_once(g_once, set_up);
    return g_printer;
}

const std::string& cups_skip_reason() {
    // Called only so that the set-up has run and g_skip is final.
    cups_pdf_printer();
    return g_skip;
}

std::optional<std::filesystem::path> wait_for_printed_pdf(const std::filesystem::path& dir, const std::string& stem,
                                                          std::chrono::seconds limit) {
    // With a zero limit the folder is scanned once before returning, which is how TearDown finds
    // files to remove.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        std::error_code ec;
        // A missing or unreadable folder yields no entries instead of throwing; the loop then
        // waits out the limit.
        for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
            const std::string name = entry.path().filename().string();
            // The dot after the stem keeps the stem "zvha1" from matching a file named
            // "zvha12.pdf".
            if (!name.starts_with(stem + ".") || !name.ends_with(".pdf")) continue;
            // cups-pdf writes through Ghostscript: done once the trailer is there.
            const std::string bytes = read_file(entry.path());
            if (bytes.starts_with("%PDF-") && bytes.find("%%EOF") != std::string::npos) return entry.path();
        }
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

}  // namespace zv::test
