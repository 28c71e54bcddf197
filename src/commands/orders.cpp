/*
 * Implements the order commands: decoding the list parameters, querying the local order table,
 * fetching licences and status choices from the service, and changing order statuses one at a time
 * or in a batch. Database work goes through run_blocking and is waited on. Service calls use
 * send_authed, except the status list, which uses send_public. After a status change the sync is
 * woken so that the local copy catches up. A small UTF-8 scanner trims Unicode white space from
 * the status keys the service sends.
 */
#include "commands/orders.h"

#include <map>
#include <memory>

#include <fmt/format.h>

#include "api/client.h"
#include "api/envelope.h"
#include "command_table.h"
#include "config.h"
#include "db/orders_repo.h"

namespace zv {

namespace {

using namespace json_decode;

// What the user sees when the service answered a status change with its
// own failure flag but without a text of its own.
constexpr const char* kStatusRefused = "Serwer nie zmienił statusu zamówienia.";

// Without a sync object this does nothing.
void wake_sync(AppCtx& ctx) {
    if (ctx.sync) ctx.sync->notify();
}

// Uses the service's snake_case key names, unlike the page's camelCase arguments.
Json status_change_body(const std::string& order_id, const std::string& status) {
    Json body = Json::object();
    body["vantor_order_id"] = order_id;
    body["status"] = status;
    return body;
}

// The index follows kListParamKeys: 0 page, 1 pageSize, 2 status, 3 licenseId, 4 search, any other
// index onlyNotDownloaded. It returns the reader's error text on failure and nullopt on success.
// Only the three text fields treat null as "no filter".
std::optional<std::string> read_list_field(std::size_t index, const Json& v, ListParams& p) {
    std::string e;
    switch (index) {
        case 0:
        case 1: {
            auto n = read_i64(v, e);
            if (!n) return e;
            (index == 0 ? p.page : p.page_size) = *n;
            return std::nullopt;
        }
        case 2:
        case 3:
        case 4: {
            // Binds a reference to the matching optional, so one branch serves all three text
            // fields.
            std::optional<std::string>& slot = index == 2 ? p.status : index == 3 ? p.license_id : p.search;
            if (v.is_null()) {
                slot.reset();
                return std::nullopt;
            }
            auto s = read_string(v, e);
            if (!s) return e;
            slot = std::move(*s);
            return std::nullopt;
        }
        default: {
            auto b = read_bool(v, e);
            if (!b) return e;
            p.only_not_downloaded = *b;
            return std::nullopt;
        }
    }
}

// The order must match read_list_field's indices and the positions of the array form.
constexpr const char* kListParamKeys[] = {"page", "pageSize", "status", "licenseId", "search", "onlyNotDownloaded"};

// The code points of the Unicode White_Space property.
bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Length of the UTF-8 sequence starting with `b` (1 for a stray byte).
std::size_t utf8_len(unsigned char b) {
    // Lead bytes 0xF0–0xF7 give 4, 0xE0–0xEF give 3, 0xF8 and above give 1, and 0xC0–0xDF give 2.
    // ASCII and continuation bytes give 1.
    if (b >= 0xF0 && b < 0xF8) return 4;
    if (b >= 0xE0) return b < 0xF0 ? 3 : 1;
    if (b >= 0xC0) return 2;
    return 1;
}

char32_t decode_at(const std::string& s, std::size_t i, std::size_t len) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (len == 1) return b0;
    // Example: for bytes C3 A9 the lead byte masked with 0x1F gives 0x03, and the continuation
    // byte adds its low six bits, 0x29, giving (0x03<<6)|0x29 = 0xE9.
    char32_t cp = b0 & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
    for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    return cp;
}

}  // namespace

