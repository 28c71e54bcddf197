// The order commands through the command table, against the stand-in
// service and a real database: the local list with the settings' licence
// filter, licences, status choices and status changes with their counts.
#include <gtest/gtest.h>

#include "commands/orders.h"
#include "sync_test_support.h"

namespace zv {
namespace {

using testsupport::ServiceFixture;

// Adds the order commands to the fixture's service and database, with helpers to set the licence
// filter, count status requests and poll the sync wake-up.
class OrdersCommands : public ServiceFixture {
protected:
    void SetUp() override {
        ServiceFixture::SetUp();
        // This runs in every SetUp, so each test can reach list_orders, set_orders_status and the
        // other commands by name through `call`.
        register_order_commands();
    }
    // Replaces selectedLicenses in the settings. An empty vector lifts the filter, as the first
    // list case shows: it lists all eight orders.
    void select(std::vector<std::string> licences) {
        Json patch = Json::object();
        patch["selectedLicenses"] = licences;
        // ASSERT_TRUE inside a void helper returns only from the helper, not from the test that
        // called it.
        ASSERT_TRUE(apply_settings_patch(ctx_.settings, patch).ok());
    }
    // Counts only POST requests to orders/status. The count restarts after
    // service_.clear_requests(), which is why the session test expects zero.
    std::size_t status_requests() { return service_.count("POST", "orders/status"); }
    // A zero timeout makes this a poll. It returns true if a wake-up was stored and uses it up, so
    // a second poll returns false. Tests call it once before acting to drop older wake-ups.
    bool sync_woken() { return ctx_.sync->wait_for(std::chrono::milliseconds(0)); }
};

// Params come either as an object, where any subset of the known keys may appear and unknown keys
// such as "x" are ignored, or as an array in field order. The array may be short, like [2, 5], but
// seven elements are too many. Error texts are compared word for word.
TEST(OrdersParams, DecodesLikeTheServiceRecords) {
    struct Case {
        const char* json;
        const char* error;  // nullptr: decodes
    } cases[] = {
        {"{}", nullptr},
        {R"({"page":3,"pageSize":10,"status":null,"licenseId":"7","search":"%","onlyNotDownloaded":true,"x":[]})",
         nullptr},
        {"[2, 5]", nullptr},
        {R"({"page":"2"})", "invalid type: string \"2\", expected i64"},
        {R"({"page":null})", "invalid type: null, expected i64"},
        {R"({"onlyNotDownloaded":1})", "invalid type: integer `1`, expected a boolean"},
        {R"({"search":5,"page":"x"})", "invalid type: string \"x\", expected i64"},  // "page" < "search"
        {"[1,2,null,null,null,false,7]", "invalid length 7, expected fewer elements in array"},
        {R"("x")", "invalid type: string \"x\", expected struct ListParams"},
    };
    for (const auto& c : cases) {
        auto d = decode_list_params(Json::parse(c.json));
        if (!c.error) {
            EXPECT_TRUE(d.ok()) << c.json << ": " << (d.ok() ? "" : d.error());
            continue;
        }
        // ASSERT stops this case before d.error() is read from a result that decoded.
        ASSERT_FALSE(d.ok()) << c.json;
        EXPECT_EQ(d.error(), c.error) << c.json;
    }
    // Array positions map in order: 3 to page, 10 to page_size, "new" to status, "7" to
    // license_id, "ab" to search and true to only_not_downloaded.
    auto full = decode_list_params(Json::parse(R"([3,10,"new","7","ab",true])")).value();
    EXPECT_EQ(full.page, 3);
    EXPECT_EQ(full.page_size, 10);
    EXPECT_EQ(full.status, "new");
    EXPECT_EQ(full.license_id, "7");
    EXPECT_EQ(full.search, "ab");
    EXPECT_TRUE(full.only_not_downloaded);
}

TEST(OrdersParams, TrimsUnicodeWhiteSpace) {
    EXPECT_EQ(trim_unicode_space("  new\t"), "new");
    EXPECT_EQ(trim_unicode_space("\u00a0\u3000in progress\u2028"), "in progress");
    EXPECT_EQ(trim_unicode_space("\u200bx"), "\u200bx");  // zero-width space is not white space
    EXPECT_EQ(trim_unicode_space(" \n "), "");
    EXPECT_EQ(trim_unicode_space("zażółć"), "zażółć");
}

// Five orders under licence 101 and three under 102. One sync pass stores all eight before any
// listing runs.
TEST_F(OrdersCommands, ListFollowsTheSelectedLicences) {
    // The second argument is the order's age in seconds, so L1-0, at 1000 s, is the newest of the
    // eight. The check after the cases relies on that.
    for (int i = 0; i < 5; ++i) add_order("L1-" + std::to_string(i), 1000 + i, "101");
    for (int i = 0; i < 3; ++i) add_order("L2-" + std::to_string(i), 2000 + i, "102");
    ASSERT_TRUE(sync_once(deps()).ok());

    // total counts every match, while listed counts the rows on the returned page. The licenseId
    // param only narrows what the settings' selection allows: 102 inside a 101-only selection
    // gives 0, and with no selection it gives 3.
    struct Case {
        std::vector<std::string> selected;
        const char* params;
        std::int64_t total;
        std::size_t listed;
    } cases[] = {
        {{}, R"({"pageSize":50})", 8, 8},
        {{"101"}, R"({"pageSize":50})", 5, 5},
        {{"101"}, R"({"pageSize":50,"licenseId":"102"})", 0, 0},  // the page cannot widen the selection
        {{}, R"({"pageSize":50,"licenseId":"102"})", 3, 3},
        {{}, "{}", 8, 1},  // page 0 and page size 0: the first page of one order
    };
    for (const auto& c : cases) {
        select(c.selected);
        // Arguments travel as a JSON object; the list params sit under the "params" key.
        auto r = call("list_orders", Json{{"params", Json::parse(c.params)}});
        ASSERT_TRUE(r.ok) << r.value.dump();
        EXPECT_EQ(r.value["total"], c.total) << c.params;
        EXPECT_EQ(r.value["orders"].size(), c.listed) << c.params;
    }
    // With no filter and default params, the single order on the first page is L1-0, the newest,
    // so the list runs newest first.
    select({});
    auto newest = call("list_orders", Json{{"params", Json::object()}});
    EXPECT_EQ(newest.value["orders"][0]["id"], "L1-0");

    // A failed decode returns ok false and a plain string value. The string names the argument and
    // the command, then repeats the decoder's text unchanged.
    auto rejected = call("list_orders", Json{{"params", Json{{"page", "x"}}}});
    EXPECT_FALSE(rejected.ok);
    EXPECT_EQ(rejected.value,
              "invalid args `params` for command `list_orders`: invalid type: string \"x\", expected i64");
}

// Worked count: S1 already matches, so it is skipped without a request. S2, S3, ZZ and S4 each
// send one request, making 4. The outcomes give changed 1 (S4), skippedSame 1 (S1) and failed 3
// (S2, S3 and ZZ).
TEST_F(OrdersCommands, BatchCountsEveryOutcomeAndWakesTheSync) {
    for (const char* id : {"S1", "S2", "S3", "S4"}) add_order(id, 5000);
    ASSERT_TRUE(sync_once(deps()).ok());
    // The local row alone decides the skip: S1 is set to done only in the database, and it is
    // never sent to the service.
    exec("UPDATE orders SET status = 'done' WHERE id = 'S1'");
    sync_woken();  // drop any earlier permit

    // First request: 2xx with "status" false (the service did not change it),
    // second: throttled, third: unknown order (404), fourth: accepted.
    fake::FaultRule refused;
    refused.path = "orders/status";
    refused.fault = fake::Fault::StatusFalse;
    service_.add_fault(refused);
    fake::FaultRule throttled;
    throttled.path = "orders/status";
    throttled.fault = fake::Fault::Throttled;
    service_.add_fault(throttled);

    // ZZ was never added to the service, so its request gets the unknown-order answer.
    auto r = call("set_orders_status", Json{{"orderIds", {"S1", "S2", "S3", "ZZ", "S4"}}, {"status", "done"}});
    ASSERT_TRUE(r.ok) << r.value.dump();
    EXPECT_EQ(r.value.dump(), R"({"changed":1,"skippedSame":1,"failed":3})");
    EXPECT_EQ(status_requests(), 4u);
    // The batch wakes the sync even though three of its ids failed.
    EXPECT_TRUE(sync_woken());
    {
        // The service's state carries its own mutex m. Reads of its orders hold that mutex.
        std::lock_guard lk(service_.state().m);
        EXPECT_EQ(service_.state().find_order("S4")->status, "done");
        // S2's request was answered with status false, so the service's copy keeps its earlier
        // status.
        EXPECT_EQ(service_.state().find_order("S2")->status, "new");
    }

    // An id given twice is sent twice; a stored status differing only in
    // case is different.
    service_.clear_requests();
    // Counts are per id in the list, not per distinct order, so one order listed twice gives
    // changed 2.
    auto twice = call("set_orders_status", Json{{"orderIds", {"S2", "S2"}}, {"status", "in_progress"}});
    EXPECT_EQ(twice.value.dump(), R"({"changed":2,"skippedSame":0,"failed":0})");
    exec("UPDATE orders SET status = 'Done' WHERE id = 'S3'");
    auto cased = call("set_orders_status", Json{{"orderIds", {"S3"}}, {"status", "done"}});
    EXPECT_EQ(cased.value.dump(), R"({"changed":1,"skippedSame":0,"failed":0})");
}

// The limit is 30 ids per call, and duplicates count toward it. With 31 copies of T1 the call
// fails with code api before any wake-up; 30 copies pass.
TEST_F(OrdersCommands, BatchLimitsAndSessionEnd) {
    for (const char* id : {"T1", "T2"}) add_order(id, 5000);
    ASSERT_TRUE(sync_once(deps()).ok());
    sync_woken();

    std::vector<std::string> many(31, "T1");
    auto over = call("set_orders_status", Json{{"orderIds", many}, {"status", "done"}});
    EXPECT_FALSE(over.ok);
    EXPECT_EQ(over.value["code"], "api");
    EXPECT_EQ(over.value["message"], "Jednorazowo można zmienić status maksymalnie 30 zamówień.");
    EXPECT_FALSE(sync_woken());
    many.resize(30);
    EXPECT_TRUE(call("set_orders_status", Json{{"orderIds", many}, {"status", "new"}}).ok);
    EXPECT_TRUE(sync_woken());

    // An empty list is not an error: all three counts are zero, and the sync is still woken.
    auto empty = call("set_orders_status", Json{{"orderIds", Json::array()}, {"status", "done"}});
    EXPECT_EQ(empty.value.dump(), R"({"changed":0,"skippedSame":0,"failed":0})");
    EXPECT_TRUE(sync_woken());

    // Without a session, the first call below can still answer: both orders already have "new"
    // locally, so both are skipped. The second call needs requests and fails with auth_expired,
    // with no wake-up.
    ctx_.api->clear_session();
    service_.clear_requests();
    auto same = call("set_orders_status", Json{{"orderIds", {"T1", "T2"}}, {"status", "new"}});
    EXPECT_EQ(same.value.dump(), R"({"changed":0,"skippedSame":2,"failed":0})");  // no session needed
    EXPECT_TRUE(sync_woken());
    auto ended = call("set_orders_status", Json{{"orderIds", {"T1", "T2"}}, {"status", "done"}});
    EXPECT_FALSE(ended.ok);
    EXPECT_EQ(ended.value["code"], "auth_expired");
    EXPECT_FALSE(sync_woken());
    // The count covers both calls since the clear above: neither sent a POST to orders/status.
    EXPECT_EQ(status_requests(), 0u);
}

// Success returns null and wakes the sync. Each failure returns an error with a code and a
// message, raises no wake-up and leaves the service's copy at "sent".
TEST_F(OrdersCommands, SingleStatusChangeSucceedsOnlyWhenTheServiceAcceptedIt) {
    // No sync pass runs first, so the order exists only on the service.
    add_order("U1", 5000);
    sync_woken();
    auto ok = call("set_order_status", Json{{"orderId", "U1"}, {"status", "sent"}});
    ASSERT_TRUE(ok.ok) << ok.value.dump();
    EXPECT_EQ(ok.value, nullptr);
    EXPECT_TRUE(sync_woken());
    {
        std::lock_guard lk(service_.state().m);
        EXPECT_EQ(service_.state().find_order("U1")->status, "sent");
    }

    // Each case adds one fault for the next request. StatusFalse and BrokenJson both surface as
    // code api, BrokenJson with the HTTP status in its message. Throttled keeps its own code.
    struct Case {
        fake::Fault fault;
        const char* code;
        const char* message;
    } cases[] = {
        {fake::Fault::StatusFalse, "api", "Błąd testowy"},
        {fake::Fault::Throttled, "throttled", "Limit prób pobierania tego pliku został przekroczony."},
        {fake::Fault::BrokenJson, "api", "Nieprawidłowa odpowiedź serwera (HTTP 200)."},
    };
    for (const auto& c : cases) {
        fake::FaultRule rule;
        rule.path = "orders/status";
        rule.fault = c.fault;
        service_.add_fault(rule);
        auto r = call("set_order_status", Json{{"orderId", "U1"}, {"status", "done"}});
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.value["code"], c.code);
        EXPECT_EQ(r.value["message"], c.message);
        EXPECT_FALSE(sync_woken());
    }
    // An unknown id is refused with the not-found message; only the message is checked.
    auto unknown = call("set_order_status", Json{{"orderId", "nope"}, {"status", "done"}});
    EXPECT_EQ(unknown.value["message"], "Nie znaleziono zamówienia.");
    // A refusal without a text of its own still is a refusal.
    fake::FaultRule bare;
    bare.path = "orders/status";
    bare.fault = fake::Fault::HttpStatus;
    bare.body = R"({"status":false})";
    service_.add_fault(bare);
    auto silent = call("set_order_status", Json{{"orderId", "U1"}, {"status", "done"}});
    EXPECT_EQ(silent.value["message"], "Serwer nie zmienił statusu zamówienia.");
    {
        std::lock_guard lk(service_.state().m);
        // None of the failed calls since the first one changed the service's status for U1.
        EXPECT_EQ(service_.state().find_order("U1")->status, "sent");
    }
}

// sync_now sends no request. Three calls still store a single wake-up.
TEST_F(OrdersCommands, SyncNowOnlyRaisesTheWakeUp) {
    sync_woken();
    for (int i = 0; i < 3; ++i) {
        auto r = call("sync_now");
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.value, nullptr);
    }
    EXPECT_TRUE(sync_woken());
    EXPECT_FALSE(sync_woken());  // several raises leave one stored wake-up
    EXPECT_TRUE(service_.requests().empty());
}

