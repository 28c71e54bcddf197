// Plain byte streams for exercising the file client: outside the API prefix,
// no session needed.
//   GET /test/bytes/{n}          n bytes of a repeating pattern
//   GET /test/redirect/{hops}/{n} redirects `hops` times, then /test/bytes/{n}
#include "fake_service/fake_service.h"

namespace zv::fake {

namespace {

void register_testing(FakeService& s) {
    s.server().Get(R"(/test/bytes/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
        const std::size_t n = std::stoull(req.matches[1]);
        std::string body(n, '\0');
        for (std::size_t i = 0; i < n; ++i) body[i] = static_cast<char>('a' + i % 26);
        res.set_content(body, "application/octet-stream");
    });
    s.server().Get(R"(/test/redirect/(\d+)/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
        const int hops = std::stoi(req.matches[1]);
        const std::string n = req.matches[2];
        if (hops <= 0)
            res.set_redirect("/test/bytes/" + n, 302);
        else
            res.set_redirect("/test/redirect/" + std::to_string(hops - 1) + "/" + n, 302);
    });
}

FeatureRegistration testing_feature{"testing", register_testing};

}  // namespace

}  // namespace zv::fake
