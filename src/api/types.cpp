/*
 * Decodes the service's order, license and status records from JSON into structs, with error texts
 * such as "invalid type: ..., expected ...", "missing field `...`" and "invalid length ...,
 * expected ...". Each record is described by a table of Field entries, each holding a key, whether
 * it is required and a lambda that writes one member. decode_record runs such a table against
 * either an object, matched by key, or an array, matched by position. Lists go through
 * decode_list, which stops at the first bad element. compact_text gives a canonical JSON text with
 * object members in byte order of key, which is how non-string ids become text.
 */
#include "api/types.h"

#include "json_describe.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <functional>
#include <limits>

#include <fmt/format.h>

namespace zv {

namespace json_decode {

namespace {

// A JSON string literal: the escapes of a compact JSON writer.
void append_json_string(std::string& out, std::string_view s) {
    out += '"';
    for (char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default:
                if (c < 0x20)
                    out += fmt::format("\\u00{:02x}", c);
                else
                    out += ch;
        }
    }
    out += '"';
}

// Writes without any spaces, and object members go out in byte order of key, so two equal objects
// give the same text whatever order they were read in.
void append_compact(std::string& out, const Json& v) {
    switch (v.type()) {
        case Json::value_t::null: out += "null"; break;
        case Json::value_t::boolean: out += v.get<bool>() ? "true" : "false"; break;
        case Json::value_t::number_integer: out += std::to_string(v.get<std::int64_t>()); break;
        case Json::value_t::number_unsigned: out += std::to_string(v.get<std::uint64_t>()); break;
        case Json::value_t::number_float: out += format_double(v.get<double>()); break;
        case Json::value_t::string: append_json_string(out, v.get_ref<const std::string&>()); break;
        case Json::value_t::array: {
            out += '[';
            bool first = true;
            for (const auto& e : v) {
                if (!first) out += ',';
                first = false;
                append_compact(out, e);
            }
            out += ']';
            break;
        }
        case Json::value_t::object: {
            out += '{';
            bool first = true;
            for (const auto& [key, member] : sorted_members(v)) {
                if (!first) out += ',';
                first = false;
                append_json_string(out, key);
                out += ':';
                append_compact(out, *member);
            }
            out += '}';
            break;
        }
        // Any value type not listed above is written as null.
        default: out += "null"; break;
    }
}

}  // namespace

std::string format_double(double d) { return json_double_text(d); }

std::string describe_value(const Json& v) { return json_value_description(v); }

std::string invalid_type(const Json& v, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", describe_value(v), expected);
}

std::string missing_field(std::string_view key) { return fmt::format("missing field `{}`", key); }

std::string invalid_length(std::size_t len, std::string_view expected) {
    return fmt::format("invalid length {}, expected {}", len, expected);
}

std::string compact_text(const Json& value) {
    std::string out;
    append_compact(out, value);
    return out;
}

// Accepts only integers: a signed one as it is, and an unsigned one up to the int64 maximum. A
// float such as 3.0, a string or anything else fails with an invalid-type text.
std::optional<std::int64_t> read_i64(const Json& v, std::string& error) {
    switch (v.type()) {
        case Json::value_t::number_integer: return v.get<std::int64_t>();
        case Json::value_t::number_unsigned: {
            const auto u = v.get<std::uint64_t>();
            if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                return static_cast<std::int64_t>(u);
            // Example: 18446744073709551615 gives "invalid value: integer `18446744073709551615`,
            // expected i64".
            error = fmt::format("invalid value: integer `{}`, expected i64", u);
            return std::nullopt;
        }
        default: error = invalid_type(v, "i64"); return std::nullopt;
    }
}

std::optional<std::string> read_string(const Json& v, std::string& error) {
    if (v.is_string()) return v.get<std::string>();
    error = invalid_type(v, "a string");
    return std::nullopt;
}

std::optional<bool> read_bool(const Json& v, std::string& error) {
    if (v.is_boolean()) return v.get<bool>();
    error = invalid_type(v, "a boolean");
    return std::nullopt;
}

// The pointers point into `object` and are usable only while it lives unchanged. A non-object
// gives an empty list.
std::vector<std::pair<std::string, const Json*>> sorted_members(const Json& object) {
    std::vector<std::pair<std::string, const Json*>> out;
    if (!object.is_object()) return out;
    out.reserve(object.size());
    for (auto it = object.begin(); it != object.end(); ++it) out.emplace_back(it.key(), &it.value());
    // std::string compares bytes as unsigned char: byte order.
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return out;
}

}  // namespace json_decode

using namespace json_decode;

// A string is returned as it is; anything else becomes its compact text, so 42 gives "42" and true
// gives "true".
std::string string_or_number(const Json& value) {
    if (value.is_string()) return value.get<std::string>();
    return compact_text(value);
}

std::optional<std::string> optional_string_or_number(const Json& value) {
    // Null means absent; every other value goes through string_or_number.
    if (value.is_null()) return std::nullopt;
    return string_or_number(value);
}

