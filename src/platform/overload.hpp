// Overload: a visitor made of lambdas, for std::visit over the library's sum types.
#pragma once

namespace corvane {

template <class... F>
struct Overload : F... {
    using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;

}  // namespace corvane
