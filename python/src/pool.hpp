// The extension's one pool of worker threads, shared by every call.
//
// run(tasks, threads, fn) calls fn(0) .. fn(tasks - 1), each exactly once,
// on the calling thread and on up to threads - 1 workers, and returns when
// all have returned.  Which thread runs which task is not fixed, so fn must
// write only what its task owns; the reductions give each task its own
// lanes, whose results never depend on the thread that ran them.
//
// Calls from several threads at once share the workers: each call's tasks
// are queued as one job, and the caller works on its own job too, so no call
// waits for another to finish and the process never runs more than the
// pool's workers plus the callers.  Workers start on first use and are never
// stopped (destroying them at interpreter exit would race with the threads
// that Python is tearing down); a child made by fork() starts its own pool,
// since the parent's workers do not exist in it.
#ifndef RYN_PYTHON_POOL_HPP
#define RYN_PYTHON_POOL_HPP

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <process.h>
#define RYN_PYTHON_GETPID _getpid
#else
#include <pthread.h>
#include <unistd.h>
#define RYN_PYTHON_GETPID getpid
#endif

namespace ryn_python {

// The x87 control word: the rounding mode and precision that the native
// backend computes under.  A worker takes the calling thread's for the
// job's tasks and then puts its own back, so that a lane gives the caller's
// bits whichever thread runs it.  The soft backend reads no environment.
#if defined(__GNUC__) && (defined(__i386__) || defined(__x86_64__))
inline unsigned short x87_control() noexcept {
  unsigned short word;
  __asm__ volatile("fnstcw %0" : "=m"(word));
  return word;
}
inline void set_x87_control(unsigned short word) noexcept {
  __asm__ volatile("fldcw %0" : : "m"(word));
}
#else
inline unsigned short x87_control() noexcept {
  return 0;
}
inline void set_x87_control(unsigned short) noexcept {}
#endif

class pool {
 public:
  // More workers than this are never started, whatever is asked for.
  static constexpr std::size_t kMaxWorkers = 255;

  template <class Fn>
  static void run(std::size_t tasks, std::size_t threads, Fn fn) {
    if (threads <= 1 || tasks <= 1) {
      for (std::size_t i = 0; i < tasks; ++i) fn(i);
      return;
    }
    job queued(tasks, std::min(threads, tasks) - 1, &call<Fn>, &fn);
    get().run(queued);
  }

 private:
  struct job {
    job(std::size_t n, std::size_t helpers, void (*f)(void *, std::size_t), void *c)
        : tasks(n), helpers_wanted(helpers), call(f), context(c), control(x87_control()) {}
    const std::size_t tasks;
    std::size_t helpers_wanted;  // guarded by the pool's mutex
    void (*const call)(void *, std::size_t);
    void *const context;
    const unsigned short control;  // the calling thread's x87 control word
    std::atomic<std::size_t> next{0};
    std::size_t active = 0;  // workers inside work(); guarded by the pool's mutex

    void work() {
      for (std::size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < tasks;)
        call(context, i);
    }
  };

  template <class Fn>
  static void call(void *fn, std::size_t i) {
    (*static_cast<Fn *>(fn))(i);
  }

  static std::mutex &guard() {
    static std::mutex m;  // a function-local static: no destructor runs before main
    return m;
  }

  static pool &get() {
    static pool *current = nullptr;
#ifndef _WIN32
    // No thread holds the guard across a fork(), so that the child, whose
    // only thread is the one that forked, finds it free.
    static std::once_flag at_fork;
    std::call_once(at_fork, [] {
      pthread_atfork([] { guard().lock(); }, [] { guard().unlock(); }, [] { guard().unlock(); });
    });
#endif
    std::lock_guard<std::mutex> lock(guard());
    const long pid = static_cast<long>(RYN_PYTHON_GETPID());
    // After fork() the parent's pool is abandoned: its workers do not exist here.
    if (current == nullptr || current->pid_ != pid) current = new pool(pid);
    return *current;
  }

  explicit pool(long pid) : pid_(pid) {}

  void run(job &queued) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      const std::size_t wanted = std::min(queued.helpers_wanted, kMaxWorkers);
      while (workers_ < wanted) {
        std::thread(&pool::worker, this).detach();
        ++workers_;
      }
      queue_.push_back(&queued);
    }
    wake_.notify_all();
    queued.work();
    std::unique_lock<std::mutex> lock(mutex_);
    // No worker joins once the job is off the queue; those inside finish
    // tasks they have taken, and the job lives on this stack until then.
    queue_.erase(std::remove(queue_.begin(), queue_.end(), &queued), queue_.end());
    done_.wait(lock, [&] { return queued.active == 0; });
  }

  void worker() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return !queue_.empty(); });
      job *taken = queue_.front();
      ++taken->active;
      if (--taken->helpers_wanted == 0) queue_.pop_front();
      lock.unlock();
      const unsigned short own = x87_control();
      set_x87_control(taken->control);
      taken->work();
      set_x87_control(own);
      lock.lock();
      if (--taken->active == 0) done_.notify_all();
    }
  }

  const long pid_;
  std::mutex mutex_;
  std::condition_variable wake_, done_;
  std::deque<job *> queue_;
  std::size_t workers_ = 0;
};

}  // namespace ryn_python

#undef RYN_PYTHON_GETPID

#endif  // RYN_PYTHON_POOL_HPP
