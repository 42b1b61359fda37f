// Elements of the fuzz targets, taken as raw bits from the fuzzer's bytes.
#ifndef RYN_TESTS_FUZZ_RAW_ELEMENT_HPP
#define RYN_TESTS_FUZZ_RAW_ELEMENT_HPP

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace ryn_fuzz {

// The value bits only (10 bytes for the x87 format), padding left zero;
// missing bytes at the end of the input are zero too.
template <class T>
T raw_element(FuzzedDataProvider &in) {
  constexpr std::size_t kValueBytes =
      sizeof(T) == sizeof(long double) && sizeof(T) > 8 ? 10 : sizeof(T);
  unsigned char bytes[sizeof(T)] = {};
  const std::vector<std::uint8_t> got = in.ConsumeBytes<std::uint8_t>(kValueBytes);
  if (!got.empty()) std::memcpy(bytes, got.data(), got.size());
  T out;
  std::memcpy(&out, bytes, sizeof out);
  return out;
}

}  // namespace ryn_fuzz

#endif  // RYN_TESTS_FUZZ_RAW_ELEMENT_HPP
