// The system's printers: listing them and sending a PDF file to one.
//
// Two seams keep the platform apart from the print service: PrinterQuery
// lists the printers, PrintBackend prints a file. On Linux both talk to CUPS
// through its command-line programs; on Windows PowerShell lists the printers
// and SumatraPDF prints. Every outside program runs through run_process.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json.h"
#include "result.h"

namespace zv::platform {

// The answer of "get_printers".
struct PrinterList {
    std::vector<std::string> printers;  // in the system's order, duplicates kept
    std::optional<std::string> default_printer;

    // {"printers":[...],"default":name or null}, both keys always.
    Json to_json() const;
    bool operator==(const PrinterList&) const = default;
};

class PrinterQuery {
public:
    virtual ~PrinterQuery() = default;
    virtual Result<PrinterList> list_printers() const = 0;
};

class PrintBackend {
public:
    virtual ~PrintBackend() = default;
    // Hands `file` to the printer named `printer`; done when the system has
    // accepted the job.
    virtual Status print_file(const std::string& printer, const std::filesystem::path& file) const = 0;
};

// The backends of the platform the program was built for.
std::shared_ptr<PrinterQuery> system_printer_query();
std::shared_ptr<PrintBackend> system_print_backend();

// Time limits of the outside programs.
inline constexpr std::chrono::milliseconds kPrinterListTimeLimit{std::chrono::seconds(30)};
inline constexpr std::chrono::milliseconds kPrintTimeLimit{std::chrono::minutes(2)};

// A path as UTF-8 text; what has no text form becomes U+FFFD.
std::string path_text(const std::filesystem::path& p);

// ---- Output lines -------------------------------------------------------

// Splits program output into lines: each ends at a line feed, which goes
// (with a carriage return right before it); a last line without a line feed
// counts; a line feed at the very end adds no empty line.
std::vector<std::string> split_output_lines(std::string_view text);

// ---- Windows: PowerShell and SumatraPDF --------------------------------

// The printer query: one line per printer, "True|Name" or "False|Name".
inline constexpr const char* kPowerShellPrinterQuery =
    "Get-CimInstance Win32_Printer | ForEach-Object { $_.Default.ToString() + '|' + $_.Name }";
std::vector<std::string> powershell_printer_query_args();

// Reads the query's output: a line is trimmed, split at its first "|"; the
// name (the rest, bars included) must not be empty; a marker equal to "true"
// in any case makes the name the default (the last such line wins).
PrinterList parse_printer_lines(std::string_view text);

// PowerShell by its absolute path under the system folder, never through
// the program search (which would also look in the current folder).
std::filesystem::path powershell_path(const std::filesystem::path& system_dir);

class PowerShellPrinterQuery final : public PrinterQuery {
public:
    explicit PowerShellPrinterQuery(std::string program) : program_(std::move(program)) {}
    Result<PrinterList> list_printers() const override;

private:
    std::string program_;
};

// Where SumatraPDF is looked for: the running program's folder, then
// "ProgramFiles", "ProgramFiles(x86)" and "LOCALAPPDATA" (each with
// SumatraPDF\SumatraPDF.exe). The environment is read through `env`.
struct SumatraSearch {
    std::optional<std::filesystem::path> exe_dir;
    std::function<std::optional<std::string>(const char* name)> env;
};
// The candidates in the order they are tried. A variable that is unset,
// empty or not an absolute path gives no candidate: a relative one would
// make the search depend on the current folder.
std::vector<std::filesystem::path> sumatra_candidates(const SumatraSearch& search);
// The first candidate that is a file (links followed; a folder does not count).
std::optional<std::filesystem::path> find_sumatra_pdf(const SumatraSearch& search);
// The same over this process's environment and executable.
std::optional<std::filesystem::path> find_sumatra_pdf();

inline constexpr const char* kSumatraMissing =
    "Nie znaleziono SumatraPDF.exe — wymagany do drukowania na Windows (zainstaluj SumatraPDF albo umieść "
    "SumatraPDF.exe obok aplikacji).";
// "-print-to", the printer, "-silent", the file.
std::vector<std::string> sumatra_print_args(const std::string& printer, const std::filesystem::path& file);

class SumatraPrintBackend final : public PrintBackend {
public:
    using Finder = std::function<std::optional<std::filesystem::path>()>;
    explicit SumatraPrintBackend(Finder finder) : finder_(std::move(finder)) {}
    Status print_file(const std::string& printer, const std::filesystem::path& file) const override;

private:
    Finder finder_;
};

// ---- Linux: CUPS --------------------------------------------------------

// Reads "lpstat -e" (one destination per line) and "lpstat -d"
// ("system default destination: NAME" or "no system default destination").
PrinterList parse_lpstat(std::string_view destinations, std::string_view default_line);

class CupsPrinterQuery final : public PrinterQuery {
public:
    Result<PrinterList> list_printers() const override;
};

// "lp -d NAME -- FILE": the "--" keeps a file name that starts with a dash a
// file name.
std::vector<std::string> lp_print_args(const std::string& printer, const std::filesystem::path& file);

class CupsPrintBackend final : public PrintBackend {
public:
    Status print_file(const std::string& printer, const std::filesystem::path& file) const override;
};

}  // namespace zv::platform
