// The stand-in order service on loopback plus the application harness.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "fake_service/fake_service.h"
#include "fake_service/fake_service_files.h"
#include "harness.h"
#include "support/service_fixture.h"
#include "time_text.h"

namespace zv::test {

class DownloadE2E : public ::testing::Test {
protected:
    void SetUp() override {
        service_.start();
        dir_ = scratch_dir("e2e");
        downloads_ = dir_ / "pobrane";
        fs::create_directories(downloads_);
    }
    void TearDown() override {
        if (harness_) harness_->stop();
        harness_.reset();
        service_.stop();
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    TokenPair session() {
        auto [jwt, refresh] = service_.issue_tokens(1);
        return TokenPair{jwt, refresh};
    }

    Settings settings(bool auto_extract = true, std::uint32_t concurrency = 3) {
        Settings s;
        s.download_folder = downloads_.string();
        s.auto_extract = auto_extract;
        s.concurrency = concurrency;
        return s;
    }

    Harness& start(Settings s, std::chrono::seconds stall = std::chrono::seconds(3)) {
        HarnessOptions o;
        o.data_dir = dir_ / "appdata";
        o.api_base = service_.api_base();
        o.session = session();
        o.settings = std::move(s);
        o.stall_time = stall;
        harness_ = std::make_unique<Harness>(std::move(o));
        harness_->start();
        return *harness_;
    }

    // An order on the service (licence 101 of the user "demo") with one
    // archive per cart ([] = one archive for the whole order, cart 0), each a
    // real ZIP whose entries lie under one top folder. Answers the order as
    // the listing sends it.
    Json add_order(const std::string& id, const std::string& name, std::vector<std::int64_t> carts,
                   std::size_t file_bytes = 64 * 1024, int files_per_cart = 2, Json extra = Json::object()) {
        fake::Order o;
        o.id = id;
        o.name = name;
        o.created_unix = fake::now_unix() - 3600;
        o.modified_unix = o.created_unix;
        o.size = 1000;
        o.license_id = "101";
        o.license_name = "Studio";
        o.carts = carts;
        o.extra = extra;
        {
            std::lock_guard lk(service_.state().m);
            service_.state().orders.push_back(o);
        }
        std::vector<std::int64_t> list = carts.empty() ? std::vector<std::int64_t>{0} : carts;
        for (auto c : list) {
            std::vector<ZipEntry> entries;
            for (int i = 0; i < files_per_cart; ++i) {
                entries.push_back({"Zdjecia_" + id + "_" + std::to_string(c) + "/img" + std::to_string(i) + ".jpg",
                                   random_bytes(file_bytes, std::hash<std::string>{}(id) + c * 100 + i)});
            }
            contents_[{id, c}] = entries;
            archives_[{id, c}] = make_zip(entries);
            fake::set_archive(service_, id, c, archives_[{id, c}]);
        }
        return o.to_json();
    }

    std::vector<RecordedEvent> events_of(const std::string& order_id, std::int64_t cart) {
        std::vector<RecordedEvent> out;
        for (auto& e : harness_->app().events()) {
            if (e.payload.is_object() && e.payload.value("orderId", "") == order_id &&
                e.payload.value("cart", std::int64_t{-99}) == cart)
                out.push_back(e);
        }
        return out;
    }

    std::optional<Json> failed_event(const std::string& order_id, std::int64_t cart) {
        for (auto& e : events_of(order_id, cart))
            if (e.name == "download-failed") return e.payload;
        return std::nullopt;
    }

    // Every extracted file of the cart is where it belongs, byte for byte.
    void expect_extracted(const std::string& id, std::int64_t cart, const fs::path& base) {
        for (const auto& e : contents_[{id, cart}]) {
            EXPECT_EQ(read_file(base / e.name), e.bytes) << e.name;
        }
    }

    int served_started() {
        auto& f = fake::served_files(service_);
        std::lock_guard lk(f.m);
        return f.transfers_started;
    }

    // No sample orders: the real start-up runs the sync loop, and each test
    // puts on the service exactly the orders it downloads.
    fake::FakeService service_{zv::testing::service_without_sample_orders()};
    fs::path dir_, downloads_;
    std::unique_ptr<Harness> harness_;
    std::map<std::pair<std::string, std::int64_t>, std::string> archives_;
    std::map<std::pair<std::string, std::int64_t>, std::vector<ZipEntry>> contents_;
};

}  // namespace zv::test