// Object: members are visited in sorted key order, unknown keys are ignored and the first bad
// value fails. Array: up to six positional values are read first, then a longer array fails.
// Example: seven valid values give invalid_length(7, …). Any other JSON type fails as
// invalid_type.
Decoded<ListParams> decode_list_params(const Json& value) {
    using Fail = Decoded<ListParams>;
    ListParams p;
    if (value.is_object()) {
        // Because keys are sorted, when both "page" and "pageSize" are bad the error for "page" is
        // the one reported.
        for (const auto& [key, member] : sorted_members(value)) {
            for (std::size_t i = 0; i < 6; ++i) {
                if (key != kListParamKeys[i]) continue;
                if (auto err = read_list_field(i, *member, p)) return Fail::failure(*err);
                break;
            }
        }
        return p;
    }
    if (value.is_array()) {
        // The first six elements are checked before the length, so a bad value among them is
        // reported ahead of a too-long array.
        const std::size_t n = std::min<std::size_t>(value.size(), 6);
        for (std::size_t i = 0; i < n; ++i)
            if (auto err = read_list_field(i, value[i], p)) return Fail::failure(*err);
        if (value.size() > 6) return Fail::failure(invalid_length(value.size(), "fewer elements in array"));
        return p;
    }
    return Fail::failure(invalid_type(value, "struct ListParams"));
}

Json StatusChangeResult::to_json() const {
    Json j = Json::object();
    j["changed"] = changed;
    j["skippedSame"] = skipped_same;
    j["failed"] = failed;
    return j;
}

// The code points are listed from the front first, so trimming from the back never splits a
// multi-byte sequence. Example: bytes C2 A0 'o' 'k' ' ' give units at offsets 0,2,3,4; first=1 and
// last=3, so the text from offset 2 up to 4 is kept, which is "ok".
std::string trim_unicode_space(const std::string& text) {
    // Code point boundaries from the front.
    std::vector<std::pair<std::size_t, std::size_t>> cps;  // (offset, length)
    for (std::size_t i = 0; i < text.size();) {
        std::size_t len = utf8_len(static_cast<unsigned char>(text[i]));
        // A sequence cut off at the end of the text is treated as one single-byte unit.
        if (i + len > text.size()) len = 1;
        cps.emplace_back(i, len);
        i += len;
    }
    std::size_t first = 0, last = cps.size();
    while (first < last && is_unicode_space(decode_at(text, cps[first].first, cps[first].second))) ++first;
    while (last > first && is_unicode_space(decode_at(text, cps[last - 1].first, cps[last - 1].second))) --last;
    // An empty or all-white-space text gives an empty string.
    if (first == last) return {};
    const std::size_t begin = cps[first].first;
    const std::size_t end = cps[last - 1].first + cps[last - 1].second;
    return text.substr(begin, end - begin);
}

Result<OrderListResult> list_orders_command(AppCtx& ctx, ListParams params) {
    // The licence filter always comes from the stored settings; the page's
    // "licenseId" only narrows it further.
    params.licenses = settings_snapshot(ctx.settings).selected_licenses;
    // The lambda captures params by copy, including the licence list just filled in.
    return ctx.db.run_blocking([params](sqlite3* conn) { return query_orders_page(conn, params); }).wait();
}

Result<std::vector<License>> get_licenses_command(AppCtx& ctx) {
    ZV_TRY_ASSIGN(Json answer, ctx.api->send_authed("GET", api_path::kLicenses));
    // An envelope that says "status" false gives an empty licence list, not an error.
    if (envelope_status_false(answer)) return std::vector<License>{};
    auto list = decode_licenses(envelope_data(answer));
    if (!list.ok()) return AppError::api("Nieprawidłowa odpowiedź licenses: " + list.error());
    return std::move(list).value();
}

Result<std::vector<OrderStatusKv>> get_order_statuses_command(AppCtx& ctx) {
    // Without a session: no "Authorization", no renewal, no resend.
    ZV_TRY_ASSIGN(Json answer, ctx.api->send_public("GET", api_path::kOrderStatuses));
    auto list = decode_order_statuses(envelope_data(answer));
    if (!list.ok()) return AppError::api("Nieprawidłowa odpowiedź order_statuses: " + list.error());
    auto out = std::move(list).value();
    // Only the keys are trimmed; the other fields are left as the service sent them.
    for (auto& kv : out) kv.key = trim_unicode_space(kv.key);
    return out;
}

