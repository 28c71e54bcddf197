// The order list (full and delta), status choices, licences and status changes.
#include "fake_service/fake_service.h"

#include <algorithm>

namespace zv::fake {

namespace {

// Adds four handlers to the service, and orders_feature below names this function under "orders";
// each handler reads or changes the shared state only while holding state().m.
void register_orders(FakeService& s) {
    // orders/list/{offset}/{limit}/{since}: the user's orders oldest first
    // (ties by id); since > 0 keeps those created or changed at or after it.
    s.on("GET", R"(orders/list/(-?\d+)/(-?\d+)/(-?\d+))", [&s](const httplib::Request& req, httplib::Response& res) {
        auto user = s.require_user(req, res);
        // With no user from require_user the handler ends here and writes nothing more to res.
        if (!user) return;
        const long long offset = std::stoll(req.matches[1]);
        const long long limit = std::stoll(req.matches[2]);
        const long long since = std::stoll(req.matches[3]);
        std::lock_guard lk(s.state().m);
        std::vector<const Order*> mine;
        for (const auto& o : s.state().orders) {
            if (!s.state().user_has_license(*user, o.license_id)) continue;
            // An order is dropped only when both its times are before since: with since 100,
            // created 50 and modified 120 is kept, while created 50 and modified 90 is dropped;
            // since 0 or below keeps every order.
            if (since > 0 && o.created_unix < since && o.modified_unix < since) continue;
            mine.push_back(&o);
        }
        // Ties on created_unix fall back to comparing ids, so pages come in a fixed order from
        // call to call.
        std::stable_sort(mine.begin(), mine.end(), [](const Order* a, const Order* b) {
            if (a->created_unix != b->created_unix) return a->created_unix < b->created_unix;
            return a->id < b->id;
        });
        Json orders = Json::array();
        // Indices run from max(0, offset) up to but not including offset + limit: with 12 orders,
        // offset 10 and limit 5 give indices 10 and 11; a limit of 0 or below gives an empty list.
        for (long long i = std::max(0LL, offset); i < static_cast<long long>(mine.size()) && i < offset + limit; ++i)
            orders.push_back(mine[static_cast<std::size_t>(i)]->to_json());
        FakeService::answer_ok(res, Json{{"orders", orders}});
    });

    // Needs no user, unlike the other three routes.
    s.on("GET", "order_statuses", [&s](const httplib::Request&, httplib::Response& res) {
        std::lock_guard lk(s.state().m);
        FakeService::answer_ok(res, s.state().statuses);
    });

    s.on("GET", "licenses", [&s](const httplib::Request& req, httplib::Response& res) {
        auto user = s.require_user(req, res);
        if (!user) return;
        std::lock_guard lk(s.state().m);
        Json list = Json::array();
        for (const auto& l : s.state().licenses) {
            if (!s.state().user_has_license(*user, l.id)) continue;
            Json j = Json::object();
            // The id goes out as a number, so std::stoll throws unless l.id starts with a number.
            j["id"] = std::stoll(l.id);
            j["name"] = l.name;
            list.push_back(j);
        }
        FakeService::answer_ok(res, list);
    });

    s.on("POST", "orders/status", [&s](const httplib::Request& req, httplib::Response& res) {
        auto user = s.require_user(req, res);
        if (!user) return;
        // Parsing without exceptions turns a malformed body into a value that fails is_object, so
        // it gets the 400 answer.
        Json body = Json::parse(req.body, nullptr, false);
        if (!body.is_object() || !body.contains("vantor_order_id") || !body.contains("status") ||
            !body["vantor_order_id"].is_string() || !body["status"].is_string()) {
            FakeService::answer(res, 400, Json{{"status", false}, {"error", "Nieprawidłowe dane."}});
            return;
        }
        std::lock_guard lk(s.state().m);
        const std::string status = body["status"].get<std::string>();
        bool known = false;
        for (const auto& st : s.state().statuses)
            if (st.value("key", "") == status) known = true;
        if (!known) {
            FakeService::answer(res, 422, Json{{"status", false}, {"message", "Nieznany status."}});
            return;
        }
        Order* o = s.state().find_order(body["vantor_order_id"].get<std::string>());
        // An unknown order and one outside the user's licences both get the same 404; the status
        // is checked first, so an unknown status gets 422 even for a missing order.
        if (!o || !s.state().user_has_license(*user, o->license_id)) {
            FakeService::answer(res, 404, Json{{"status", false}, {"error", "Nie znaleziono zamówienia."}});
            return;
        }
        o->status = status;
        // The new modified_unix lets a delta list with since at or before now return this order
        // again.
        o->modified_unix = now_unix();
        FakeService::answer(res, 200, Json{{"status", true}, {"data", nullptr}});
    });
}

FeatureRegistration orders_feature{"orders", register_orders};

}  // namespace

}  // namespace zv::fake
