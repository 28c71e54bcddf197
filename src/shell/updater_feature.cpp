/*
 * Serves the updater commands that arrive through the bridge. check records an offer in pending_
 * under a fresh rid; download and install look that rid up; a successful install or close removes
 * it. m_ guards pending_ and next_rid_. Network, verification and installation run on detached
 * threads that hold a shared_ptr to the feature, so it outlives them, and each thread answers
 * through its Reply. download also streams numbered progress messages to the caller's channel.
 */
#include "shell/updater_feature.h"

#include <thread>

#include "log.h"

namespace zv {
namespace {
constexpr const char* kTarget = "zv_shell::updater";
}  // namespace

Json UpdaterFeature::progress(const char* event, Json data) {
    Json m = Json::object();
    m["event"] = event;
    // Null data is left out, so "Finished" messages carry only the event name.
    if (!data.is_null()) m["data"] = std::move(data);
    return m;
}

Json UpdaterFeature::describe(std::int64_t rid, const UpdateOffer& offer) {
    Json d = Json::object();
    d["rid"] = rid;
    d["currentVersion"] = offer.current_version;
    d["version"] = offer.version;
    // A missing manifest date is sent as JSON null.
    d["date"] = offer.date ? Json(*offer.date) : Json(nullptr);
    d["body"] = offer.body;
    d["rawJson"] = offer.raw_json;
    return d;
}

void UpdaterFeature::register_into(Bridge& bridge) {
    // Handlers keep the feature alive through self; shared_from_this needs the feature to be owned
    // by a shared_ptr already.
    auto self = shared_from_this();
    bridge.add_feature("plugin:updater|check", [self](const IpcRequest&, Reply r) { self->check(std::move(r)); });
    bridge.add_feature("plugin:updater|download",
                       [self](const IpcRequest& q, Reply r) { self->download(q.args, std::move(r), false); });
    bridge.add_feature("plugin:updater|download_and_install",
                       [self](const IpcRequest& q, Reply r) { self->download(q.args, std::move(r), true); });
    bridge.add_feature("plugin:updater|install", [self](const IpcRequest& q, Reply r) { self->install(q.args, std::move(r)); });
    bridge.add_feature("plugin:resources|close", [self](const IpcRequest& q, Reply r) { self->close(q.args, std::move(r)); });
}

void UpdaterFeature::check(Reply reply) {
    auto self = shared_from_this();
    // reply moves into the thread and is called once on each path.
    std::thread([self, reply = std::move(reply)] {
        auto offer = self->updater_.check();
        if (!offer) {
            log::warn(kTarget, "update check failed: {}", offer.error().message());
            reply(false, offer.error().message());
            return;
        }
        if (!offer->has_value()) {
            log::info(kTarget, "no newer update offered");
            reply(true, nullptr);
            return;
        }
        std::int64_t rid;
        {
            std::lock_guard lk(self->m_);
            // rids only grow, so a rid from an older check is never reused and simply finds no
            // entry.
            rid = self->next_rid_++;
            // The page holds one offer at a time and a newer check replaces it,
            // so only the newest offer stays; an install already running keeps
            // its own copy.
            self->pending_.clear();
            self->pending_[rid] = Pending{**offer, std::nullopt};
        }
        log::info(kTarget, "update {} offered", (*offer)->version);
        reply(true, describe(rid, **offer));
    }).detach();
}

// Returns a copy taken under the lock, so callers use it without holding m_; every failure has
// already answered through reply.
std::optional<UpdaterFeature::Pending> UpdaterFeature::pending(const Json& args, Reply& reply) {
    if (!args.contains("rid") || !args["rid"].is_number_integer()) {
        reply(false, "invalid args `rid` for command `updater`: missing or not an integer");
        return std::nullopt;
    }
    // onEvent may be absent or null; anything else must be a channel.
    if (args.contains("onEvent") && !args["onEvent"].is_null() && !channel_id(args["onEvent"])) {
        reply(false, "invalid args `onEvent` for command `updater`: not a channel");
        return std::nullopt;
    }
    std::lock_guard lk(m_);
    auto it = pending_.find(args["rid"].get<std::int64_t>());
    if (it == pending_.end()) {
        reply(false, "updater: no such pending update");
        return std::nullopt;
    }
    return it->second;
}

void UpdaterFeature::download(const Json& args, Reply reply, bool install_after) {
    auto p = pending(args, reply);
    if (!p) return;
    std::optional<std::int64_t> channel = args.contains("onEvent") ? channel_id(args["onEvent"]) : std::nullopt;
    std::int64_t rid = args["rid"].get<std::int64_t>();
    auto self = shared_from_this();
    std::thread([self, reply = std::move(reply), offer = p->offer, channel, rid, install_after] {
        std::int64_t index = 0;
        // index numbers channel messages from 0; the reference captures are valid because these
        // lambdas end with this thread function.
        auto send = [&](Json message) {
            if (channel) self->push_(channel_message(*channel, index++, message));
        };
        auto package = self->updater_.download(
            offer,
            [&](std::optional<std::uint64_t> length) {
                Json data = Json::object();
                if (length) data["contentLength"] = *length;
                send(progress("Started", data));
            },
            [&](std::uint64_t chunk) { send(progress("Progress", Json{{"chunkLength", chunk}})); });
        // The end marker carries the count sent: Started, two Progress and Finished use 0 to 3, so
        // the end carries 4.
        auto finish = [&](bool ok, Json value) {
            if (channel) self->push_(channel_end(*channel, index));
            reply(ok, std::move(value));
        };
        if (!package) {
            // Nothing was installed: a download or signature failure ends here.
            log::error(kTarget, "update {} refused: {}", offer.version, package.error().message());
            finish(false, package.error().message());
            return;
        }
        send(progress("Finished", nullptr));
        if (!install_after) {
            std::lock_guard lk(self->m_);
            // The package is stored only if the entry still exists at this moment.
            if (auto it = self->pending_.find(rid); it != self->pending_.end()) it->second.package = std::move(*package);
            finish(true, nullptr);
            return;
        }
        auto installed = self->updater_.install(*package);
        if (!installed) {
            log::error(kTarget, "update {} not installed: {}", offer.version, installed.error().message());
            finish(false, installed.error().message());
            return;
        }
        log::info(kTarget, "update {} installed", offer.version);
        // Removed only after a successful install; after a failure the entry stays, with any
        // package stored earlier.
        self->forget(rid);
        finish(true, nullptr);
    }).detach();
}

void UpdaterFeature::install(const Json& args, Reply reply) {
    auto p = pending(args, reply);
    if (!p) return;
    // Needs a package stored by an earlier download without install.
    if (!p->package) {
        reply(false, "updater: the update was not downloaded and verified");
        return;
    }
    std::int64_t rid = args["rid"].get<std::int64_t>();
    auto self = shared_from_this();
    // The moved package is pending's copy; the stored one stays in pending_ until the install
    // succeeds.
    std::thread([self, reply = std::move(reply), package = std::move(*p->package), rid] {
        auto installed = self->updater_.install(package);
        if (!installed) {
            reply(false, installed.error().message());
            return;
        }
        self->forget(rid);
        reply(true, nullptr);
    }).detach();
}

// An installed update's work is over; a failed one stays for another try.
void UpdaterFeature::forget(std::int64_t rid) {
    std::lock_guard lk(m_);
    pending_.erase(rid);
}

std::size_t UpdaterFeature::pending_count() {
    std::lock_guard lk(m_);
    return pending_.size();
}

void UpdaterFeature::close(const Json& args, Reply reply) {
    // Whether rid existed is not checked; erasing an absent key changes nothing and the reply is
    // still success.
    std::int64_t rid = FeatureArgs(args, "close").required_integer("rid");
    {
        std::lock_guard lk(m_);
        pending_.erase(rid);
    }
    reply(true, nullptr);
}

}  // namespace zv
