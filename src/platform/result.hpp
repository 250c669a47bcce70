// Result<T, E>: a value or an error, for native code that reports failures as values.
#pragma once

#include <type_traits>
#include <utility>
#include <variant>

namespace corvane {

// Holds either a value or an error in one two-way variant, where index 0 means success and index 1
// failure. A function returns a plain value on success or Err{...} on failure, and the caller
// tests ok() before it reads value() or error(). The void form stores an empty Unit as its success
// side, so both forms are tested alike.
template <class E>
struct Err {
    E error;
};
template <class E>
Err(E) -> Err<E>;

template <class T, class E>
class [[nodiscard]] Result {
public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    // Building by index keeps the two sides apart even when T and E are the same type.
    template <class E2, class = std::enable_if_t<std::is_constructible_v<E, E2&&>>>
    Result(Err<E2> e) : v_(std::in_place_index<1>, E(std::move(e.error))) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    T* operator->() { return &std::get<0>(v_); }
    T& operator*() & { return std::get<0>(v_); }

    E& error() & { return std::get<1>(v_); }
    const E& error() const& { return std::get<1>(v_); }
    E&& error() && { return std::get<1>(std::move(v_)); }

private:
    std::variant<T, E> v_;
};

// Result<void, E>
struct Unit {};

template <class E>
class [[nodiscard]] Result<void, E> {
public:
    // The variant starts on its first alternative, Unit, so `return {};` reports success.
    Result() = default;
    Result(Unit) {}
    template <class E2, class = std::enable_if_t<std::is_constructible_v<E, E2&&>>>
    Result(Err<E2> e) : v_(std::in_place_index<1>, E(std::move(e.error))) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }
    E& error() & { return std::get<1>(v_); }
    const E& error() const& { return std::get<1>(v_); }
    E&& error() && { return std::get<1>(std::move(v_)); }

private:
    std::variant<Unit, E> v_;
};

}  // namespace corvane
