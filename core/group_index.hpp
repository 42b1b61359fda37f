// The check of group indices that every grouped function makes before it
// touches a state or writes a result, so that a bad index leaves
// everything as it was.
#ifndef RYN_CORE_GROUP_INDEX_HPP
#define RYN_CORE_GROUP_INDEX_HPP

#include <cstddef>
#include <cstdint>

#include "core/platform.hpp"

namespace ryn::detail {

// The first of rows [begin, end) whose group index groups[i * group_stride]
// is not in 0 .. group_count-1, or end when every one is.  The index is
// compared as an unsigned 64-bit value, so a negative one is out of range,
// whatever the width of size_t.
RYN_INLINE std::size_t first_bad_group(std::size_t group_count, const std::int64_t *groups,
                                       std::size_t group_stride, std::size_t begin,
                                       std::size_t end) noexcept {
  const std::uint64_t limit = group_count;
  for (std::size_t i = begin; i != end; ++i) {
    if (static_cast<std::uint64_t>(groups[i * group_stride]) >= limit) return i;
  }
  return end;
}

}  // namespace ryn::detail

#endif  // RYN_CORE_GROUP_INDEX_HPP
