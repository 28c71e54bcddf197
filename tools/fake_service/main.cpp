// zv-fake-service: the stand-in order service on its own, with sample orders,
// for trying the program by hand:
//   zv-fake-service [--port 8787] [--host 127.0.0.1] [--orders 36] [--preparing 0]
//                   [--token-lifetime 600] [--cert cert.pem --key key.pem]
// (--preparing N: the newest N sample orders still wait for their archive)
// then start the program with ZV_API_BASE set to the printed address.
#include <pthread.h>
#include <signal.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <thread>

#include "fake_service/fake_service.h"

namespace {
volatile std::sig_atomic_t g_stop = 0;
void on_signal(int) { g_stop = 1; }
}  // namespace

int main(int argc, char** argv) {
    zv::fake::FakeService::Options o;
    o.port = 8787;
    int lifetime = 600;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::cerr << "missing value for " << a << "\n";
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--port") o.port = std::atoi(next().c_str());
        else if (a == "--host") o.host = next();
        else if (a == "--orders") o.sample_orders = std::atoi(next().c_str());
        else if (a == "--preparing") o.preparing_orders = std::atoi(next().c_str());
        else if (a == "--token-lifetime") lifetime = std::atoi(next().c_str());
        else if (a == "--cert") o.cert_file = next();
        else if (a == "--key") o.key_file = next();
        else {
            std::cerr << "usage: zv-fake-service [--port N] [--host H] [--orders N] [--preparing N] "
                         "[--token-lifetime S] [--cert F --key F]\n";
            return 2;
        }
    }
    try {
        zv::fake::FakeService service(o);
        {
            std::lock_guard lk(service.state().m);
            service.state().token_lifetime_secs = lifetime;
        }
        service.start();
        std::signal(SIGINT, on_signal);
        std::signal(SIGTERM, on_signal);
        // A parent may hand these down blocked; this program ends on them.
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGINT);
        sigaddset(&set, SIGTERM);
        pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
        std::cout << "stand-in order service: " << service.api_base() << "\n"
                  << "  ZV_API_BASE=" << service.api_base() << "\n"
                  << "  accounts: demo or demo@zelvora.test / demo1234 and lab@zelvora.test / lab12345 "
                     "(licences 101, 102), inny / inny1234 (licence 201)\n"
                  << std::flush;
        while (!g_stop) std::this_thread::sleep_for(std::chrono::milliseconds(200));
        service.stop();
    } catch (const std::exception& e) {
        std::cerr << "zv-fake-service: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