namespace {

using FieldError = std::optional<std::string>;

// One entry of a record's table: decode writes its member into the record and returns an error
// text, or nothing on success.
template <class T>
struct Field {
    const char* key;
    bool required;  // no default: missing key (or short array) fails
    std::function<FieldError(const Json&, T&)> decode;
};

// Reads one JSON value into a V, or says why it cannot.
template <class V>
using Reader = std::optional<V> (*)(const Json&, std::string&);

template <class T, class V>
Field<T> read_field(const char* key, bool required, V T::*m, Reader<V> read) {
    // On failure the reader's text is returned before any assignment, so the member keeps its
    // earlier value.
    return {key, required, [m, read](const Json& v, T& r) -> FieldError {
                std::string e;
                auto x = read(v, e);
                if (!x) return e;
                r.*m = std::move(*x);
                return std::nullopt;
            }};
}

// A member that may be null: null gives no value, anything else is read.
template <class T, class V>
Field<T> nullable_field(const char* key, std::optional<V> T::*m, Reader<V> read) {
    // Never required: a missing key leaves the member as the record was built, while an explicit
    // null clears it.
    return {key, false, [m, read](const Json& v, T& r) -> FieldError {
                if (v.is_null()) {
                    r.*m = std::nullopt;
                    return std::nullopt;
                }
                std::string e;
                auto x = read(v, e);
                if (!x) return e;
                r.*m = std::move(*x);
                return std::nullopt;
            }};
}

template <class T>
Field<T> text_field(const char* key, std::string T::*m) {
    // Required, and the value must be a string, so a number fails.
    return read_field<T, std::string>(key, true, m, read_string);
}

template <class T>
Field<T> id_field(const char* key, std::string T::*m) {
    // Required but never fails, because any value is turned into text by string_or_number.
    return {key, true, [m](const Json& v, T& r) -> FieldError {
                r.*m = string_or_number(v);
                return std::nullopt;
            }};
}

template <class T>
Field<T> opt_text_field(const char* key, std::optional<std::string> T::*m) {
    return nullable_field<T, std::string>(key, m, read_string);
}

template <class T>
Field<T> opt_id_field(const char* key, std::optional<std::string> T::*m) {
    // A missing key or a null gives no value; any other value becomes text.
    return {key, false, [m](const Json& v, T& r) -> FieldError {
                r.*m = optional_string_or_number(v);
                return std::nullopt;
            }};
}

template <class T>
Field<T> i64_field(const char* key, std::int64_t T::*m) {
    // Not required: a missing key keeps the value the record was built with.
    return read_field<T, std::int64_t>(key, false, m, read_i64);
}

template <class T>
Field<T> opt_i64_field(const char* key, std::optional<std::int64_t> T::*m) {
    return nullable_field<T, std::int64_t>(key, m, read_i64);
}

template <class E>
Decoded<std::vector<E>> decode_list(const Json& v, const std::function<Decoded<E>(const Json&)>& element) {
    // Elements are decoded in order, and the first failure ends the list; its text is returned
    // without the element's position.
    if (!v.is_array()) return Decoded<std::vector<E>>::failure(invalid_type(v, "a sequence"));
    std::vector<E> out;
    out.reserve(v.size());
    for (const auto& e : v) {
        auto d = element(e);
        if (!d.ok()) return Decoded<std::vector<E>>::failure(d.error());
        out.push_back(std::move(d).value());
    }
    return out;
}

Decoded<std::string> decode_string_element(const Json& v) {
    std::string e;
    auto s = read_string(v, e);
    if (!s) return Decoded<std::string>::failure(e);
    return std::move(*s);
}

Decoded<std::int64_t> decode_i64_element(const Json& v) {
    std::string e;
    auto n = read_i64(v, e);
    if (!n) return Decoded<std::int64_t>::failure(e);
    return *n;
}

template <class T, class E>
Field<T> list_field(const char* key, std::vector<E> T::*m, Decoded<E> (*element)(const Json&)) {
    // Not required: a missing list stays as the record was built, and a bad element fails the
    // whole record.
    return {key, false, [m, element](const Json& v, T& r) -> FieldError {
                auto d = decode_list<E>(v, element);
                if (!d.ok()) return d.error();
                r.*m = std::move(d).value();
                return std::nullopt;
            }};
}

// The object form and the array form of a record, by its field table.
template <class T>
Decoded<T> decode_record(const Json& v, const std::vector<Field<T>>& fields, std::string_view struct_name) {
    // The record starts value-initialized, and fields that are not given keep that value.
    T record{};
    // Object form: members are visited in byte order of key, so when two members are bad, the one
    // whose key sorts first is reported. Keys not in the table are ignored. Required fields are
    // checked afterwards, in table order.
    if (v.is_object()) {
        std::vector<bool> seen(fields.size(), false);
        for (const auto& [key, member] : sorted_members(v)) {
            for (std::size_t i = 0; i < fields.size(); ++i) {
                if (key != fields[i].key) continue;
                if (auto err = fields[i].decode(*member, record)) return Decoded<T>::failure(*err);
                seen[i] = true;
                break;
            }
        }
        for (std::size_t i = 0; i < fields.size(); ++i)
            if (fields[i].required && !seen[i]) return Decoded<T>::failure(missing_field(fields[i].key));
        return record;
    }
    if (v.is_array()) {
        // Array form: position i feeds fields[i], so the table's order is the order on the wire.
        const std::size_t n = std::min(v.size(), fields.size());
        for (std::size_t i = 0; i < n; ++i)
            if (auto err = fields[i].decode(v[i], record)) return Decoded<T>::failure(*err);
        // Example with ApiOrder's 16 fields: [id, name] decodes both, then position 2 (created_at,
        // required) fails as "invalid length 2, expected struct ApiOrder with 16 elements".
        for (std::size_t i = n; i < fields.size(); ++i) {
            if (fields[i].required) {
                const auto expected = fmt::format("{} with {} element{}", struct_name, fields.size(),
                                                  fields.size() == 1 ? "" : "s");
                return Decoded<T>::failure(invalid_length(i, expected));
            }
        }
        // Extra positions are refused only after all present fields have decoded: 17 elements give
        // "invalid length 17, expected fewer elements in array".
        if (v.size() > fields.size())
            return Decoded<T>::failure(invalid_length(v.size(), "fewer elements in array"));
        return record;
    }
    // Anything that is neither an object nor an array, such as a string, fails as an invalid type
    // naming the struct.
    return Decoded<T>::failure(invalid_type(v, struct_name));
}

const std::vector<Field<ApiOrder>>& api_order_fields() {
    // Built once on first call. The order here fixes the positions of the array form, so moving an
    // entry changes what arrays decode to.
    static const std::vector<Field<ApiOrder>> fields = {
        id_field<ApiOrder>("id", &ApiOrder::id),
        text_field<ApiOrder>("name", &ApiOrder::name),
        text_field<ApiOrder>("created_at", &ApiOrder::created_at),
        opt_text_field<ApiOrder>("deleted_at", &ApiOrder::deleted_at),
        i64_field<ApiOrder>("size", &ApiOrder::size),
        opt_i64_field<ApiOrder>("total_photos", &ApiOrder::total_photos),
        opt_text_field<ApiOrder>("md5", &ApiOrder::md5),
        text_field<ApiOrder>("status", &ApiOrder::status),
        opt_text_field<ApiOrder>("downloaded_at", &ApiOrder::downloaded_at),
        opt_id_field<ApiOrder>("license_id", &ApiOrder::license_id),
        opt_text_field<ApiOrder>("license_name", &ApiOrder::license_name),
        opt_text_field<ApiOrder>("file_name", &ApiOrder::file_name),
        opt_text_field<ApiOrder>("url", &ApiOrder::url),
        list_field<ApiOrder, std::string>("file_names", &ApiOrder::file_names, &decode_string_element),
        list_field<ApiOrder, std::string>("urls", &ApiOrder::urls, &decode_string_element),
        list_field<ApiOrder, std::int64_t>("carts", &ApiOrder::carts, &decode_i64_element),
    };
    return fields;
}

}  // namespace

