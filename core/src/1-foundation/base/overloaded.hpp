// Exhaustive dispatch over a closed set of types: std::visit with one
// overload per alternative, so that an alternative added later fails to
// compile until every dispatch over the set has an overload for it.
//
//   std::visit(Overloaded{
//                  [](const A& a) { ... },
//                  [](const OneOf<B, C> auto& bc) { ... },  // exactly B and C
//              },
//              variant);
//
// A catch-all overload (`const auto&`) defeats the purpose: it silently takes
// every alternative added after it was written. Name the alternatives, even
// those that do nothing.
#pragma once

#include <concepts>

namespace quorl {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// T is exactly one of U...: for an overload that takes a named group of
// alternatives, `const OneOf<B, C> auto&`.
template <class T, class... U>
concept OneOf = (std::same_as<T, U> || ...);

}  // namespace quorl
