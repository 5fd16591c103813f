// A small result type: a value or an error, for code where errors are values.
#pragma once

#include <cassert>
#include <type_traits>
#include <utility>
#include <variant>

namespace zuna {

// Marks a value as the error, so Result can tell error from value even when T and E are the same
// type, as in Result<std::string, std::string>.
template <class E>
struct Err {
    E error;
};

// decay_t makes err("text") an Err<const char*> and err(some_string) an Err<std::string> holding a
// copy; Result converts it to E when constructed.
template <class E>
Err<std::decay_t<E>> err(E&& e) {
    return Err<std::decay_t<E>>{std::forward<E>(e)};
}

template <class T, class E>
class [[nodiscard]] Result {
  public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    // Accepts an Err of any type that E can be built from, so a function can return err of a
    // narrower error type.
    template <class F>
    Result(Err<F> e) : v_(std::in_place_index<1>, std::move(e.error)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    // Asserts success; with assertions off, std::get on the error alternative throws
    // std::bad_variant_access.
    T& value() & {
        assert(ok());
        return std::get<0>(v_);
    }
    const T& value() const& {
        assert(ok());
        return std::get<0>(v_);
    }
    // Called on an rvalue, as in std::move(r).value(), it moves the value out of the variant.
    T&& value() && {
        assert(ok());
        return std::get<0>(std::move(v_));
    }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    const E& error() const& {
        assert(!ok());
        return std::get<1>(v_);
    }
    E&& error() && {
        assert(!ok());
        return std::get<1>(std::move(v_));
    }

  private:
    std::variant<T, E> v_;
};

// Success or an error.
template <class E>
class [[nodiscard]] Result<void, E> {
  public:
    // Default construction means success; the error member is then default-constructed, so E needs
    // a default constructor.
    Result() = default;
    template <class F>
    Result(Err<F> e) : error_(std::move(e.error)), ok_(false) {}

    bool ok() const { return ok_; }
    explicit operator bool() const { return ok_; }
    const E& error() const& {
        assert(!ok_);
        return error_;
    }
    E&& error() && {
        assert(!ok_);
        return std::move(error_);
    }

  private:
    E error_{};
    bool ok_ = true;
};

template <class E>
using Status = Result<void, E>;

}  // namespace zuna

// Returns the error of a failed Result or Status from the enclosing function.
#define ZUNA_TRY(expr)                                               \
    do {                                                             \
        if (auto zuna_try_result_ = (expr); !zuna_try_result_) {     \
            return ::zuna::err(std::move(zuna_try_result_).error()); \
        }                                                            \
    } while (false)
