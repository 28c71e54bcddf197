// run_process against real child processes: what it answers for each way a
// child can end, and that it never stalls or hangs.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <string>
#include <vector>

#include "utf8.h"
#include "platform/process.h"

namespace zv::platform {
namespace {

using namespace std::chrono_literals;

// One table row: the program and its arguments, the time limit passed to run_process, whether the
// call should succeed, and the text it should produce.
struct ProcessCase {
    const char* what;
    std::string program;
    std::vector<std::string> args;
    std::chrono::milliseconds limit;
    bool ok;
    std::string expected;  // the answer, or the error's message
};

// Test names show the case, not its bytes.
void PrintTo(const ProcessCase& c, std::ostream* os) { *os << c.what; }

// A fixture with no state of its own; each ProcessCase in the instantiation below becomes one
// test.
class RunProcessTable : public ::testing::TestWithParam<ProcessCase> {};

// Checks the success flag first, then the exact answer or the exact message. Every failure must be
// of kind Other. The run is also timed, so that a case which waits on its child longer than
// expected shows up.
TEST_P(RunProcessTable, AnswersOrFailsWithItsText) {
    const ProcessCase& c = GetParam();
    const auto started = std::chrono::steady_clock::now();
    const Result<std::string> r = run_process(c.program, c.args, c.limit);
    const auto took = std::chrono::steady_clock::now() - started;
    // An ASSERT, so that the value() or error() reads below always match the branch taken; a
    // mismatch prints whatever run_process actually returned.
    ASSERT_EQ(r.ok(), c.ok) << c.what << ": " << (r.ok() ? r.value() : r.error().message());
    if (c.ok) {
        EXPECT_EQ(r.value(), c.expected) << c.what;
    } else {
        EXPECT_EQ(r.error().kind(), AppError::Kind::Other) << c.what;
        EXPECT_EQ(r.error().message(), c.expected) << c.what;
    }
    // Nothing here may wait for its time limit except the cases about it.
    EXPECT_LT(took, c.limit + 5s) << c.what;
}

// The sequence utf8_lossy puts in place of each invalid sequence, used to build the expected texts
// below.
const std::string kReplacement = "\xEF\xBF\xBD";

// The rows cover each way a child can end. On success the output is kept exactly and standard
// error is ignored. On a nonzero exit the trimmed standard error follows the program name and
// fixed text. A failed start gives the system's error text. A signal is named on its own or in
// parentheses after the error text. Past the limit the child is stopped. In the row with a
// background sleep holding the pipes, the 1 s limit plus the 5 s slack is well under 30 s, so the
// test fails if run_process waits for the pipes to close. Names are case0, case1 and so on;
// PrintTo shows the description.
INSTANTIATE_TEST_SUITE_P(
    Children, RunProcessTable,
    ::testing::Values(
        ProcessCase{"exit 0: standard output whole, white space and line ends kept", "sh",
                    {"-c", "printf '  a\\r\\nb  \\n'; echo noise >&2"}, 20s, true, "  a\r\nb  \n"},
        ProcessCase{"exit 0 without output", "sh", {"-c", "exit 0"}, 20s, true, ""},
        ProcessCase{"exit 1: trimmed standard error, output dropped", "sh",
                    {"-c", "echo out; printf '  failed \\r\\n' >&2; exit 1"}, 20s, false,
                    "sh zakończył się błędem: failed"},
        ProcessCase{"exit 3 with nothing on standard error", "sh", {"-c", "exit 3"}, 20s, false,
                    "sh zakończył się błędem: "},
        ProcessCase{"Unicode white space trimmed too", "sh",
                    {"-c", "printf '\\302\\240\\342\\200\\203zła drukarka\\343\\200\\200\\n' >&2; exit 2"}, 20s,
                    false, "sh zakończył się błędem: zła drukarka"},
        ProcessCase{"invalid UTF-8 on standard output", "sh", {"-c", "printf '\\377ok\\303'"}, 20s, true,
                    kReplacement + "ok" + kReplacement},
        ProcessCase{"invalid UTF-8 on standard error", "sh", {"-c", "printf 'x\\200y' >&2; exit 1"}, 20s, false,
                    "sh zakończył się błędem: x" + kReplacement + "y"},
        ProcessCase{"a program that does not exist", "zv-no-such-program", {}, 20s, false,
                    "Nie udało się uruchomić zv-no-such-program: No such file or directory"},
        ProcessCase{"a path that is not executable", "/etc/passwd", {}, 20s, false,
                    "Nie udało się uruchomić /etc/passwd: Permission denied"},
        ProcessCase{"killed by a signal", "sh", {"-c", "kill -TERM $$"}, 20s, false,
                    "sh zakończył się błędem: przerwany sygnałem SIGTERM"},
        ProcessCase{"killed by a signal after writing to standard error", "sh",
                    {"-c", "echo 'out of paper' >&2; kill -KILL $$"}, 20s, false,
                    "sh zakończył się błędem: out of paper (przerwany sygnałem SIGKILL)"},
        ProcessCase{"past its time limit", "sh", {"-c", "sleep 30"}, 300ms, false,
                    "sh nie zakończył się w ciągu 300 ms i został zatrzymany."},
        ProcessCase{"past its time limit while its own child holds the pipes", "sh",
                    {"-c", "sleep 30 & sleep 31; wait"}, 1s, false,
                    "sh nie zakończył się w ciągu 1 s i został zatrzymany."},
        ProcessCase{"arguments reach the child apart and unexpanded", "printf",
                    {"%s|", "a b", "$HOME", "'q'", ";echo x", "*", ""}, 20s, true, "a b|$HOME|'q'|;echo x|*||"},
        ProcessCase{"standard input is empty, not inherited", "cat", {}, 20s, true, ""}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

// Puts LC_ALL into the test's own environment so the child would inherit it; the child echoing "C"
// shows run_process overrides it rather than only filling it in when it is absent.
TEST(RunProcess, SetsLcAllToCOverAnInheritedValue) {
    ::setenv("LC_ALL", "pl_PL.UTF-8", 1);
    const Result<std::string> r = run_process("sh", {"-c", "printf '%s' \"$LC_ALL\""}, 20s);
    ::unsetenv("LC_ALL");
    // unsetenv ran before any assertion, so a failing ASSERT that returns early still leaves
    // LC_ALL cleared for later tests.
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(r.value(), "C");
}

// 1 MiB on each pipe, written at the same time: a reader that drains one
// pipe before the other would stall the child on the full one for good.
TEST(RunProcess, ReadsBothFullPipesWithoutStalling) {
    // The stdout pipeline runs in the background while the stderr one runs in the foreground, so
    // both pipes fill at once. Each side is 1048576 bytes of a letter and a line feed, 524288
    // lines.
    const std::string both = "yes o | head -c 1048576 & yes e | head -c 1048576 >&2; wait";
    const Result<std::string> ok = run_process("sh", {"-c", both}, 30s);
    ASSERT_TRUE(ok.ok()) << ok.error().message();
    // The full stdout arrives untouched, with nothing from stderr mixed in, as the "o\n" start
    // shows.
    EXPECT_EQ(ok.value().size(), 1048576u);
    EXPECT_EQ(ok.value().substr(0, 4), "o\no\n");

    // The same output with exit 1 takes the failure path, so the large stderr now becomes the
    // message.
    const Result<std::string> failed = run_process("sh", {"-c", both + "; exit 1"}, 30s);
    ASSERT_FALSE(failed.ok());
    // The same prefix form as in the table: the program name, then fixed text.
    const std::string prefix = "sh zakończył się błędem: ";
    const std::string& message = failed.error().text();
    ASSERT_TRUE(message.starts_with(prefix));
    // The last line feed is trimmed away.
    EXPECT_EQ(message.size() - prefix.size(), 1048575u);
}

// Eight calls, each with a 0.3 s sleep. If the calls ran one after another they would take at
// least 8 × 0.3 = 2.4 s, which breaks the 2 s bound at the end.
TEST(RunProcess, RunsSideBySide) {
    std::vector<std::thread> threads;
    // Sized up front, so each thread writes only its own element and nothing reallocates while the
    // threads run.
    std::vector<std::string> answers(8);
    const auto started = std::chrono::steady_clock::now();
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([i, &answers] {
            auto r = run_process("sh", {"-c", "sleep 0.3; printf " + std::to_string(i)}, 20s);
            // Storing the error message on failure makes a mismatch below show why that call
            // failed.
            answers[static_cast<std::size_t>(i)] = r.ok() ? r.value() : r.error().message();
        });
    }
    for (auto& t : threads) t.join();
    for (int i = 0; i < 8; ++i) EXPECT_EQ(answers[static_cast<std::size_t>(i)], std::to_string(i));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
}

struct LossyCase {
    std::string bytes;
    std::string text;
};

// A cut but otherwise valid prefix counts as one invalid sequence and gives one replacement. Bytes
// that can never belong to a valid character, as in the surrogate and overlong rows, are replaced
// one by one.
TEST(LossyText, EachInvalidSequenceBecomesOneReplacement) {
    const std::vector<LossyCase> cases = {
        {"plain", "plain"},
        {"za\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87", "za\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87"},
        {"\xC5", kReplacement},                          // cut two-byte character
        {"a\xE2\x82", "a" + kReplacement},               // cut three-byte character: one replacement
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},        // four bytes
        {"\xED\xA0\x80", kReplacement + kReplacement + kReplacement},  // surrogate: never valid
        {"\xC0\xAF", kReplacement + kReplacement},       // overlong
        {"\xFF\xFE", kReplacement + kReplacement},
        {"\xE2\x28\xA1", kReplacement + "(" + kReplacement},
    };
    // The raw input bytes are printed next to a failing case.
    for (const auto& c : cases) EXPECT_EQ(utf8_lossy(c.bytes), c.text) << c.bytes;
}

// Only the ends are trimmed: the space inside "a b" stays. An input made only of white space
// becomes empty.
TEST(LossyText, TrimsUnicodeWhiteSpaceAtBothEndsOnly) {
    EXPECT_EQ(trim_white_space(" \t\r\n a b \v\f "), "a b");
    EXPECT_EQ(trim_white_space("\xC2\xA0x\xE2\x80\xA8"), "x");
    EXPECT_EQ(trim_white_space("\xE2\x80\x8Bx"), "\xE2\x80\x8Bx");  // zero-width space is not white space
    EXPECT_EQ(trim_white_space("   "), "");
}

}  // namespace
}  // namespace zv::platform