namespace {

// One status change on the service; a 2xx answer flagged "status" false is
// the service refusing the change and is reported as such.
Status send_status_change(AppCtx& ctx, const std::string& order_id, const std::string& status) {
    ZV_TRY_ASSIGN(Json answer,
                  ctx.api->send_authed("POST", api_path::kOrderStatus, status_change_body(order_id, status)));
    // The top-level "error" and then "message" are tried; the first non-empty string becomes the
    // error, otherwise the fixed refusal text is used.
    if (envelope_status_false(answer)) {
        for (const char* key : {"error", "message"}) {
            auto it = answer.find(key);
            if (it != answer.end() && it->is_string() && !it->get_ref<const std::string&>().empty())
                return AppError::api(it->get<std::string>());
        }
        return AppError::api(kStatusRefused);
    }
    return {};
}

}  // namespace

// The sync is woken only when the service accepted the change.
Status set_order_status_command(AppCtx& ctx, const std::string& order_id, const std::string& status) {
    ZV_TRY(send_status_change(ctx, order_id, status));
    wake_sync(ctx);
    return {};
}

Result<StatusChangeResult> set_orders_status_command(AppCtx& ctx, const std::vector<std::string>& order_ids,
                                                     const std::string& status) {
    // Checked before any database read or request: 30 ids pass and 31 are refused.
    if (order_ids.size() > kStatusBatchLimit)
        return AppError::api(
            fmt::format("Jednorazowo można zmienić status maksymalnie {} zamówień.", kStatusBatchLimit));
    // The lambda copies only the shared pointer, not the id list.
    auto ids = std::make_shared<std::vector<std::string>>(order_ids);
    ZV_TRY_ASSIGN(auto stored,
                  ctx.db.run_blocking([ids](sqlite3* conn) { return load_order_status_map(conn, *ids); }).wait());
    StatusChangeResult result;
    // Statuses are read once before the loop, so an id listed twice is compared against its
    // earlier status both times and may be sent twice.
    for (const auto& id : order_ids) {
        auto it = stored.find(id);
        // Ids missing from the local table are always sent.
        if (it != stored.end() && it->second == status) {
            ++result.skipped_same;
            continue;
        }
        Status st = send_status_change(ctx, id, status);
        if (st.ok()) {
            ++result.changed;
        } else if (st.error().kind() == AppError::Kind::AuthExpired) {
            return st.error();
        } else {
            // Other failures are counted, and the batch goes on.
            ++result.failed;
        }
    }
    // Woken after every completed batch, even when nothing changed.
    wake_sync(ctx);
    return result;
}

void register_order_commands() {
    register_command("list_orders", Runs::Task, [](CommandCall& call) -> Result<Json> {
        auto params = decode_list_params(call.args.required("params"));
        // A decoding failure becomes an ArgError on "params", so the page gets the usual
        // invalid-args text.
        if (!params.ok()) throw ArgError{"params", params.error()};
        ZV_TRY_ASSIGN(OrderListResult page, list_orders_command(*call.ctx, std::move(params).value()));
        return page.to_json();
    });
    register_command("sync_now", Runs::Task, [](CommandCall& call) -> Result<Json> {
        // The answer does not wait for a sync pass; it only wakes the sync.
        wake_sync(*call.ctx);
        return Json(nullptr);
    });
    register_command("get_licenses", Runs::Task, [](CommandCall& call) -> Result<Json> {
        ZV_TRY_ASSIGN(auto list, get_licenses_command(*call.ctx));
        Json out = Json::array();
        for (const auto& l : list) out.push_back(l.to_json());
        return out;
    });
    register_command("get_order_statuses", Runs::Task, [](CommandCall& call) -> Result<Json> {
        ZV_TRY_ASSIGN(auto list, get_order_statuses_command(*call.ctx));
        Json out = Json::array();
        for (const auto& kv : list) out.push_back(kv.to_json());
        return out;
    });
    register_command("set_order_status", Runs::Task, [](CommandCall& call) -> Result<Json> {
        const std::string order_id = call.args.text("orderId");
        const std::string status = call.args.text("status");
        ZV_TRY(set_order_status_command(*call.ctx, order_id, status));
        return Json(nullptr);
    });
    register_command("set_orders_status", Runs::Task, [](CommandCall& call) -> Result<Json> {
        const auto ids = call.args.texts("orderIds");
        const std::string status = call.args.text("status");
        ZV_TRY_ASSIGN(StatusChangeResult r, set_orders_status_command(*call.ctx, ids, status));
        return r.to_json();
    });
}

}  // namespace zv
