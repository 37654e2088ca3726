// Copyright (c) Kestrix developers.

#include "worker_pool.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "process_mark.h"

namespace kestrix::python {

namespace {

// How long a worker beyond the number of processors may wait for a job before it ends.
constexpr std::chrono::seconds kIdleLimit{3};

// One worker's mailbox: the submitter leaves a job, the worker takes it.
struct Worker {
  std::mutex mu;
  std::condition_variable wake;
  WorkerPool::Job* job = nullptr;  // guarded by mu
};

// The processors this process may run on: as many workers stay however long they are idle.
size_t Processors() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<size_t>(CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

// The pool is never freed: a worker may still run while the process exits.
struct Pool {
  std::mutex mu;
  std::vector<Worker*> idle;  // guarded by mu; the most recently idle last
  size_t workers = 0;         // guarded by mu: started and not ended
  const size_t kept = Processors();
};

std::atomic<Pool*> pool{nullptr};

Pool* ThePool() {
  Pool* current = pool.load(std::memory_order_acquire);
  if (current != nullptr) return current;
  auto fresh = std::make_unique<Pool>();
  if (pool.compare_exchange_strong(current, fresh.get(), std::memory_order_acq_rel)) {
    return fresh.release();
  }
  return current;
}

// Whether an idle worker ends: only while there are more workers than processors, and only if no
// submitter has taken it meanwhile (its job is then on the way). An ending worker leaves the pool
// here.
bool Retire(Pool* owner, Worker* worker) {
  std::lock_guard lock(owner->mu);
  if (owner->workers <= owner->kept) return false;
  const auto it = std::find(owner->idle.begin(), owner->idle.end(), worker);
  if (it == owner->idle.end()) return false;
  owner->idle.erase(it);
  --owner->workers;
  return true;
}

void Serve(Pool* owner, std::unique_ptr<Worker> worker) {
  pthread_setname_np(pthread_self(), "kestrix-call");
  for (;;) {
    WorkerPool::Job* job;
    {
      std::unique_lock lock(worker->mu);
      if (!worker->wake.wait_for(lock, kIdleLimit, [&] { return worker->job != nullptr; })) {
        lock.unlock();
        if (Retire(owner, worker.get())) return;  // its zstd state goes with the thread
        continue;
      }
      job = worker->job;
      worker->job = nullptr;
    }
    job->Run();
    // Idle again before the submitter hears of it, so that its next call finds this worker.
    {
      std::lock_guard lock(owner->mu);
      owner->idle.push_back(worker.get());
    }
    job->Done();
  }
}

}  // namespace

Result<void> WorkerPool::Submit(Job* job) {
  // Only a process that may use clients has calls to run, and its pool is its own: a process
  // made by fork from one that had a pool may use none, and leaves the parent's pool alone.
  if (Result<void> usable = clients_usable_here(); !usable.ok()) return usable;
  Pool* owner = ThePool();
  Worker* worker = nullptr;
  {
    std::lock_guard lock(owner->mu);
    if (!owner->idle.empty()) {
      worker = owner->idle.back();
      owner->idle.pop_back();
    } else {
      ++owner->workers;
    }
  }
  if (worker != nullptr) {
    {
      std::lock_guard lock(worker->mu);
      worker->job = job;
    }
    worker->wake.notify_one();
    return {};
  }
  auto fresh = std::make_unique<Worker>();
  fresh->job = job;
  try {
    std::thread(Serve, owner, std::move(fresh)).detach();
  } catch (...) {
    std::lock_guard lock(owner->mu);
    --owner->workers;
    throw;
  }
  return {};
}

}  // namespace kestrix::python
