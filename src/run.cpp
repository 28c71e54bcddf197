#include "run.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>

#include "app_config.h"
#include "lib.h"
#include "log.h"
#include "shell/gtk/desktop_shell.h"

namespace zv {
namespace {

[[noreturn]] void fatal(const std::string& text) {
    std::fprintf(stderr, "zelvora-gui: %s\n", text.c_str());
    std::fflush(stderr);
    std::abort();
}

// The single-instance callback: a second start shows window "main" and gives
// it the focus; its arguments and working folder are not used.
void focus_main_window(AppHandle& app, const std::vector<std::string>& /*args*/, const std::string& /*cwd*/) {
    app.focus_main_window();
}

struct ContextJob {
    AssetTable assets;
    std::optional<Result<AppContext>> result;
    std::string failure;
};

void* build_context_thread(void* data) {
    auto* job = static_cast<ContextJob*>(data);
    try {
        job->result.emplace(build_context(std::move(job->assets)));
    } catch (const std::exception& e) {
        job->failure = e.what();
    } catch (...) {
        job->failure = "unknown failure";
    }
    return nullptr;
}

}  // namespace

void run(int argc, char** argv) {
    // 1. The shell and its stock features, in this order.
    gtk::ShellBuilder builder;
    builder.window_state()
        .single_instance([](AppHandle& app, const SecondStart& s) { focus_main_window(app, s.args, s.cwd); })
        .logging(log::Level::Info)
        .process()
        .updater()
        .dialogs()
        .opener(/*link_script=*/true);
    // 2. The core's setup step and command table.
    builder.setup([](const AppHandlePtr& app) { return setup_app(app); })
        .invoke_handler([](const AppHandlePtr& app, const std::string& name, Json args, Responder responder) {
            return invoke_handler(app, name, std::move(args), std::move(responder));
        });

    // 3. The compiled-in configuration, built on a thread with an 8 MiB stack.
    ContextJob job{embedded_asset_table(), std::nullopt, {}};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 8u << 20);
    pthread_t thread;
    int rc = pthread_create(&thread, &attr, build_context_thread, &job);
    pthread_attr_destroy(&attr);
    if (rc != 0) fatal(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
    pthread_join(thread, nullptr);
    if (!job.result || !job.result->ok()) {
        std::string why = job.result ? job.result->error().message() : job.failure;
        std::fprintf(stderr, "zelvora-gui: failed to build the application context: %s\n", why.c_str());
        std::exit(101);
    }

    // 4. The application.
    auto shell = builder.build(std::move(*job.result).value());
    if (!shell) fatal("error while building the application: " + shell.error().message());

    // 5. The event loop on the main thread until the window is closed. The
    // core's loops and workers are still running on their threads, so the
    // process ends at once (buffered output written) instead of tearing down
    // objects they may be using.
    int status = (*shell)->run(argc, argv);
    std::fflush(nullptr);
    std::_Exit(status);
}

void app_main(int argc, char** argv) { run(argc, argv); }

}  // namespace zv
