/*
 * Provides a result that holds either a value or an error. A function returns a plain value or an
 * Unexpected, both of which convert implicitly to Expected, and the caller tests it before reading
 * either side. The library's feature macro, defined by <version>, decides whether the names are
 * aliases or the classes below.
 */
#pragma once
// The engine's error-as-value type. g++ 12 ships std::expected; clang 14 (used for
// the libFuzzer build) cannot compile libstdc++'s <expected>, so there a small
// stand-in with the same interface takes its place. Code names `Expected` and
// `Unexpected`, never the std:: names, so both compilers build the same sources.
#include <utility>
#include <version>

#if defined(__cpp_lib_expected)
#include <expected>
namespace vtr {
template <class T, class E>
using Expected = std::expected<T, E>;
// Writing Unexpected(e) without a type argument works here through C++20 deduction for alias
// templates.
template <class E>
using Unexpected = std::unexpected<E>;
}  // namespace vtr
#else
#include <cstdlib>
#include <new>
#include <type_traits>
#include <variant>

namespace vtr {

template <class E>
class Unexpected {
public:
    explicit Unexpected(E error) : error_(std::move(error)) {}
    const E& error() const& { return error_; }
    E& error() & { return error_; }
    E&& error() && { return std::move(error_); }

private:
    E error_;
};
// Deduces E from a by-value argument, so arrays decay: a string literal gives const char*, which
// the G constructors of Expected then convert to their own error type.
template <class E>
Unexpected(E) -> Unexpected<E>;

template <class T, class E>
class Expected {
public:
    using value_type = T;
    using error_type = E;

    Expected() requires std::is_default_constructible_v<T> : state_(std::in_place_index<0>) {}
    // Shutting out Expected itself leaves copies and moves to the implicit constructors, and
    // shutting out Unexpected<E> sends errors to the overloads below. The alternative is chosen by
    // index, so T and E may be the same type.
    template <class U = T>
        requires std::is_constructible_v<T, U&&> &&
                 (!std::is_same_v<std::remove_cvref_t<U>, Expected>) &&
                 (!std::is_same_v<std::remove_cvref_t<U>, Unexpected<E>>)
    Expected(U&& value) : state_(std::in_place_index<0>, std::forward<U>(value)) {}
    template <class G>
    Expected(const Unexpected<G>& u) : state_(std::in_place_index<1>, u.error()) {}
    template <class G>
    Expected(Unexpected<G>&& u) : state_(std::in_place_index<1>, std::move(u).error()) {}

    bool has_value() const { return state_.index() == 0; }
    explicit operator bool() const { return has_value(); }

    // Aborts when an error is held, whereas std::expected throws, so callers must test first and
    // not rely on catching.
    T& value() & { check(); return std::get<0>(state_); }
    const T& value() const& { check(); return std::get<0>(state_); }
    T&& value() && { check(); return std::get<0>(std::move(state_)); }
    // Without the abort check, std::get throws std::bad_variant_access if an error is held.
    T& operator*() & { return std::get<0>(state_); }
    const T& operator*() const& { return std::get<0>(state_); }
    T&& operator*() && { return std::get<0>(std::move(state_)); }
    T* operator->() { return &std::get<0>(state_); }
    const T* operator->() const { return &std::get<0>(state_); }
    template <class U>
    T value_or(U&& other) const& { return has_value() ? **this : static_cast<T>(std::forward<U>(other)); }

    E& error() & { return std::get<1>(state_); }
    const E& error() const& { return std::get<1>(state_); }
    E&& error() && { return std::get<1>(std::move(state_)); }

private:
    void check() const {
        if (!has_value()) std::abort();
    }
    // Index 0 is the value and index 1 the error. Moving the content out leaves the index as it
    // was, so has_value() still gives the same answer.
    std::variant<T, E> state_;
};

// With no value to store, a flag beside the error replaces the variant. E must therefore be
// default-constructible, and error() on a success returns that default instead of failing.
template <class E>
class Expected<void, E> {
public:
    using value_type = void;
    using error_type = E;

    Expected() = default;
    template <class G>
    Expected(const Unexpected<G>& u) : error_(u.error()), ok_(false) {}
    template <class G>
    Expected(Unexpected<G>&& u) : error_(std::move(u).error()), ok_(false) {}

    bool has_value() const { return ok_; }
    explicit operator bool() const { return ok_; }
    void value() const { if (!ok_) std::abort(); }
    void operator*() const {}
    E& error() & { return error_; }
    const E& error() const& { return error_; }
    E&& error() && { return std::move(error_); }

private:
    E error_{};
    bool ok_ = true;
};

}  // namespace vtr
#endif
