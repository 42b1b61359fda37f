// The output file of a program that writes a checked-in reference file (the
// one argument names it), and the text of the bits it writes.
#ifndef RYN_TESTS_GENERATOR_OUTPUT_HPP
#define RYN_TESTS_GENERATOR_OUTPUT_HPP

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <type_traits>

namespace ryn_test {

// The file opened for writing, or null after saying why on stderr.
inline std::FILE *open_generator_output(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUT_FILE\n", argv[0]);
    return nullptr;
  }
  // Binary mode: the files have Unix line ends on every platform, so that
  // Windows writes the very bytes of the committed files.
  std::FILE *out = std::fopen(argv[1], "wb");
  if (out == nullptr) std::perror(argv[1]);
  return out;
}

// A float's or double's bits in hex, as the reference files write elements
// and results.
template <class T>
std::string bits_text(const T &x) {
  static_assert(sizeof(T) == 4 || sizeof(T) == 8, "float or double");
  using U = std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>;
  U bits;
  std::memcpy(&bits, &x, sizeof bits);
  char buf[24];
  std::snprintf(buf, sizeof buf, "%0*" PRIx64, static_cast<int>(2 * sizeof bits),
                static_cast<std::uint64_t>(bits));
  return buf;
}

}  // namespace ryn_test

#endif  // RYN_TESTS_GENERATOR_OUTPUT_HPP
