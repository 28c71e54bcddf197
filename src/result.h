// Result<T>: a value or an AppError ("errors are values"). A small stand-in
// for std::expected, which C++20 does not have.
#pragma once

#include <cassert>
#include <type_traits>
#include <utility>
#include <variant>

#include "error.h"

namespace zv {

// Holds the value at variant index 0 or the error at index 1; ok() reads only the index.
template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Result(AppError err) : v_(std::in_place_index<1>, std::move(err)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    // The accessors assert the matching state; with asserts off, std::get on the wrong alternative
    // throws std::bad_variant_access.
    T& value() & { assert(ok()); return std::get<0>(v_); }
    const T& value() const& { assert(ok()); return std::get<0>(v_); }
    // The rvalue overload moves the value out; ZV_TRY_ASSIGN uses it to take the value by move.
    T&& value() && { assert(ok()); return std::get<0>(std::move(v_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    const AppError& error() const { assert(!ok()); return std::get<1>(v_); }

private:
    std::variant<T, AppError> v_;
};

// There is no value to hold, so a flag marks failure; err_ is only read when failed_ is set.
template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(AppError err) : err_(std::move(err)), failed_(true) {}

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    const AppError& error() const { assert(failed_); return err_; }

private:
    AppError err_ = AppError::other({});
    bool failed_ = false;
};

using Status = Result<void>;

// Propagate a failure: ZV_TRY(expr) for Status, ZV_TRY_ASSIGN(x, expr) for values.
#define ZV_TRY(expr)                                  \
    do {                                              \
        auto zv_try_r_ = (expr);                      \
        if (!zv_try_r_.ok()) return zv_try_r_.error(); \
    } while (0)

#define ZV_CONCAT_INNER(a, b) a##b
// The two-step macro lets __LINE__ expand before pasting, giving names such as zv_try_v_42; two
// uses on one line would clash.
#define ZV_CONCAT(a, b) ZV_CONCAT_INNER(a, b)
#define ZV_TRY_ASSIGN(lhs, expr) ZV_TRY_ASSIGN_IMPL(ZV_CONCAT(zv_try_v_, __LINE__), lhs, expr)
#define ZV_TRY_ASSIGN_IMPL(tmp, lhs, expr) \
    auto tmp = (expr);                      \
    if (!tmp.ok()) return tmp.error();      \
    lhs = std::move(tmp).value()

}  // namespace zv
