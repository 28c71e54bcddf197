// Login, token renewal and session check.
#include "fake_service/fake_service.h"

namespace zv::fake {

namespace {

// Adds the login, renewal and verify endpoints to a service; auth_feature below runs it for each
// service built, and every handler keeps a reference to that service.
void register_auth(FakeService& s) {
    s.on("POST", "auth/login", [&s](const httplib::Request& req, httplib::Response& res) {
        // With exceptions off, a body that is not JSON parses to a discarded value, which fails
        // is_object and gets the 400 below.
        Json body = Json::parse(req.body, nullptr, false);
        if (!body.is_object() || !body.contains("login") || !body.contains("password") || !body["login"].is_string() ||
            !body["password"].is_string()) {
            FakeService::answer(res, 400, Json{{"status", false}, {"error", "Brak loginu lub hasła."}});
            return;
        }
        // Held across the user scan and the token issue, since issue_tokens_locked expects the
        // caller to hold State::m.
        std::lock_guard lk(s.state().m);
        // The first user whose login and password both match is signed in.
        for (const auto& u : s.state().users) {
            if (u.login == body["login"].get<std::string>() && u.password == body["password"].get<std::string>()) {
                auto [jwt, refresh] = s.issue_tokens_locked(u.id);
                FakeService::answer_ok(res, Json{{"jwt_token", jwt}, {"refresh_token", refresh}});
                return;
            }
        }
        // An unknown login and a wrong password get the same 401.
        FakeService::answer(res, 401, Json{{"status", false}, {"error", "Nieprawidłowy login lub hasło."}});
    });

    // Refresh tokens rotate: each one buys exactly one new pair.
    s.on("POST", "auth/refresh_token", [&s](const httplib::Request& req, httplib::Response& res) {
        Json body = Json::parse(req.body, nullptr, false);
        if (!body.is_object() || !body.contains("refresh_token") || !body["refresh_token"].is_string()) {
            FakeService::answer(res, 400, Json{{"status", false}, {"error", "Brak refresh_token."}});
            return;
        }
        std::lock_guard lk(s.state().m);
        auto& tokens = s.state().refresh_tokens;
        auto it = tokens.find(body["refresh_token"].get<std::string>());
        if (it == tokens.end()) {
            FakeService::answer(res, 401, Json{{"status", false}, {"error", "Sesja wygasła."}});
            return;
        }
        const std::int64_t user = it->second;
        // Erasing before issuing makes each refresh token single-use: presenting it again finds
        // nothing and gets the 401 above. Access tokens handed out earlier stay valid.
        tokens.erase(it);
        auto [jwt, refresh] = s.issue_tokens_locked(user);
        FakeService::answer_ok(res, Json{{"jwt_token", jwt}, {"refresh_token", refresh}});
    });

    s.on("POST", "auth/verify", [&s](const httplib::Request& req, httplib::Response& res) {
        auto user = s.require_user(req, res);
        if (!user) return;
        std::lock_guard lk(s.state().m);
        const User* u = s.state().find_user(*user);
        Json licenses = Json::array();
        // A token whose user no longer exists still verifies, with an empty licence list.
        if (u)
            for (const auto& l : u->licenses) licenses.push_back(std::stoll(l));
        Json data = Json::object();
        data["userId"] = *user;
        data["licenses"] = licenses;
        data["expires"] = time_text(now_unix() + s.state().token_lifetime_secs);
        FakeService::answer_ok(res, data);
    });
}

FeatureRegistration auth_feature{"auth", register_auth};

}  // namespace

}  // namespace zv::fake
