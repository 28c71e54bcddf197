// The order card endpoint: GET orders/summary/{id} answers the order's card
// as the raw PDF (no JSON envelope).
#include "fake_service/fake_service_cards.h"

namespace zv::fake {

namespace {

void register_cards(FakeService& s) {
    // The id may hold any character once decoded, "/" included.
    s.on("GET", R"(orders/summary/(.+))", [&s](const httplib::Request& req, httplib::Response& res) {
        if (!s.require_user(req, res)) return;
        const std::string id = req.matches[1];
        bool known = false;
        {
            std::lock_guard lk(s.state().m);
            known = s.state().find_order(id) != nullptr;
        }
        if (!known) {
            FakeService::answer(res, 404, Json{{"status", false}, {"error", "Nie znaleziono zamówienia."}});
            return;
        }
        res.status = 200;
        res.set_content(make_card_pdf(id), "application/pdf");
    });
}

FeatureRegistration cards_feature{"cards", register_cards};

}  // namespace

}  // namespace zv::fake
