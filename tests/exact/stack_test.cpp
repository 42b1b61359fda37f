// ryn_exact keeps to RYN_EXACT_CALL_STACK bytes of stack, as its header
// says: the calls run on a thread whose stack is exactly that size, with
// inaccessible memory below it, so that a call reaching deeper kills the
// test.  A one-call mean of each element type on every kernel this CPU
// runs (the double and float kernels forced by number, through the steps
// of the one-call functions: a state on the stack, the kernel's sums, the
// finish), the one-call functions themselves, and every other function on
// the kernel the library chooses.  The data take the kernels' level pass,
// their general pass with its buckets and their portable path (subnormal
// and extreme products), with unit strides and with strides of 3, whose
// pairs the kernels first pack into a block on the stack.
#include <ryn/exact.h>

#include <algorithm>
#include <cstdio>
#include <type_traits>
#include <vector>

#include "core/exact/kernels.hpp"
#include "exact/exact_support.hpp"

#if !defined(_WIN32)
#include <pthread.h>
#include <sys/mman.h>

#include <cerrno>
#endif

namespace {

namespace ed = ryn::exact_detail;
using ryn_exact_test::random_double;
using ryn_test::splitmix;

#if defined(_WIN32)

TEST(ExactStack, CallsFitTheHeadersStack) {
  GTEST_SKIP() << "a thread stack of a given size with a guard below is made with POSIX calls";
}

#else

// A thread stack of `size` bytes with kGuardBytes of inaccessible memory
// below it (stacks grow down on every platform the tests run on): more than
// any frame of the library, so that no frame can step over the guard.  The
// stack is painted before each run, so that how deep the thread reached
// can be read back afterwards (a lower bound: a frame's bytes that are
// never written keep their paint).
class guarded_stack {
 public:
  static constexpr std::size_t kGuardBytes = std::size_t{1} << 20;
  static constexpr unsigned char kPaint = 0xa5;

  explicit guarded_stack(std::size_t size) : size_(size) {
    void *p = mmap(nullptr, kGuardBytes + size_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return;
    base_ = static_cast<unsigned char *>(p);
    if (mprotect(stack(), size_, PROT_READ | PROT_WRITE) != 0) {
      munmap(base_, kGuardBytes + size_);
      base_ = nullptr;
    }
  }
  ~guarded_stack() {
    if (base_ != nullptr) munmap(base_, kGuardBytes + size_);
  }
  guarded_stack(const guarded_stack &) = delete;
  guarded_stack &operator=(const guarded_stack &) = delete;

  bool ok() const { return base_ != nullptr; }

  // Runs f() on a thread with this stack.  Returns 0, or the error of the
  // thread calls (EINVAL from pthread_attr_setstack: a size below this
  // platform's least thread stack); *used receives the bytes of the stack
  // the thread wrote, the thread library's own data at its top included.
  template <class F>
  int run(F &f, std::size_t *used) {
    unsigned char *const s = stack();
    for (std::size_t i = 0; i < size_; ++i) s[i] = kPaint;
    pthread_attr_t attr;
    int error = pthread_attr_init(&attr);
    if (error != 0) return error;
    error = pthread_attr_setstack(&attr, s, size_);
    pthread_t thread;
    if (error == 0) error = pthread_create(&thread, &attr, &start<F>, &f);
    pthread_attr_destroy(&attr);
    if (error != 0) return error;
    error = pthread_join(thread, nullptr);
    std::size_t untouched = 0;
    while (untouched < size_ && s[untouched] == kPaint) ++untouched;
    *used = size_ - untouched;
    return error;
  }

 private:
  template <class F>
  static void *start(void *f) {
    (*static_cast<F *>(f))();
    return nullptr;
  }
  unsigned char *stack() const { return base_ + kGuardBytes; }

  std::size_t size_;
  unsigned char *base_ = nullptr;
};

// Pairs of one element type, `stride` elements apart.
template <class T>
struct pairs {
  const char *name;
  std::size_t stride, count;
  std::vector<T> w, x;
};

template <class T>
T element(splitmix &rng, int lo, int hi, bool positive) {
  const double d = random_double(rng, lo, hi, positive);
  if constexpr (std::is_same_v<T, float>) {
    // Fields about float's range: subnormals, and beyond it to +-inf and 0.
    int e;
    const double m = std::frexp(d, &e);
    return static_cast<float>(std::ldexp(m, (e - 1) * 150 / 1023));
  } else if constexpr (std::is_same_v<T, long double>) {
    return static_cast<long double>(d) * (1 + 0x1p-60L);  // bits below a double's, where they fit
  } else {
    return d;
  }
}

// Clustered pairs (the level pass), pairs over the whole range (the
// general pass, the buckets and the portable path), each with both strides.
template <class T>
std::vector<pairs<T> > inputs() {
  std::vector<pairs<T> > out;
  splitmix rng(sizeof(T));
  for (std::size_t stride : {std::size_t{1}, std::size_t{3}}) {
    for (bool wide : {false, true}) {
      pairs<T> p{wide ? "wide" : "clustered", stride, 3000, {}, {}};
      p.w.resize(p.count * stride);
      p.x.resize(p.count * stride);
      for (std::size_t i = 0; i < p.count; ++i) {
        p.w[i * stride] = element<T>(rng, wide ? 0 : 1020, wide ? 2046 : 1026, true);
        p.x[i * stride] = element<T>(rng, wide ? 0 : 1030, wide ? 2046 : 1034, false);
      }
      out.push_back(std::move(p));
    }
  }
  return out;
}

template <class T>
void add_with(int kernel, ryn_exact_state *s, const pairs<T> &p) {
  if constexpr (std::is_same_v<T, double>)
    ed::add_double(kernel, s, p.w.data(), p.stride, p.x.data(), p.stride, p.count);
  else if constexpr (std::is_same_v<T, float>)
    ed::add_float(kernel, s, p.w.data(), p.stride, p.x.data(), p.stride, p.count);
  else
    ryn_exact_long_double_add(s, p.w.data(), p.stride, p.x.data(), p.stride, p.count);
}

// The one-call functions' steps with kernel k.
template <class T>
double one_call(int kernel, const pairs<T> &p) {
  ryn_exact_state s;
  ryn_exact_clear(&s);
  add_with(kernel, &s, p);
  return ryn_exact_finish(&s, nullptr);
}

// Every exported function of the element type on the chosen kernel.  The
// states and buffers are the caller's, on the heap.
template <class T>
struct exported_calls {
  const std::vector<pairs<T> > &in;
  std::vector<ryn_exact_state> &states;  // 3
  std::vector<unsigned char> &bytes;     // RYN_EXACT_SERIALIZED_MAX
  std::vector<std::int64_t> &groups;     // in[0].count
  std::vector<std::size_t> &workspace;
  std::vector<unsigned char> &encodings;  // seven groups' encodings
  std::vector<std::size_t> &ends;         // 7
  std::vector<double> &out;               // reserved: no allocation on the small stack

