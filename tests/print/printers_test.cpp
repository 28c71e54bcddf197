// The printer layer: the parsing and argument building of both platforms,
// the SumatraPDF search, PowerShell and SumatraPDF run as real (stand-in)
// programs through the seam, and CUPS for real.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "fake_service/card_pdf.h"
#include "platform/printers.h"
#include "platform/process.h"
#include "print/cups_fixture.h"
#include "print/temp_dir.h"

namespace zv::platform {
namespace {

using zv::test::TempDir;
using namespace std::chrono_literals;

// One table row: the raw query output, the names expected in order, and the expected default. what
// names the row in failure messages.
struct LinesCase {
    const char* what;
    std::string output;
    std::vector<std::string> printers;
    std::optional<std::string> default_printer;
};

TEST(PrinterLines, ReadsTheQueryOutput) {
    // A line splits at its first bar into marker and name. The whole line is trimmed, a
    // non-breaking space included, but a blank right after the bar stays in the name. Only a
    // marker equal to true in any case marks the default, and a later marked line replaces it. An
    // empty name is dropped without changing the default, while duplicates stay.
    const std::vector<LinesCase> cases = {
        {"default marked", "True|A\nFalse|B\n", {"A", "B"}, "A"},
        {"last marked line wins", "TRUE|A\ntrue|B\n", {"A", "B"}, "B"},
        {"any case of true", "tRuE|A\r\n", {"A"}, "A"},
        {"markers that are not true", "True |A\nyes|B\n1|C\n|D\n", {"A", "B", "C", "D"}, std::nullopt},
        {"empty name skipped, default unchanged", "True|A\nTrue|\n", {"A"}, "A"},
        {"surrounding white space and CRLF", "   False|A   \r\n", {"A"}, std::nullopt},
        {"blank after the bar stays", "False| A\n", {" A"}, std::nullopt},
        {"further bars belong to the name", "False|A|B\n", {"A|B"}, std::nullopt},
        {"lines without a bar", "Get-CimInstance : error\n\nFalse|A", {"A"}, std::nullopt},
        {"duplicates kept", "False|A\nFalse|A\n", {"A", "A"}, std::nullopt},
        {"no output", "", {}, std::nullopt},
        {"non-breaking space trimmed like any white space", "\xC2\xA0True|A\xC2\xA0", {"A"}, "A"},
    };
    for (const auto& c : cases) {
        const PrinterList list = parse_printer_lines(c.output);
        EXPECT_EQ(list.printers, c.printers) << c.what;
        EXPECT_EQ(list.default_printer, c.default_printer) << c.what;
    }
}

TEST(PrinterLines, SplitsLinesAsTheProgramWroteThem) {
    // LF ends a line and a CR just before it is dropped, but a lone CR stays inside the line. A
    // final LF adds no empty line, while an empty line between two LFs is kept.
    EXPECT_EQ(split_output_lines("a\r\nb\nc"), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(split_output_lines("a\n"), (std::vector<std::string>{"a"}));
    EXPECT_EQ(split_output_lines("a\n\n"), (std::vector<std::string>{"a", ""}));
    EXPECT_EQ(split_output_lines("a\rb\n"), (std::vector<std::string>{"a\rb"}));
    EXPECT_TRUE(split_output_lines("").empty());
}

TEST(PrinterListJson, AlwaysBothKeysInOrder) {
    // Both keys are always present in this order; an absent default is written as null.
    EXPECT_EQ(PrinterList{}.to_json().dump(), R"({"printers":[],"default":null})");
    EXPECT_EQ((PrinterList{{"A", "A"}, "A"}).to_json().dump(), R"({"printers":["A","A"],"default":"A"})");
}

TEST(LpstatOutput, ListsDestinationsAndTheDefault) {
    // The first text lists one destination per line, with names containing a slash kept whole. The
    // second text gives the default, and "no system default destination" leaves it absent.
    EXPECT_EQ(parse_lpstat("PDF\nOffice/duplex\n", "system default destination: Office/duplex\n"),
              (PrinterList{{"PDF", "Office/duplex"}, "Office/duplex"}));
    EXPECT_EQ(parse_lpstat("PDF\n", "no system default destination\n"), (PrinterList{{"PDF"}, std::nullopt}));
    EXPECT_EQ(parse_lpstat("", ""), PrinterList{});
}

TEST(WindowsCommandLine, QuotesSoTheRuntimeSplitsItBack) {
    struct Q {
        std::string arg, quoted;
    };
    // A trailing backslash inside quotes is doubled, as in C:\Program Files\, so it is not read as
    // escaping the closing quote. Backslashes not followed by a quote stay single. An empty
    // argument becomes a pair of quotes, and a tab forces quoting.
    const std::vector<Q> cases = {
        {"abc", "abc"},
        {"", "\"\""},
        {"a b", "\"a b\""},
        {"a\"b", "\"a\\\"b\""},
        {"a\\b", "a\\b"},
        {"C:\\Program Files\\", "\"C:\\Program Files\\\\\""},
        {"a\\\\\"b", "\"a\\\\\\\\\\\"b\""},
        {"tab\there", "\"tab\there\""},
        {"-print-to", "-print-to"},
    };
    for (const auto& c : cases) EXPECT_EQ(quote_windows_argument(c.arg), c.quoted) << c.arg;

    // The printer name with quotes and spaces is quoted and escaped. The file path has no blank,
    // so it stays bare.
    EXPECT_EQ(windows_command_line("C:\\Program Files\\SumatraPDF\\SumatraPDF.exe",
                                   sumatra_print_args("HP \"Biuro\"", "C:\\Users\\Ola\\summaries\\12.pdf")),
              "\"C:\\Program Files\\SumatraPDF\\SumatraPDF.exe\" -print-to \"HP \\\"Biuro\\\"\" -silent "
              "C:\\Users\\Ola\\summaries\\12.pdf");
    // The whole PowerShell command is one argument, quoted once because it contains spaces.
    EXPECT_EQ(windows_command_line("powershell.exe", powershell_printer_query_args()),
              "powershell.exe -NoProfile -NonInteractive -Command \"Get-CimInstance Win32_Printer | "
              "ForEach-Object { $_.Default.ToString() + '|' + $_.Name }\"");
}

TEST(PowerShell, RunByItsAbsolutePathUnderTheSystemFolder) {
    // A full path built under the given system folder, not a bare program name.
    const auto p = powershell_path("/windows/System32");
    EXPECT_TRUE(p.is_absolute());
    EXPECT_EQ(p, std::filesystem::path("/windows/System32/WindowsPowerShell/v1.0/powershell.exe"));
}

class SumatraSearchTest : public ::testing::Test {
protected:
    TempDir dir;
    std::map<std::string, std::string> env;

    SumatraSearch search(std::optional<std::filesystem::path> exe_dir) {
        // The environment lookup reads only the test's map, so no real variable affects the
        // search.
        return SumatraSearch{std::move(exe_dir), [this](const char* name) -> std::optional<std::string> {
                                 auto it = env.find(name);
                                 if (it == env.end()) return std::nullopt;
                                 return it->second;
                             }};
    }
    std::filesystem::path install_under(const std::string& base) {
        const auto exe = dir / base / "SumatraPDF" / "SumatraPDF.exe";
        zv::test::write_file(exe, "MZ");
        return exe;
    }
};

TEST_F(SumatraSearchTest, PrefersTheProgramsOwnFolder) {
    const auto beside = dir / "app" / "SumatraPDF.exe";
    zv::test::write_file(beside, "MZ");
    install_under("pf");
    env["ProgramFiles"] = (dir / "pf").string();
    // In the program's own folder the file sits directly there, with no SumatraPDF subfolder, and
    // it wins over an installed copy.
    EXPECT_EQ(find_sumatra_pdf(search(dir / "app")), beside);
}

TEST_F(SumatraSearchTest, TriesTheFoldersInOrderAndSkipsUnsetOnes) {
    const auto local = install_under("local");
    env["ProgramFiles"] = (dir / "pf").string();  // nothing installed there
    env["LOCALAPPDATA"] = (dir / "local").string();
    // Candidates come only from variables that are set; ProgramFiles(x86) is unset here.
    // find_sumatra_pdf returns the first candidate that exists.
    EXPECT_EQ(sumatra_candidates(search(std::nullopt)),
              (std::vector<std::filesystem::path>{dir / "pf" / "SumatraPDF" / "SumatraPDF.exe", local}));
    EXPECT_EQ(find_sumatra_pdf(search(std::nullopt)), local);

    const auto x86 = install_under("x86");
    env["ProgramFiles(x86)"] = (dir / "x86").string();
    // Once set, ProgramFiles(x86) comes before LOCALAPPDATA, so the copy under it is found first.
    EXPECT_EQ(find_sumatra_pdf(search(std::nullopt)), x86);
}

TEST_F(SumatraSearchTest, AFolderOfThatNameDoesNotCount) {
    // Folders named SumatraPDF.exe exist in both places; only a file counts.
    std::filesystem::create_directories(dir / "app" / "SumatraPDF.exe");
    std::filesystem::create_directories(dir / "pf" / "SumatraPDF" / "SumatraPDF.exe");
    env["ProgramFiles"] = (dir / "pf").string();
    EXPECT_EQ(find_sumatra_pdf(search(dir / "app")), std::nullopt);
}

// An empty or relative value would make the search look in the current
// folder, where anyone may have put a SumatraPDF.exe.
TEST_F(SumatraSearchTest, EmptyAndRelativeValuesGiveNoCandidate) {
    const auto cwd = std::filesystem::current_path();
    // The search runs in the temporary folder, where relative candidates would resolve to real
    // files. The previous folder is restored before the checks.
    std::filesystem::current_path(dir.path());
    install_under("rel");
    zv::test::write_file(dir / "SumatraPDF" / "SumatraPDF.exe", "MZ");
    env["ProgramFiles"] = "";
    // An empty value, a relative name and "." each give no candidate.
    env["ProgramFiles(x86)"] = "rel";
    env["LOCALAPPDATA"] = ".";
    const auto found = find_sumatra_pdf(search(std::nullopt));
    const auto candidates = sumatra_candidates(search(std::nullopt));
    std::filesystem::current_path(cwd);
    EXPECT_EQ(found, std::nullopt);
    EXPECT_TRUE(candidates.empty());
}

TEST_F(SumatraSearchTest, NothingInstalledAnswersAbsent) {
    env["ProgramFiles"] = (dir / "pf").string();
    EXPECT_EQ(find_sumatra_pdf(search(dir / "app")), std::nullopt);
}

// PowerShell and SumatraPDF are stood in for by scripts that record what
// they were given; the seam runs them exactly as it runs the real ones.
TEST(WindowsBackends, PowerShellQueryRunsWithItsFourArgumentsAndIsParsed) {
    TempDir dir;
    const auto log = dir / "args.txt";
    const auto fake = dir / "powershell";
    zv::test::write_script(fake, "for a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + log.string() +
                                     "'; done\nprintf 'False|Biuro\\r\\nTrue|PDF\\r\\n'");
    const Result<PrinterList> list = PowerShellPrinterQuery(fake.string()).list_printers();
    ASSERT_TRUE(list.ok()) << list.error().message();
    EXPECT_EQ(list.value(), (PrinterList{{"Biuro", "PDF"}, "PDF"}));
    // Three options, then the query script as a single fourth argument, not split.
    EXPECT_EQ(zv::test::read_file(log), std::string("-NoProfile\n-NonInteractive\n-Command\n") +
                                            kPowerShellPrinterQuery + "\n");
}

TEST(WindowsBackends, PowerShellFailureCarriesItsText) {
    TempDir dir;
    const auto fake = dir / "powershell";
    // The error text is the program path, a fixed phrase and the stderr output without its
    // trailing newline.
    zv::test::write_script(fake, "echo 'Access denied' >&2; exit 1");
    const Result<PrinterList> list = PowerShellPrinterQuery(fake.string()).list_printers();
    ASSERT_FALSE(list.ok());
    EXPECT_EQ(list.error().message(), fake.string() + " zakończył się błędem: Access denied");
    EXPECT_EQ(list.error().to_json().dump(),
              Json({{"code", "other"}, {"message", fake.string() + " zakończył się błędem: Access denied"}}).dump());
}

TEST(WindowsBackends, SumatraGetsPrinterAndFileAsSeparateArguments) {
    TempDir dir;
    const auto log = dir / "args.txt";
    const auto fake = dir / "SumatraPDF.exe";
    zv::test::write_script(fake, "for a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + log.string() + "'; done");
    // A printer name with quotes, a space and $X, and a path with a space and a semicolon, each
    // arrive as exactly one argument.
    SumatraPrintBackend backend([&] { return std::optional(fake); });
    const auto card = dir / "summaries" / "a b;c.pdf";
    ASSERT_TRUE(backend.print_file("HP \"Biuro\" $X", card).ok());
    EXPECT_EQ(zv::test::read_file(log), "-print-to\nHP \"Biuro\" $X\n-silent\n" + card.string() + "\n");
}

TEST(WindowsBackends, MissingSumatraIsItsOwnError) {
    // A locator that finds nothing makes print_file fail with its own message before any program
    // is run.
    SumatraPrintBackend backend([] { return std::optional<std::filesystem::path>(); });
    const Status s = backend.print_file("PDF", "/tmp/x.pdf");
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().message(),
              "Nie znaleziono SumatraPDF.exe — wymagany do drukowania na Windows (zainstaluj SumatraPDF albo umieść "
              "SumatraPDF.exe obok aplikacji).");
}

TEST(Cups, ListsThePdfPrinterAsTheDefault) {
    ZV_REQUIRE_CUPS();
    const auto& printer = *zv::test::cups_pdf_printer();
    // The real CUPS list must contain the fixture's PDF printer and name it as the default.
    const Result<PrinterList> list = system_printer_query()->list_printers();
    ASSERT_TRUE(list.ok()) << list.error().message();
    EXPECT_NE(std::find(list->printers.begin(), list->printers.end(), printer.name), list->printers.end());
    EXPECT_EQ(list->default_printer, printer.name);
}

TEST(Cups, PrintsAPdfThatLandsInThePrintersFolder) {
    ZV_REQUIRE_CUPS();
    const auto& printer = *zv::test::cups_pdf_printer();
    TempDir dir;
    // The process id in the stem keeps parallel test runs apart in the shared output folder, where
    // the printed file is found by this stem.
    const std::string stem = "zvcups" + std::to_string(::getpid());
    const auto file = dir / (stem + ".pdf");
    zv::test::write_file(file, zv::fake::make_card_pdf(stem));
    const Status s = system_print_backend()->print_file(printer.name, file);
    ASSERT_TRUE(s.ok()) << s.error().message();
    const auto printed = zv::test::wait_for_printed_pdf(printer.out_dir, stem, 60s);
    ASSERT_TRUE(printed.has_value()) << "no PDF named " << stem << "* in " << printer.out_dir;
    std::filesystem::remove(*printed);
}

TEST(Cups, APrinterThatDoesNotExistFailsWithCupsText) {
    ZV_REQUIRE_CUPS();
    TempDir dir;
    const auto file = dir / "x.pdf";
    zv::test::write_file(file, zv::fake::make_card_pdf("x"));
    const Status s = system_print_backend()->print_file("Zv-No-Such-Printer", file);
    ASSERT_FALSE(s.ok());
    // lp's own stderr text is carried in the message, behind the launcher's prefix.
    EXPECT_EQ(s.error().message(), "lp zakończył się błędem: lp: Error - The printer or class does not exist.");
}

}  // namespace
}  // namespace zv::platform
