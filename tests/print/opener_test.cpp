// Opening a card or a folder hands it to the desktop's default program and
// answers at once: the program is found through the XDG folders of the test's
// own desktop (a desktop entry and mimeapps.list), started by the real "gio"
// or, without GIO, the real xdg-open, and it keeps running after the
// launcher's time limit has passed.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "platform/opener.h"
#include "print/temp_dir.h"

namespace zv {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

enum class Launcher { Gio, XdgOpen };

class OpenerDesktop : public ::testing::Test {
protected:
    void SetUp() override {
        log_ = desktop_ / "opened.txt";
        // The stand-in viewer writes down its process id and what it was given,
        // then stays open like a real viewer until it is closed.
        const auto viewer = desktop_ / "viewer.sh";
        test::write_script(viewer, "printf '%s %s\\n' \"$$\" \"$1\" >> '" + log_.string() + "'\nexec sleep 600");
        test::write_file(desktop_ / "data" / "applications" / "zv-stand-in-viewer.desktop",
                         "[Desktop Entry]\nType=Application\nName=Stand-in viewer\nExec=" + viewer.string() +
                             " %f\nMimeType=application/pdf;inode/directory;\n");
        test::write_file(desktop_ / "config" / "mimeapps.list",
                         "[Default Applications]\napplication/pdf=zv-stand-in-viewer.desktop\n"
                         "inode/directory=zv-stand-in-viewer.desktop\n");
        for (const char* name : {"PATH", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_DATA_DIRS", "DISPLAY",
                                 "XDG_CURRENT_DESKTOP"}) {
            const char* v = std::getenv(name);
            saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
        }
        ::setenv("XDG_DATA_HOME", (desktop_ / "data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (desktop_ / "config").c_str(), 1);
        ::setenv("XDG_DATA_DIRS", ((desktop_ / "data").string() + ":/usr/share").c_str(), 1);
        // xdg-open looks up the default program only when a display is named
        // and the desktop is none it knows; it never connects to the display.
        ::setenv("DISPLAY", ":97", 1);
        ::unsetenv("XDG_CURRENT_DESKTOP");
    }
    void TearDown() override {
        for (const auto& [pid, path] : opened()) ::kill(pid, SIGTERM);
        for (const auto& [name, value] : saved_) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
    }

    // A program path without GIO, so the opener falls back to xdg-open.
    void hide_gio() {
        const auto bin = desktop_ / "bin";
        std::filesystem::create_directories(bin);
        for (const auto& e : std::filesystem::directory_iterator("/usr/bin")) {
            if (e.path().filename() == "gio") continue;
            std::error_code ec;
            std::filesystem::create_symlink(e.path(), bin / e.path().filename(), ec);
        }
        ::setenv("PATH", (bin.string() + ":/usr/sbin").c_str(), 1);
    }

    std::vector<std::pair<pid_t, std::string>> opened() {
        std::vector<std::pair<pid_t, std::string>> out;
        std::istringstream in(test::read_file(log_));
        for (std::string line; std::getline(in, line);) {
            const auto space = line.find(' ');
            out.emplace_back(static_cast<pid_t>(std::stol(line.substr(0, space))), line.substr(space + 1));
        }
        return out;
    }
    // Waits (bounded) until the viewer has written down what it opened.
    std::vector<std::pair<pid_t, std::string>> wait_opened() {
        const auto deadline = Clock::now() + 20s;
        while (Clock::now() < deadline) {
            if (auto o = opened(); !o.empty()) return o;
            std::this_thread::sleep_for(20ms);
        }
        return {};
    }
    static bool running(pid_t pid) {
        const std::string stat = test::read_file("/proc/" + std::to_string(pid) + "/stat");
        const auto close = stat.rfind(')');
        return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
    }

    test::TempDir desktop_;
    std::filesystem::path log_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(OpenerDesktop, TheDefaultProgramGetsThePathAndOutlivesTheLaunchersTimeLimit) {
    const auto card = desktop_ / "cards" / "1101.pdf";
    test::write_file(card, "%PDF-1.4\n1 0 obj << /Type /Catalog >> endobj\ntrailer << /Root 1 0 R >>\n%%EOF\n");
    const auto folder = desktop_ / "downloads" / "Order 7";
    std::filesystem::create_directories(folder);

    struct Case {
        Launcher launcher;
        std::filesystem::path target;
    };
    for (const Case& c : {Case{Launcher::Gio, card}, Case{Launcher::Gio, folder}, Case{Launcher::XdgOpen, card},
                          Case{Launcher::XdgOpen, folder}}) {
        SCOPED_TRACE((c.launcher == Launcher::Gio ? "gio " : "xdg-open ") + c.target.string());
        if (c.launcher == Launcher::XdgOpen) hide_gio();
        std::filesystem::remove(log_);

        constexpr auto limit = 400ms;
        const auto start = Clock::now();
        const Status s = platform::open_path(c.target, limit);
        const auto answered = Clock::now() - start;
        ASSERT_TRUE(s.ok()) << s.error().message();
        EXPECT_LT(answered, 1s);

        const auto o = wait_opened();
        ASSERT_EQ(o.size(), 1u);
        EXPECT_EQ(o[0].second, c.target.string());
        std::this_thread::sleep_until(start + 3 * limit);
        EXPECT_TRUE(running(o[0].first)) << "the viewer was stopped";
        ::kill(o[0].first, SIGTERM);
    }
}

TEST_F(OpenerDesktop, APathWithoutAProgramIsRefusedWithGiosText) {
    const auto odd = desktop_ / "notes.zv-nothing-opens-this";
    test::write_file(odd, "plain bytes \x01\x02\x03");
    const Status s = platform::open_path(odd, 5s);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().to_json()["code"], "other");
    EXPECT_TRUE(s.error().message().starts_with("gio zakończył się błędem: ")) << s.error().message();
}

}  // namespace
}  // namespace zv
