// Locks and permits for tasks. Waiters queue first in, first out and are
// resumed on a worker, so a task that waits never holds a thread.
#pragma once

#include <coroutine>
#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "runtime/runtime.h"

namespace clv::rt {

// A counting semaphore with strict first-in, first-out hand-over: a permit
// released while tasks wait goes to the one that asked first.
class Semaphore {
 public:
  class Permit {
   public:
    Permit() = default;
    explicit Permit(Semaphore* s) : s_(s) {}
    Permit(Permit&& o) noexcept : s_(std::exchange(o.s_, nullptr)) {}
    Permit& operator=(Permit&& o) noexcept {
      if (this != &o) {
        release();
        s_ = std::exchange(o.s_, nullptr);
      }
      return *this;
    }
    ~Permit() { release(); }
    void release() {
      if (s_) std::exchange(s_, nullptr)->release();
    }

   private:
    Semaphore* s_ = nullptr;
  };

  class Acquire {
   public:
    explicit Acquire(Semaphore& s) : s_(s) {}
    bool await_ready() { return s_.try_take(); }
    bool await_suspend(std::coroutine_handle<> h) { return s_.enqueue_or_take(h); }
    Permit await_resume() { return Permit(&s_); }

   private:
    Semaphore& s_;
  };

  explicit Semaphore(std::size_t permits, Runtime& rt = Runtime::get()) : rt_(rt), free_(permits) {}
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;

  Acquire acquire() { return Acquire(*this); }
  std::size_t available() const {
    std::lock_guard lock(mu_);
    return free_;
  }

 private:
  bool try_take() {
    std::lock_guard lock(mu_);
    if (free_ == 0 || !waiters_.empty()) return false;
    --free_;
    return true;
  }
  // True when the caller now waits; false when a permit was free after all.
  bool enqueue_or_take(std::coroutine_handle<> h) {
    std::lock_guard lock(mu_);
    if (free_ > 0 && waiters_.empty()) {
      --free_;
      return false;
    }
    waiters_.push_back(h);
    return true;
  }
  void release() {
    std::coroutine_handle<> next;
    {
      std::lock_guard lock(mu_);
      if (waiters_.empty()) {
        ++free_;
        return;
      }
      next = waiters_.front();  // the permit passes straight to it
      waiters_.pop_front();
    }
    rt_.resume_on_worker(next);
  }

  Runtime& rt_;
  mutable std::mutex mu_;
  std::size_t free_;
  std::deque<std::coroutine_handle<>> waiters_;
};

// A mutex for tasks: one permit, held by a guard.
class AsyncMutex {
 public:
  using Guard = Semaphore::Permit;
  explicit AsyncMutex(Runtime& rt = Runtime::get()) : sem_(1, rt) {}
  Semaphore::Acquire lock() { return sem_.acquire(); }
  bool locked() const { return sem_.available() == 0; }

 private:
  Semaphore sem_;
};

// One async mutex per key, created on demand and dropped when no task holds
// or waits for it: requests for the same key run one after another while
// different keys run at once.
template <class Key>
class KeyedMutex {
 public:
  class Guard {
   public:
    Guard(KeyedMutex* owner, Key key, AsyncMutex::Guard inner)
        : owner_(owner), key_(std::move(key)), inner_(std::move(inner)) {}
    Guard(Guard&& o) noexcept
        : owner_(std::exchange(o.owner_, nullptr)), key_(std::move(o.key_)), inner_(std::move(o.inner_)) {}
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (!owner_) return;
      inner_.release();
      owner_->unref(key_);
    }

   private:
    KeyedMutex* owner_;
    Key key_;
    AsyncMutex::Guard inner_;
  };

  explicit KeyedMutex(Runtime& rt = Runtime::get()) : rt_(rt) {}

  Task<Guard> lock(Key key) {
    auto* m = ref(key);
    auto inner = co_await m->lock();
    co_return Guard(this, std::move(key), std::move(inner));
  }

  std::size_t size() const {
    std::lock_guard lock(mu_);
    return entries_.size();
  }

 private:
  struct Entry {
    explicit Entry(Runtime& rt) : mutex(rt) {}
    AsyncMutex mutex;
    std::size_t users = 0;
  };
  AsyncMutex* ref(const Key& key) {
    std::lock_guard lock(mu_);
    auto it = entries_.find(key);
    if (it == entries_.end()) it = entries_.emplace(key, std::make_unique<Entry>(rt_)).first;
    ++it->second->users;
    return &it->second->mutex;
  }
  void unref(const Key& key) {
    std::lock_guard lock(mu_);
    auto it = entries_.find(key);
    if (it != entries_.end() && --it->second->users == 0) entries_.erase(it);
  }

  Runtime& rt_;
  mutable std::mutex mu_;
  std::map<Key, std::unique_ptr<Entry>> entries_;
};

}  // namespace clv::rt
