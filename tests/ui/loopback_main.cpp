// zv_loopback_host: the real core and page for browser tests.
//   zv_loopback_host --data DIR [--log FILE] [--session] [--orders N] [--preparing N]
// Prints one line "ZV_LOOPBACK_READY {json}" with the page's origin, the
// entry address (carrying this run's token), the control token and the
// stand-in service's address; runs until SIGTERM or SIGINT, or until its
// parent ends.
#include <sys/prctl.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "app_config.h"
#include "log.h"
#include "loopback_host.h"

int main(int argc, char** argv) {
    // Signals are taken by this thread alone (sigwait below); every thread
    // made from here on inherits the mask.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);

    zv::loopback::HostOptions options;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::cerr << "missing value for " << a << "\n";
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--data") options.data_dir = next();
        else if (a == "--log") options.log_file = next();
        else if (a == "--session") options.session = true;
        else if (a == "--orders") options.orders = std::atoi(next().c_str());
        else if (a == "--preparing") options.preparing = std::atoi(next().c_str());
        else {
            std::cerr << "usage: zv_loopback_host --data DIR [--log FILE] [--session] [--orders N] [--preparing N]\n";
            return 2;
        }
    }
    if (options.data_dir.empty()) {
        std::cerr << "zv_loopback_host: --data is required\n";
        return 2;
    }

    zv::log::init(options.data_dir / "logs");
    // The same compiled-in configuration the desktop program is built from.
    auto context = zv::build_context(zv::embedded_asset_table());
    if (!context) {
        std::cerr << "zv_loopback_host: " << context.error().message() << "\n";
        return 1;
    }
    auto host = std::make_unique<zv::loopback::LoopbackHost>(options, context->assets, context->config.csp,
                                                             context->permissions);
    try {
        host->start();
    } catch (const std::exception& e) {
        std::cerr << "zv_loopback_host: " << e.what() << "\n";
        std::fflush(nullptr);
        std::_Exit(1);
    }
    zv::Json ready = {{"origin", host->origin()},
                      {"enter", host->enter_address()},
                      {"control", host->control_token()},
                      {"service", host->service().api_base()}};
    std::cout << "ZV_LOOPBACK_READY " << ready.dump() << std::endl;

    int sig = 0;
    sigwait(&stop_signals, &sig);
    // Nothing of a run outlives it (the data folder is the test's to remove),
    // and a call still waiting on a stalled service must not hold the end up:
    // the process ends here, its output written.
    std::fflush(nullptr);
    std::_Exit(0);
}
