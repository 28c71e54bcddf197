// The real CUPS printer the print tests print to: a cups-pdf queue made the
// default by tests/print/cups_fixture.sh, which starts cupsd when none runs.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace zv::test {

struct CupsPdfPrinter {
    std::string name;
    std::filesystem::path out_dir;  // where cups-pdf writes the PDFs it prints
};

// Runs the set-up script once per process. Nothing when no scheduler can be
// had on this machine; `skip_reason()` then says why.
const std::optional<CupsPdfPrinter>& cups_pdf_printer();
const std::string& cups_skip_reason();

// Waits (bounded) for a PDF whose name starts with `stem` and a dot (cups-pdf
// names its output after the printed file) to appear complete
// in `dir`; answers its path.
std::optional<std::filesystem::path> wait_for_printed_pdf(const std::filesystem::path& dir, const std::string& stem,
                                                          std::chrono::seconds limit);

}  // namespace zv::test

#define ZV_REQUIRE_CUPS()                                                            \
    do {                                                                             \
        if (!::zv::test::cups_pdf_printer()) GTEST_SKIP() << ::zv::test::cups_skip_reason(); \
    } while (0)
