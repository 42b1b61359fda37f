// A guard page: memory that kills the program when read, to prove that an
// element is never read.  Shared by the ryn and ryn_exact tests.
#ifndef RYN_TESTS_GUARD_PAGE_HPP
#define RYN_TESTS_GUARD_PAGE_HPP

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

#include <cstddef>

namespace ryn_test {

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
    void *p = mmap(nullptr, 3 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return;
    base_ = static_cast<unsigned char *>(p);
    if (mprotect(base_ + page_, page_, PROT_NONE) != 0) release();
#endif
  }
  ~guard_page() {
    release();
  }
  guard_page(const guard_page &) = delete;
  guard_page &operator=(const guard_page &) = delete;

  bool ok() const {
    return base_ != nullptr;
  }
  // The first byte that may not be read.
  unsigned char *guard() const {
    return base_ + page_;
  }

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

}  // namespace ryn_test

#endif  // RYN_TESTS_GUARD_PAGE_HPP
