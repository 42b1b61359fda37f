// The sample of a rejected pair is never read.  The samples of the rejected
// pairs are placed on a page mapped without any access, so a read of one of
// them kills the test (SIGSEGV, or on Windows an access violation) instead
// of passing unnoticed.
#include <ryn/stats.h>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <cmath>
#include <cstddef>
#include <limits>

#include "test_support.hpp"

namespace {

// Three pages: readable, no access, readable.  Made with the system's own
// page protection: mmap and mprotect, or VirtualAlloc and VirtualProtect.
class guard_page {
 public:
  guard_page() {
#ifdef _WIN32
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    page_ = info.dwPageSize;
    void *p = VirtualAlloc(nullptr, 3 * page_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (p == nullptr) return;
    base_ = static_cast<unsigned char *>(p);
    DWORD previous;
    if (!VirtualProtect(base_ + page_, page_, PAGE_NOACCESS, &previous)) release();
#else
    page_ = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    void *p = mmap(nullptr, 3 * page_, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return;
    base_ = static_cast<unsigned char *>(p);
    if (mprotect(base_ + page_, page_, PROT_NONE) != 0) release();
#endif
  }
  ~guard_page() { release(); }
  guard_page(const guard_page &) = delete;
  guard_page &operator=(const guard_page &) = delete;

  bool ok() const { return base_ != nullptr; }
  // The first byte that may not be read.
  unsigned char *guard() const { return base_ + page_; }

  // An array of n elements of T that ends exactly where the guard begins:
  // element n-1 is the last readable one, element n is the first on the guard.
  template <class T>
  T *ending_at_guard(std::size_t n) const {
    return reinterpret_cast<T *>(guard()) - n;
  }
  template <class T>
  const T *on_guard() const {
    return reinterpret_cast<const T *>(guard());
  }

 private:
  void release() {
    if (base_ == nullptr) return;
#ifdef _WIN32
    VirtualFree(base_, 0, MEM_RELEASE);
#else
    munmap(base_, 3 * page_);
#endif
    base_ = nullptr;
  }

  std::size_t page_ = 0;
  unsigned char *base_ = nullptr;
};

template <class T>
class RejectedSamples : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(guard_.ok()) << "the guard page could not be made"; }
  guard_page guard_;
};
TYPED_TEST_SUITE(RejectedSamples, ryn_test::element_types, ryn_test::type_names);

// Pair 0 is accepted and its sample is the last readable element; the samples
// of pairs 1..5 lie on the guard page and their weights are all rejected.
TYPED_TEST(RejectedSamples, AreNotRead) {
  using T = TypeParam;
  const T weights[] = {2,
                       T(+0.0),
                       T(-0.0),
                       -1,
                       -std::numeric_limits<T>::infinity(),
                       std::numeric_limits<T>::quiet_NaN()};
  T *values = this->guard_.template ending_at_guard<T>(1);
  values[0] = T(-1.5);
  EXPECT_SAME_BITS(-0x1.8p+0, ryn::wmean(weights, 1, values, 1, 6));
  // The same with a larger stride, so the rejected samples are far apart.
  EXPECT_SAME_BITS(-0x1.8p+0, ryn::wmean(weights, 1, values, 7, 6));
}

// With no accepted weight no sample is read at all: the samples may start on
// the guard page.
TYPED_TEST(RejectedSamples, NoAcceptedWeightReadsNoSample) {
  using T = TypeParam;
  const T *values = this->guard_.template on_guard<T>();
  const T rejected[] = {T(+0.0), T(-0.0), -1, std::numeric_limits<T>::quiet_NaN()};
  EXPECT_SAME_BITS(0x0p+0, ryn::wmean(rejected, 1, values, 1, 4));
  const T negative[] = {-1};
  EXPECT_SAME_BITS(0x0p+0, ryn::wmean(negative, 0, values, 1, 1000));
}

// The fixture itself: an accepted weight whose sample lies on the guard page
// must crash, or the tests above prove nothing.
using RejectedSamplesDeathTest = RejectedSamples<double>;
TEST_F(RejectedSamplesDeathTest, GuardPageCatchesARead) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const double weights[] = {1};
  const double *values = guard_.on_guard<double>();
  EXPECT_DEATH((void)ryn_stats_wmean(weights, 1, values, 1, 1), "");
}

}  // namespace
