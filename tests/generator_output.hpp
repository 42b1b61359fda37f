// The output file of a program that writes a checked-in reference file: the
// one argument names it.
#ifndef RYN_TESTS_GENERATOR_OUTPUT_HPP
#define RYN_TESTS_GENERATOR_OUTPUT_HPP

#include <cstdio>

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

}  // namespace ryn_test

#endif  // RYN_TESTS_GENERATOR_OUTPUT_HPP
