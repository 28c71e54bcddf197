// PowerShell's printer list and printing through SumatraPDF. Only the choice
// of these backends is Windows-only: the parsing, the search and the
// arguments build and run everywhere, so they are tested on every platform.
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "utf8.h"
#include "platform/printers.h"
#include "platform/process.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace zv::platform {

namespace {

// Compares without using the locale: only ASCII 'A' to 'Z' are lowered, so "True" and "TRUE"
// match, while "true " or "yes" do not, and any length other than four fails at once.
bool equals_true_ignoring_ascii_case(std::string_view s) {
    if (s.size() != 4) return false;
    const char* want = "true";
    for (std::size_t i = 0; i < 4; ++i) {
        char c = s[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != want[i]) return false;
    }
    return true;
}

// Gives the folder of the running program, or nothing when its path cannot be read. On Windows the
// buffer holds 32768 wide characters, and a result that fills it counts as cut off and is refused;
// elsewhere the /proc/self/exe link is read, so a system without that link answers nothing.
std::optional<std::filesystem::path> running_executable_dir() {
#ifdef _WIN32
    std::wstring buf(32768, L'\0');
    const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0 || n >= buf.size()) return std::nullopt;
    buf.resize(n);
    std::filesystem::path exe(buf);
#else
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
#endif
    if (!exe.has_parent_path()) return std::nullopt;
    return exe.parent_path();
}

// An environment variable as UTF-8 text; nothing when unset or not text.
std::optional<std::string> environment_text(const char* name) {
#ifdef _WIN32
    // The name is widened byte by byte, which holds only for ASCII names like the three searched
    // for. The first call reports the size including the terminator; the second returns the length
    // without it, and the resize keeps that length.
    std::wstring wname(name, name + std::strlen(name));
    const DWORD n = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
    if (n == 0) return std::nullopt;
    std::wstring value(n, L'\0');
    const DWORD got = GetEnvironmentVariableW(wname.c_str(), value.data(), n);
    value.resize(got);
    const int len = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, value.data(), static_cast<int>(value.size()),
                                        nullptr, 0, nullptr, nullptr);
    if (len <= 0 && !value.empty()) return std::nullopt;
    std::string out(static_cast<std::size_t>(len), '\0');
    WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, value.data(), static_cast<int>(value.size()), out.data(), len,
                        nullptr, nullptr);
    return out;
#else
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    std::string value(v);
    // A value that utf8_lossy would change holds invalid UTF-8, so it is refused rather than
    // passed on with replacement characters.
    if (utf8_lossy(value) != value) return std::nullopt;
    return value;
#endif
}

}  // namespace

std::vector<std::string> powershell_printer_query_args() {
    return {"-NoProfile", "-NonInteractive", "-Command", kPowerShellPrinterQuery};
}

// Each line reads "<default flag>|<name>" and is split at the first bar, so a name may itself hold
// bars. Lines with no bar, or with nothing after it, are skipped. For example "True|Office" lists
// Office and makes it the default, while "False|Lab|2" lists "Lab|2". When several lines say true,
// the last one wins.
PrinterList parse_printer_lines(std::string_view text) {
    PrinterList list;
    for (const std::string& raw : split_output_lines(text)) {
        const std::string line = trim_white_space(raw);
        const std::size_t bar = line.find('|');
        if (bar == std::string::npos) continue;
        std::string name = line.substr(bar + 1);
        if (name.empty()) continue;
        if (equals_true_ignoring_ascii_case(std::string_view(line).substr(0, bar))) list.default_printer = name;
        list.printers.push_back(std::move(name));
    }
    return list;
}

std::filesystem::path powershell_path(const std::filesystem::path& system_dir) {
    return system_dir / "WindowsPowerShell" / "v1.0" / "powershell.exe";
}

Result<PrinterList> PowerShellPrinterQuery::list_printers() const {
    ZV_TRY_ASSIGN(std::string out, run_process(program_, powershell_printer_query_args(), kPrinterListTimeLimit));
    return parse_printer_lines(out);
}

// The candidates come in order of preference: next to the running program, then under
// ProgramFiles, ProgramFiles(x86) and LOCALAPPDATA. Values that are unset, empty or relative are
// skipped, so no path relative to the working directory is ever tried. With no env function, only
// the program's own folder is tried.
std::vector<std::filesystem::path> sumatra_candidates(const SumatraSearch& search) {
    std::vector<std::filesystem::path> out;
    if (search.exe_dir && !search.exe_dir->empty()) out.push_back(*search.exe_dir / "SumatraPDF.exe");
    for (const char* var : {"ProgramFiles", "ProgramFiles(x86)", "LOCALAPPDATA"}) {
        if (!search.env) break;
        const std::optional<std::string> value = search.env(var);
        if (!value || value->empty()) continue;
        // Building the path from a u8string makes the UTF-8 text read as UTF-8 rather than in the
        // local code page.
        const std::filesystem::path base(std::u8string(value->begin(), value->end()));
        if (!base.is_absolute()) continue;
        out.push_back(base / "SumatraPDF" / "SumatraPDF.exe");
    }
    return out;
}

std::optional<std::filesystem::path> find_sumatra_pdf(const SumatraSearch& search) {
    for (const auto& candidate : sumatra_candidates(search)) {
        std::error_code ec;
        // The error-code form keeps an unreadable candidate from throwing; such a candidate counts
        // as absent and the search goes on.
        if (std::filesystem::is_regular_file(candidate, ec)) return candidate;
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> find_sumatra_pdf() {
    return find_sumatra_pdf(SumatraSearch{running_executable_dir(), environment_text});
}

std::vector<std::string> sumatra_print_args(const std::string& printer, const std::filesystem::path& file) {
    return {"-print-to", printer, "-silent", path_text(file)};
}

Status SumatraPrintBackend::print_file(const std::string& printer, const std::filesystem::path& file) const {
    // An empty finder counts as not found, so the print fails with kSumatraMissing and nothing is
    // run.
    const std::optional<std::filesystem::path> program = finder_ ? finder_() : std::nullopt;
    if (!program) return AppError::other(kSumatraMissing);
    ZV_TRY(run_process(path_text(*program), sumatra_print_args(printer, file), kPrintTimeLimit));
    return {};
}

}  // namespace zv::platform
