// std::bit_cast for the run-time's own sources: the compiler's builtin, which is what std::bit_cast is made of, so that
// a standard library without it (emscripten 3.1.6's libc++) builds the same code.
#pragma once

template <class To, class From>
constexpr To BitCast(const From& from) noexcept {
  return __builtin_bit_cast(To, from);
}