// Licences come back as id/name pairs. A status false answer gives an empty array, but a success
// answer with no data fails with the decode text behind a prefix.
TEST_F(OrdersCommands, LicencesOfTheUser) {
    auto r = call("get_licenses");
    ASSERT_TRUE(r.ok) << r.value.dump();
    EXPECT_EQ(r.value.dump(), R"([{"id":"101","name":"Fotolab Centrum"},{"id":"102","name":"Fotolab Północ"}])");

    fake::FaultRule refused;
    refused.path = "licenses";
    refused.fault = fake::Fault::StatusFalse;
    service_.add_fault(refused);
    EXPECT_EQ(call("get_licenses").value, Json::array());

    fake::FaultRule no_data;
    no_data.path = "licenses";
    no_data.fault = fake::Fault::HttpStatus;
    // Without "data", the decoder receives null and reports the same "expected a sequence" text
    // that decode_licenses gives for null.
    no_data.body = R"({"status":true})";
    service_.add_fault(no_data);
    auto bad = call("get_licenses");
    EXPECT_FALSE(bad.ok);
    EXPECT_EQ(bad.value["message"], "Nieprawidłowa odpowiedź licenses: invalid type: null, expected a sequence");
}

// Status choices are fetched even after the session is cleared. Keys are trimmed with Unicode
// white space rules; values are passed through untouched.
TEST_F(OrdersCommands, StatusChoicesNeedNoSessionAndAreTrimmed) {
    {
        std::lock_guard lk(service_.state().m);
        // The service already holds four choices, so this one is fifth. Its key, with a leading
        // space and a trailing no-break space, trims to "archived".
        service_.state().statuses.push_back(Json{{"key", " archived\u00a0"}, {"value", " Archiwum "}});
    }
    ctx_.api->clear_session();
    auto r = call("get_order_statuses");
    ASSERT_TRUE(r.ok) << r.value.dump();
    ASSERT_EQ(r.value.size(), 5u);
    EXPECT_EQ(r.value[0].dump(), R"({"key":"new","value":"Nowe"})");
    EXPECT_EQ(r.value[4].dump(), R"({"key":"archived","value":" Archiwum "})");
    auto requests = service_.requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back().path, "order_statuses");
    // The empty authorization header shows the request went out without a session.
    EXPECT_EQ(requests.back().authorization, "");
    EXPECT_EQ(requests.back().app_version, "3.1.1");

    fake::FaultRule broken;
    broken.path = "order_statuses";
    broken.fault = fake::Fault::HttpStatus;
    // One entry lacking "value" fails the whole call with that entry's decode text.
    broken.body = R"({"status":true,"data":[{"key":"a"}]})";
    service_.add_fault(broken);
    EXPECT_EQ(call("get_order_statuses").value["message"],
              "Nieprawidłowa odpowiedź order_statuses: missing field `value`");
}

}  // namespace
}  // namespace zv
