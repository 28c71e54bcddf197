// The updater as the page sees it: "plugin:updater|check", "download",
// "install", "download_and_install", and "plugin:resources|close" for a
// pending update. Network work runs on its own thread; progress goes to the
// page's channel.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "shell/bridge.h"
#include "shell/updater/updater.h"

namespace zv {

class UpdaterFeature : public std::enable_shared_from_this<UpdaterFeature> {
public:
    // `push` delivers one push message to the page (any thread).
    UpdaterFeature(Updater updater, std::function<void(Json)> push)
        : updater_(std::move(updater)), push_(std::move(push)) {}

    void register_into(Bridge& bridge);

    // The description the page gets for an offer.
    static Json describe(std::int64_t rid, const UpdateOffer& offer);
    // One message of the install channel: {"event": "Started" | "Progress" |
    // "Finished", "data": ...}.
    static Json progress(const char* event, Json data);

    // Offers the shell still holds: the newest one, until it is installed.
    std::size_t pending_count();

private:
    struct Pending {
        UpdateOffer offer;
        std::optional<VerifiedPackage> package;
    };

    void check(Reply reply);
    void download(const Json& args, Reply reply, bool install_after);
    void install(const Json& args, Reply reply);
    void close(const Json& args, Reply reply);
    std::optional<Pending> pending(const Json& args, Reply& reply);
    void forget(std::int64_t rid);

    Updater updater_;
    std::function<void(Json)> push_;
    std::mutex m_;
    std::map<std::int64_t, Pending> pending_;
    std::int64_t next_rid_ = 1;
};

}  // namespace zv
