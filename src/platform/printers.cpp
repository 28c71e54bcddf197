/*
 * Holds the platform-independent parts of printing: the JSON form of a printer list, turning paths
 * into text, splitting program output into lines, and choosing the printer query and print backend
 * for the build's platform (PowerShell and SumatraPDF on Windows, CUPS elsewhere).
 */
#include "platform/printers.h"

#include "utf8.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace zv::platform {

Json PrinterList::to_json() const {
    Json j = Json::object();
    j["printers"] = printers;
    // An absent default is written as JSON null, so the key is always present.
    j["default"] = default_printer ? Json(*default_printer) : Json(nullptr);
    return j;
}

std::string path_text(const std::filesystem::path& p) {
#ifdef _WIN32
    const std::wstring& w = p.native();
    if (w.empty()) return {};
    // Without WC_ERR_INVALID_CHARS a lone surrogate becomes U+FFFD.
    const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
    return s;
#else
    return utf8_lossy(p.native());
#endif
}

std::vector<std::string> split_output_lines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t lf = text.find('\n', start);
        std::string_view line = (lf == std::string_view::npos) ? text.substr(start) : text.substr(start, lf - start);
        // A carriage return is dropped only before a line feed, so "a\r\nb\r" gives "a" and "b\r".
        if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.emplace_back(line);
        if (lf == std::string_view::npos) break;
        start = lf + 1;
    }
    return lines;
}

std::shared_ptr<PrinterQuery> system_printer_query() {
#ifdef _WIN32
    wchar_t dir[MAX_PATH + 1] = {};
    const UINT n = GetSystemDirectoryW(dir, MAX_PATH);
    // A return above MAX_PATH means the buffer was too small, so the fixed system folder is used
    // instead.
    std::filesystem::path system_dir = (n > 0 && n <= MAX_PATH) ? std::filesystem::path(dir)
                                                                : std::filesystem::path(L"C:\\Windows\\System32");
    return std::make_shared<PowerShellPrinterQuery>(path_text(powershell_path(system_dir)));
#else
    return std::make_shared<CupsPrinterQuery>();
#endif
}

std::shared_ptr<PrintBackend> system_print_backend() {
#ifdef _WIN32
    // The search is passed in as a function rather than run here.
    return std::make_shared<SumatraPrintBackend>([] { return find_sumatra_pdf(); });
#else
    return std::make_shared<CupsPrintBackend>();
#endif
}

}  // namespace zv::platform
