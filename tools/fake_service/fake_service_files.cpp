// Archive addresses, archive files and acknowledgements of the stand-in
// order service.
#include "fake_service/fake_service_files.h"

#include <memory>
#include <thread>

namespace zv::fake {

namespace {

// Guards the map from a service's address to its ServedFiles, through which the helpers below
// reach a service's archives, rules and counters.
std::mutex registry_m;
std::map<FakeService*, std::shared_ptr<ServedFiles>>& registry() {
    static std::map<FakeService*, std::shared_ptr<ServedFiles>> r;
    return r;
}

// Creates an empty ServedFiles on first use; the shared pointer keeps it alive for transfers still
// running after the entry is replaced.
std::shared_ptr<ServedFiles> files_of(FakeService& s) {
    std::lock_guard lk(registry_m);
    auto& slot = registry()[&s];
    if (!slot) slot = std::make_shared<ServedFiles>();
    return slot;
}

// The next scripted fault of a transfer, if any.
std::optional<FileRule> take_rule(ServedFiles& f, const std::pair<std::string, std::int64_t>& key) {
    // The caller holds f.m. Rules for a key queue up and only the front one applies.
    auto it = f.file_rules.find(key);
    if (it == f.file_rules.end() || it->second.empty()) return std::nullopt;
    FileRule rule = it->second.front();
    // The copy is taken before the count drops. Example: times 2 hits two requests and is then
    // popped, and the third request gets no rule. A times of zero or below never pops, so it hits
    // every request.
    if (rule.times > 0 && --it->second.front().times == 0) it->second.pop_front();
    return rule;
}

void register_files(FakeService& s) {
    // A new service may live where an earlier one did: start afresh.
    auto files = std::make_shared<ServedFiles>();
    {
        std::lock_guard lk(registry_m);
        registry()[&s] = files;
    }

    // The archive address: a redirect to the file, for a user who may see the
    // order. Faults of this request come from the service's fault rules.
    auto address = [&s, files](const httplib::Request& req, httplib::Response& res, std::int64_t cart) {
        auto user = s.require_user(req, res);
        if (!user) return;
        const std::string id = req.matches[1];
        {
            std::lock_guard lk(s.state().m);
            const Order* o = s.state().find_order(id);
            // An unknown order and an order under a licence the user lacks get the same 404.
            if (!o || !s.state().user_has_license(*user, o->license_id)) {
                FakeService::answer(res, 404, Json{{"status", false}, {"error", "Nie znaleziono zamówienia"}});
                return;
            }
        }
        {
            std::lock_guard lk(files->m);
            // Archives are keyed by order id and cart; the address without a cart asks for cart 0.
            if (!files->archives.count({id, cart})) {
                FakeService::answer(res, 404, Json{{"status", false}, {"error", "Brak pliku ZIP"}});
                return;
            }
        }
        res.status = 302;
        // An absolute Location on this service's origin, with the id placed as it was matched from
        // the path.
        res.set_header("Location", s.origin() + "/files/" + id + "/" + std::to_string(cart));
    };
    s.on("GET", R"(orders/zip/([^/]+))", [address](const httplib::Request& req, httplib::Response& res) {
        address(req, res, 0);
    });
    s.on("GET", R"(orders/zip/([^/]+)/(-?\d+))", [address](const httplib::Request& req, httplib::Response& res) {
        address(req, res, std::stoll(req.matches[2]));
    });

    // The file itself; the address carries no token.
    s.server().Get(R"(/files/([^/]+)/(-?\d+))", [&s, files](const httplib::Request& req, httplib::Response& res) {
        const auto key = std::make_pair(std::string(req.matches[1]), std::stoll(req.matches[2]));
        // Without hops the request is a fresh one and may take a rule. With hops it is a step of a
        // redirect chain. Example: a RedirectChain rule with hops 3 sends ?hops=2, then ?hops=1,
        // then ?hops=0, and the last one is served normally.
        int hops = req.has_param("hops") ? std::stoi(req.get_param_value("hops")) : -1;
        std::shared_ptr<const std::string> bytes;
        std::optional<FileRule> rule;
        {
            std::lock_guard lk(files->m);
            auto it = files->archives.find(key);
            if (it == files->archives.end()) {
                res.status = 404;
                return;
            }
            bytes = it->second;
            // Only a fresh request takes a rule, so chain steps never use up further rules.
            if (hops < 0) rule = take_rule(*files, key);
        }
        const std::string self = "/files/" + key.first + "/" + std::to_string(key.second);
        if (hops > 0) {
            res.status = 302;
            res.set_header("Location", s.origin() + self + "?hops=" + std::to_string(hops - 1));
            return;
        }
        // The chain length comes from rule->hops; this redirect already counts as one hop.
        if (rule && rule->fault == FileFault::RedirectChain) {
            res.status = 302;
            res.set_header("Location", s.origin() + self + "?hops=" + std::to_string(rule->hops - 1));
            return;
        }
        if (rule && (rule->fault == FileFault::Status403 || rule->fault == FileFault::Status404)) {
            res.status = rule->fault == FileFault::Status403 ? 403 : 404;
            res.set_content("<html><body>nope</body></html>", "text/html");
            return;
        }
        if (rule && rule->fault == FileFault::Status503Empty) {
            res.status = 503;
            res.set_header("Content-Length", "0");
            return;
        }
        {
            // Counts only requests that will send a body; release takes the transfer off
            // active_transfers when the provider is finished with.
            std::lock_guard lk(files->m);
            ++files->transfers_started;
            ++files->active_transfers;
            files->max_active_transfers = std::max(files->max_active_transfers, files->active_transfers);
        }
        // With no rule, the fault reads NoLength but faulty is false, and the else branch below
        // serves a fixed length. A NoLength rule serves every byte, chunked. Any other fault here
        // sends half the bytes.
        const FileFault fault = rule ? rule->fault : FileFault::NoLength;
        const bool faulty = rule.has_value() && fault != FileFault::NoLength;
        const auto stall = rule ? rule->stall : std::chrono::milliseconds(0);
        // Writes the next chunk from `offset`: the bytes written, 0 at the
        // end, nothing when the transfer must break off. The pace is read per
        // chunk, so a test can slow a transfer down or let it finish at once.
        auto provide = [&s, files, bytes, faulty, fault, stall](
                           std::size_t offset, httplib::DataSink& sink) -> std::optional<std::size_t> {
            std::size_t chunk;
            std::chrono::milliseconds delay;
            {
                std::lock_guard lk(files->m);
                chunk = files->chunk_bytes;
                delay = files->chunk_delay;
            }
            // Example: a 1000-byte archive with a truncating rule announces 1000 bytes, stops
            // after 500 and returns nothing, so the answer ends short.
            const std::size_t limit = faulty ? bytes->size() / 2 : bytes->size();
            if (offset >= limit) {
                // Stall first waits the rule's stall, which ends early if the service stops, and
                // then breaks off.
                if (faulty && fault == FileFault::Stall) s.pause(stall);
                if (faulty) return std::nullopt;  // short of the announced length
                return 0;
            }
            // pause is false once the service stops, which breaks off the transfer.
            if (delay.count() > 0 && !s.pause(delay)) return std::nullopt;
            const std::size_t n = std::min(chunk, limit - offset);
            if (!sink.write(bytes->data() + offset, n)) return std::nullopt;
            std::lock_guard lk(files->m);
            files->bytes_sent += n;
            return n;
        };
        auto release = [files](bool) {
            std::lock_guard lk(files->m);
            --files->active_transfers;
        };
        if (rule && fault == FileFault::NoLength) {
            // This branch keeps its own offset, shared by every copy of the lambda, and advances
            // it by each chunk written.
            auto offset = std::make_shared<std::size_t>(0);
            res.set_chunked_content_provider(
                "application/zip",
                [offset, provide](std::size_t, httplib::DataSink& sink) {
                    auto n = provide(*offset, sink);
                    if (!n) return false;
                    // Zero means everything is sent; done() closes the chunked body.
                    if (*n == 0) {
                        sink.done();
                        return true;
                    }
                    *offset += *n;
                    return true;
                },
                release);
        } else {
            // The full size is announced even for a truncating rule, which is what makes the
            // transfer come up short.
            res.set_content_provider(
                bytes->size(), "application/zip",
                [provide](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                    return provide(offset, sink).has_value();
                },
                release);
        }
    });

    // Acknowledgements: each body is kept as it came.
    s.on("POST", "orders/downloaded", [&s, files](const httplib::Request& req, httplib::Response& res) {
        auto user = s.require_user(req, res);
        if (!user) return;
        AckAnswer answer = AckAnswer::Accept;
        {
            std::lock_guard lk(files->m);
            // Each ack is kept before answering, whatever the answer. A body that is not JSON
            // keeps its raw text and gets null as its json.
            files->acks.push_back({req.get_header_value("Content-Type"), req.body,
                                   Json::parse(req.body, nullptr, false)});
            if (files->acks.back().json.is_discarded()) files->acks.back().json = nullptr;
            // Scripted answers are used one per ack in the order they were added; when none are
            // left, the ack is accepted.
            if (!files->ack_answers.empty()) {
                answer = files->ack_answers.front();
                files->ack_answers.pop_front();
            }
        }
        switch (answer) {
            case AckAnswer::Accept:
                FakeService::answer(res, 200, Json{{"status", true}});
                break;
            case AckAnswer::StatusFalse:
                FakeService::answer(res, 200, Json{{"status", false}, {"error", "Nie zapisano"}});
                break;
            case AckAnswer::ServerError:
                FakeService::answer(res, 500, Json{{"status", false}, {"error", "Awaria"}});
                break;
            case AckAnswer::Hold:
                // Holds the answer for up to ten minutes, or until the service stops, then answers
                // 500.
                s.pause(std::chrono::minutes(10));
                FakeService::answer(res, 500, Json{{"status", false}, {"error", "Zatrzymano"}});
                break;
        }
    });
}

FeatureRegistration files_feature{"files", register_files};

}  // namespace

// The reference stays valid while the registry holds the entry, that is, until register_files
// replaces it for a new service at the same address.
ServedFiles& served_files(FakeService& service) { return *files_of(service); }

void set_archive(FakeService& service, const std::string& order_id, std::int64_t cart, std::string bytes) {
    auto f = files_of(service);
    std::lock_guard lk(f->m);
    // Stored as a shared const string, so a transfer already running keeps the old bytes if the
    // archive is replaced.
    f->archives[{order_id, cart}] = std::make_shared<const std::string>(std::move(bytes));
}

void add_file_rule(FakeService& service, const std::string& order_id, std::int64_t cart, FileRule rule) {
    auto f = files_of(service);
    std::lock_guard lk(f->m);
    // Rules for the same order and cart are applied in the order they were added.
    f->file_rules[{order_id, cart}].push_back(rule);
}

void set_transfer_pace(FakeService& service, std::size_t chunk_bytes, std::chrono::milliseconds delay) {
    auto f = files_of(service);
    std::lock_guard lk(f->m);
    // The chunk size is at least 1, so each chunk moves the offset forward.
    f->chunk_bytes = std::max<std::size_t>(1, chunk_bytes);
    f->chunk_delay = delay;
}

void add_ack_answer(FakeService& service, AckAnswer answer) {
    auto f = files_of(service);
    std::lock_guard lk(f->m);
    f->ack_answers.push_back(answer);
}

std::vector<ReceivedAck> received_acks(FakeService& service) {
    auto f = files_of(service);
    std::lock_guard lk(f->m);
    // Returns a copy taken under the lock, safe to read while acks keep arriving.
    return f->acks;
}

// The peak number of transfers at once since register_files; nothing here resets it.
int max_active_transfers(FakeService& service) {
    auto f = files_of(service);
    std::lock_guard lk(f->m);
    return f->max_active_transfers;
}

int active_transfers(FakeService& service) {
    auto f = files_of(service);
    std::lock_guard lk(f->m);
    return f->active_transfers;
}

}  // namespace zv::fake
