/*
 * Checks the JSON written for each event payload and what emit_event does when the app handle
 * refuses an event. Payloads are compared as dumped strings, so the order of members counts, as
 * does which empty optionals are left out and which are written as null. A failed emission is
 * expected to show up as a single Error-level log line rather than as a returned failure.
 */
#include <gtest/gtest.h>

#include "events.h"
#include "log.h"

using zv::Json;

TEST(Events, PayloadMembersOrderAndOptionalRules) {
    struct Case {
        Json got;
        const char* want;
    };
    // SyncStatusPayload with empty optionals dumps only state, FileEventPayload and
    // DownloadFailedPayload also leave out their empty member, while DownloadProgressPayload
    // writes an empty bytesTotal as null.
    const Case cases[] = {
        {zv::SyncStatusPayload{"idle", {}, {}, {}}.to_json(), R"({"state":"idle"})"},
        {zv::SyncStatusPayload{"error", "2026-01-01 00:00:00", 1700000000, "x"}.to_json(),
         R"({"state":"error","lastSyncAt":"2026-01-01 00:00:00","nextSyncAt":1700000000,"error":"x"})"},
        {zv::OrdersUpdatedPayload{2, {"a"}}.to_json(), R"({"newCount":2,"changedIds":["a"]})"},
        {zv::FolderStatusPayload{false, ""}.to_json(), R"({"available":false,"path":""})"},
        {zv::FileEventPayload{"o", 1, {}}.to_json(), R"({"orderId":"o","cart":1})"},
        {zv::DownloadProgressPayload{"o", 0, 5, {}, 7}.to_json(),
         R"({"orderId":"o","cart":0,"bytesDone":5,"bytesTotal":null,"speedBps":7})"},
        {zv::DownloadFailedPayload{"o", 2, "http", {}, "m"}.to_json(),
         R"({"orderId":"o","cart":2,"kind":"http","message":"m"})"},
        {zv::PrintFailedPayload{"o", "n", "m"}.to_json(), R"({"orderId":"o","orderName":"n","message":"m"})"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got.dump(), c.want);
}

namespace {
// App handle whose emit always fails; the two folder methods just return a fixed path to satisfy
// the interface.
struct FailingApp : zv::AppHandle {
    zv::Status emit(const std::string&, const Json&) override { return zv::AppError::other("closed"); }
    zv::Result<std::filesystem::path> app_data_dir() const override { return std::filesystem::path("/tmp"); }
    zv::Result<std::filesystem::path> app_log_dir() const override { return std::filesystem::path("/tmp"); }
};
}  // namespace

TEST(Events, FailedEmissionIsLoggedAtError) {
    std::vector<std::string> lines;
    // Records only Error-level lines as target|message; the observer is removed right after the
    // call so no later log line reaches this local vector.
    int id = zv::log::add_observer([&](zv::log::Level l, std::string_view target, std::string_view msg) {
        if (l == zv::log::Level::Error) lines.push_back(std::string(target) + "|" + std::string(msg));
    });
    FailingApp app;
    zv::emit_event(app, zv::event::kPrintCompleted, zv::PrintCompletedPayload{"o", "n"});
    zv::log::remove_observer(id);
    ASSERT_EQ(lines.size(), 1u);
    // The failure is logged once under the events target with the event name and the handle's
    // message.
    EXPECT_EQ(lines[0], "zv_downloader_lib::events|emit print-completed: closed");
}