  void operator()() const {
    for (const pairs<T> &p : in) {
      out.push_back(ryn::exact::wmean(p.w.data(), p.stride, p.x.data(), p.stride, p.count));
      out.push_back(ryn::exact::wmean_skipna(p.w.data(), p.stride, p.x.data(), p.stride, p.count));
    }
    ryn_exact_state &a = states[0], &b = states[1];
    ryn_exact_clear(&a);
    ryn_exact_clear(&b);
    ryn::exact::add(a, in[0].w.data(), in[0].stride, in[0].x.data(), in[0].stride, in[0].count);
    ryn::exact::add(b, in[1].w.data(), in[1].stride, in[1].x.data(), in[1].stride, in[1].count);
    ryn::exact::merge(a, b);
    double total;
    out.push_back(ryn::exact::finish(a, &total));
    out.push_back(total);
    const std::size_t n = ryn_exact_serialize(&a, bytes.data(), bytes.size());
    out.push_back(static_cast<double>(ryn_exact_deserialize(&b, bytes.data(), n)));
    out.push_back(ryn::exact::finish(b));
    const pairs<T> &p = in[1];
    const std::size_t at = out.size();
    out.resize(at + 14);  // seven means, seven totals
    out.push_back(static_cast<double>(ryn::exact::wmean_groups(
        out.data() + at, out.data() + at + 7, 7, groups.data(), 1, p.w.data(), p.stride, p.x.data(),
        p.stride, p.count, workspace.data(), states[2])));
    out.push_back(static_cast<double>(ryn::exact::serialize_groups(
        encodings.data(), encodings.size(), ends.data(), 7, groups.data(), 1, p.w.data(), p.stride,
        p.x.data(), p.stride, p.count, workspace.data(), states[2])));
    for (std::size_t k = 0; k < 7 && ends[k] <= encodings.size(); ++k) {
      out.push_back(static_cast<double>(ends[k]));
      for (std::size_t i = k ? ends[k - 1] : 0; i < ends[k]; ++i) out.push_back(encodings[i]);
    }
  }
};

std::vector<int> kernels_of(bool long_double) {
  std::vector<int> ks;
  for (int k = 0; k < ed::kKernelCount; ++k)
    if (ed::kernel_available(k) && (!long_double || k == ed::kPortable)) ks.push_back(k);
  return ks;
}

template <class T>
void calls_fit(guarded_stack &stack, std::size_t &deepest) {
  const std::vector<pairs<T> > in = inputs<T>();
  const std::string type = ryn_test::type_names::GetName<T>(0);
  for (int k : kernels_of(std::is_same_v<T, long double>)) {
    std::vector<double> means;
    means.reserve(in.size());
    auto calls = [&] {
      for (const pairs<T> &p : in) means.push_back(one_call(k, p));
    };
    std::size_t used = 0;
    ASSERT_EQ(0, stack.run(calls, &used)) << type << ", " << ed::kernel_name(k);
    deepest = used > deepest ? used : deepest;
    ASSERT_EQ(in.size(), means.size());
    for (std::size_t i = 0; i < in.size(); ++i)
      EXPECT_PRED_FORMAT2(ryn_test::same_bits_result, one_call(k, in[i]), means[i])
          << type << ", " << ed::kernel_name(k) << ", " << in[i].name << ", stride "
          << in[i].stride;
  }

  std::vector<ryn_exact_state> states(3);
  std::vector<unsigned char> bytes(RYN_EXACT_SERIALIZED_MAX);
  std::vector<std::int64_t> groups(in[1].count);
  for (std::size_t i = 0; i < groups.size(); ++i) groups[i] = static_cast<std::int64_t>(i % 7);
  std::vector<std::size_t> workspace(
      std::max<std::size_t>(RYN_EXACT_GROUPS_WORKSPACE(groups.size(), 7),
                            RYN_EXACT_SERIALIZE_GROUPS_WORKSPACE(groups.size(), 7)));
  std::vector<unsigned char> encodings(7 * RYN_EXACT_SERIALIZED_MAX);
  std::vector<std::size_t> ends(7);
  std::vector<double> out, expected;
  out.reserve(64 + encodings.size());
  expected.reserve(64 + encodings.size());
  exported_calls<T> calls{in, states, bytes, groups, workspace, encodings, ends, out};
  std::size_t used = 0;
  ASSERT_EQ(0, stack.run(calls, &used)) << type << ", the exported functions";
  deepest = used > deepest ? used : deepest;
  exported_calls<T>{in, states, bytes, groups, workspace, encodings, ends, expected}();
  ASSERT_EQ(expected.size(), out.size());
  for (std::size_t i = 0; i < out.size(); ++i)
    EXPECT_PRED_FORMAT2(ryn_test::same_bits_result, expected[i], out[i])
        << type << ", result " << i;
}

TEST(ExactStack, CallsFitTheHeadersStack) {
  guarded_stack stack(RYN_EXACT_CALL_STACK);
  ASSERT_TRUE(stack.ok()) << "the guarded stack could not be made";
  {
    std::size_t used = 0;
    auto nothing = [] {};
    const int error = stack.run(nothing, &used);
    if (error == EINVAL)
      GTEST_SKIP() << RYN_EXACT_CALL_STACK << " bytes is below this platform's least thread stack";
    ASSERT_EQ(0, error);
  }
  std::size_t deepest = 0;
  calls_fit<float>(stack, deepest);
  calls_fit<double>(stack, deepest);
  calls_fit<long double>(stack, deepest);
  std::printf("deepest stack use seen: %zu of %d bytes (kernels run:", deepest,
              RYN_EXACT_CALL_STACK);
  for (int k : kernels_of(false)) std::printf(" %s", ed::kernel_name(k));
  std::printf(")\n");
}

// Writes a byte of a caller's frame, out of the compiler's sight.
__attribute__((noinline)) void write_byte(volatile unsigned char *p) {
  *p = 1;
}

// The fixture itself: a call that needs more than the stack holds must
// die, or the test above proves nothing.
TEST(ExactStackDeathTest, GuardCatchesADeeperCall) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  guarded_stack stack(RYN_EXACT_CALL_STACK);
  ASSERT_TRUE(stack.ok()) << "the guarded stack could not be made";
  auto deeper = [] {
    unsigned char big[RYN_EXACT_CALL_STACK];
    write_byte(big);  // the lowest byte, below the stack
  };
  std::size_t used = 0;
  EXPECT_DEATH(stack.run(deeper, &used), "");
}

#endif

}  // namespace
