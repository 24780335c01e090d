// A decoder's buffer sized exactly: a vector grown by resize may take twice what it held
// before, which the scan's memory budget would not know of.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ombrel {

// Makes `v` hold `bytes` bytes, keeping its block when that is large enough and otherwise
// taking one of exactly that size. Throws std::bad_alloc when it cannot.
inline void resize_exactly(std::vector<std::uint8_t>& v, std::size_t bytes) {
  if (v.capacity() < bytes) {
    v = {};
    v.reserve(bytes);
  }
  v.resize(bytes);
}

}  // namespace ombrel