Decoded<ApiOrder> decode_api_order(const Json& value) {
    return decode_record<ApiOrder>(value, api_order_fields(), "struct ApiOrder");
}

Decoded<std::vector<ApiOrder>> decode_api_orders(const Json& value) {
    return decode_list<ApiOrder>(value, &decode_api_order);
}

Decoded<OrdersPage> decode_orders_page(const Json& value) {
    static const std::vector<Field<OrdersPage>> fields = {
        {"orders", false, [](const Json& v, OrdersPage& r) -> FieldError {
             auto d = decode_api_orders(v);
             if (!d.ok()) return d.error();
             r.orders = std::move(d).value();
             return std::nullopt;
         }},
    };
    return decode_record<OrdersPage>(value, fields, "struct OrdersPage");
}

Decoded<License> decode_license(const Json& value) {
    static const std::vector<Field<License>> fields = {
        id_field<License>("id", &License::id),
        text_field<License>("name", &License::name),
    };
    return decode_record<License>(value, fields, "struct License");
}

Decoded<OrderStatusKv> decode_order_status_kv(const Json& value) {
    static const std::vector<Field<OrderStatusKv>> fields = {
        text_field<OrderStatusKv>("key", &OrderStatusKv::key),
        text_field<OrderStatusKv>("value", &OrderStatusKv::value),
    };
    return decode_record<OrderStatusKv>(value, fields, "struct OrderStatusKv");
}

Decoded<std::vector<License>> decode_licenses(const Json& value) {
    return decode_list<License>(value, &decode_license);
}

Decoded<std::vector<OrderStatusKv>> decode_order_statuses(const Json& value) {
    return decode_list<OrderStatusKv>(value, &decode_order_status_kv);
}

// Both members go out as strings, whatever form the id had when it was read.
Json License::to_json() const {
    Json j = Json::object();
    j["id"] = id;
    j["name"] = name;
    return j;
}

Json OrderStatusKv::to_json() const {
    Json j = Json::object();
    j["key"] = key;
    j["value"] = value;
    return j;
}

}  // namespace zv
