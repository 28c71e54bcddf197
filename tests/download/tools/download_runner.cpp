// The application with its download queue as a process of its own, so a
// test can kill it at any moment (SIGKILL) and start it again on the same
// data folder. Usage:
//   zv_download_runner <data-dir> <api-base> <download-dir> <orders.json> <jwt> <refresh> [enqueue]
// With "enqueue" the orders of orders.json are stored and queued at start.
// Prints "ready" once the queue runs, then runs until it is killed.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <thread>

#include "download/harness.h"

int main(int argc, char** argv) {
    using namespace zv;
    using namespace zv::test;
    if (argc < 7) {
        std::cerr << "usage: zv_download_runner <data-dir> <api-base> <download-dir> <orders.json> <jwt> <refresh> [enqueue]\n";
        return 2;
    }
    HarnessOptions o;
    o.data_dir = argv[1];
    o.api_base = argv[2];
    o.settings.download_folder = std::string(argv[3]);
    o.settings.auto_extract = true;
    o.settings.concurrency = 1;
    o.session = TokenPair{argv[5], argv[6]};
    Harness h(o);
    h.start();
    if (argc > 7 && std::string(argv[7]) == "enqueue") {
        std::ifstream in(argv[4]);
        Json orders = Json::parse(in);
        std::vector<Json> list(orders.begin(), orders.end());
        h.store_orders(list);
        Json ids = Json::array();
        for (auto& j : list) ids.push_back(j["id"].is_string() ? j["id"].get<std::string>() : j["id"].dump());
        auto r = h.call("enqueue_downloads", Json{{"orderIds", ids}, {"force", false}});
        if (!r.ok) {
            std::cerr << "enqueue failed: " << r.value.dump() << "\n";
            return 1;
        }
    }
    std::cout << "ready" << std::endl;
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(60));
}
