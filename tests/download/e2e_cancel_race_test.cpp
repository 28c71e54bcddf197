// Cancelling an order while scheduler passes keep starting workers: a file
// that ends "canceled" was never acknowledged and left nothing under its
// archive's or its folder's name.
#include <atomic>

#include "download/queue.h"
#include "e2e_fixture.h"

namespace zv::test {
namespace {

bool acked_at_service(fake::FakeService& service, const std::string& order_id, std::int64_t cart) {
    for (const auto& ack : fake::received_acks(service)) {
        if (ack.json.is_object() && ack.json.value("vantor_order_id", "") == order_id &&
            ack.json.value("cart", "") == std::to_string(cart))
            return true;
    }
    return false;
}

TEST_F(DownloadE2E, CancelledFilesAreNeitherAcknowledgedNorLeftOnDisk) {
    constexpr int kRounds = 12;
    const std::vector<std::int64_t> carts = {1, 2, 3, 4, 5, 6};
    std::vector<Json> orders;
    for (int i = 0; i < kRounds; ++i)
        orders.push_back(add_order(std::to_string(9970 + i), "Wyścig", carts, 8 * 1024, 1));
    auto& h = start(settings(true, 2));
    h.store_orders(orders);

    int cancelled = 0;
    for (int i = 0; i < kRounds; ++i) {
        const std::string id = std::to_string(9970 + i);
        SCOPED_TRACE(id);
        ASSERT_TRUE(h.call("enqueue_downloads", Json{{"orderIds", {id}}, {"force", false}}).ok);
        ASSERT_TRUE(Harness::eventually([&] { return !h.queue().collect_active_matches(id, std::nullopt).empty(); }));

        // Passes back to back, so any place the cancel frees is taken at once.
        std::atomic<bool> racing{true};
        std::atomic<int> passes{0};
        std::thread scheduler([&] {
            while (racing.load()) {
                (void)scheduler_pass(h.queue());
                ++passes;
            }
        });
        ASSERT_TRUE(Harness::eventually([&] { return passes.load() > 0; }));
        auto answer = h.call("cancel_download", Json{{"orderId", id}});
        const int after_cancel = passes.load();
        ASSERT_TRUE(Harness::eventually([&] { return passes.load() > after_cancel + 1; }));
        racing = false;
        scheduler.join();
        ASSERT_TRUE(answer.ok) << answer.value.dump();
        ASSERT_TRUE(Harness::eventually([&] { return h.queue().live_worker_threads() == 0; }));

        for (auto cart : carts) {
            const OrderFile f = h.file(id, cart);
            if (f.status != "canceled") continue;
            ++cancelled;
            EXPECT_FALSE(acked_at_service(service_, id, cart)) << "cart " << cart;
            const std::string tag = id + "_koszyk_" + std::to_string(cart);
            EXPECT_FALSE(fs::exists(downloads_ / ("zamowienie_" + tag + ".zip"))) << "cart " << cart;
            EXPECT_FALSE(fs::exists(downloads_ / ("Zdjecia_" + id + "_" + std::to_string(cart)))) << "cart " << cart;
        }
    }
    // Every round cancelled files while workers of the order were running.
    EXPECT_GE(cancelled, kRounds);
}

}  // namespace
}  // namespace zv::test
