// Records read out of the order service's answers ("data" of the answer
// envelope): orders, a page of orders, licences and status choices, with
// their strict decoders.
//
// A decoder yields the whole record or one error text that describes the
// first problem met; the texts reach the user inside the caller's message
// ("Nieprawidłowa odpowiedź orders/list: {}"), so their wording is fixed:
//   missing field `{}`
//   invalid type: {found}, expected {expected}
//   invalid value: integer `{}`, expected i64
//   invalid length {}, expected {}
// Objects are read member by member in ascending byte order of their keys
// (whatever order the answer text had), unknown members are skipped, and the
// first failing member wins; a missing required field is reported only when
// no member failed. Arrays are read by position in declaration order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "json.h"

namespace zv {

// One order as the service lists it, fields in the service's declaration order.
// "id" always holds the order id as text; absent optionals stand for both a
// missing key and null; the three lists are empty when the service left them out.
struct ApiOrder {
    std::string id;
    std::string name;
    std::string created_at;
    std::optional<std::string> deleted_at;
    std::int64_t size = 0;
    std::optional<std::int64_t> total_photos;
    std::optional<std::string> md5;
    std::string status;
    std::optional<std::string> downloaded_at;
    std::optional<std::string> license_id;
    std::optional<std::string> license_name;
    std::optional<std::string> file_name;
    std::optional<std::string> url;
    std::vector<std::string> file_names;
    std::vector<std::string> urls;
    std::vector<std::int64_t> carts;

    bool operator==(const ApiOrder&) const = default;
};

// One page of the order list, in the service's order (duplicates kept).
struct OrdersPage {
    std::vector<ApiOrder> orders;
};

// One of the user's licences.
struct License {
    std::string id;
    std::string name;
    bool operator==(const License&) const = default;
    // {"id": text, "name": text}
    Json to_json() const;
};

// One order-status choice: the key as the service and the orders table carry
// it, and its label for the user.
struct OrderStatusKv {
    std::string key;
    std::string value;
    bool operator==(const OrderStatusKv&) const = default;
    // {"key": text, "value": text}
    Json to_json() const;
};

// A decoded record or the decoder's error text.
template <class T>
class Decoded {
public:
    Decoded(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    static Decoded failure(std::string text) { return Decoded(std::in_place_index<1>, std::move(text)); }

    bool ok() const { return v_.index() == 0; }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    const std::string& error() const { return std::get<1>(v_); }

private:
    template <std::size_t I>
    Decoded(std::in_place_index_t<I> i, std::string text) : v_(i, std::move(text)) {}
    std::variant<T, std::string> v_;
};

Decoded<ApiOrder> decode_api_order(const Json& value);
Decoded<OrdersPage> decode_orders_page(const Json& value);
Decoded<License> decode_license(const Json& value);
Decoded<OrderStatusKv> decode_order_status_kv(const Json& value);
Decoded<std::vector<ApiOrder>> decode_api_orders(const Json& value);
Decoded<std::vector<License>> decode_licenses(const Json& value);
Decoded<std::vector<OrderStatusKv>> decode_order_statuses(const Json& value);

// An identifier given as a JSON string (its text unchanged) or as any other
// JSON value (its compact text: numbers in the shortest form that reads back,
// objects with sorted keys). Never fails.
std::string string_or_number(const Json& value);
// null gives nothing; every other value what string_or_number gives.
std::optional<std::string> optional_string_or_number(const Json& value);

namespace json_decode {

// Building blocks shared with the other strict readers of service and page
// JSON (the session answer, the order-list arguments).

// "null", "boolean `true`", "integer `5`", "floating point `1.5`",
// "string \"text\"", "sequence", "map".
std::string describe_value(const Json& value);
std::string invalid_type(const Json& value, std::string_view expected);
std::string missing_field(std::string_view key);
std::string invalid_length(std::size_t len, std::string_view expected);

// The value's compact text with sorted keys and shortest numbers.
std::string compact_text(const Json& value);
// A double written as the service's identifiers carry it: 12.0, 1000.0,
// 0.001, 1.5e-7, 1e+16.
std::string format_double(double d);

// Strict scalar readers: nothing and `error` set when the value does not fit.
std::optional<std::int64_t> read_i64(const Json& value, std::string& error);
std::optional<std::string> read_string(const Json& value, std::string& error);
std::optional<bool> read_bool(const Json& value, std::string& error);

// The object's members sorted by key (byte order), as the readers visit them.
std::vector<std::pair<std::string, const Json*>> sorted_members(const Json& object);

}  // namespace json_decode

}  // namespace zv
