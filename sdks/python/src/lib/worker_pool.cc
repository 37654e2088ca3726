// Copyright (c) Kestrix developers.

#include "worker_pool.h"

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace kestrix::python {

namespace {

// One worker's mailbox: the submitter leaves a job, the worker takes it.
struct Worker {
  std::mutex mu;
  std::condition_variable wake;
  WorkerPool::Job* job = nullptr;  // guarded by mu
};

// The pool and its workers are never freed: a worker may still run while the process exits.
struct Pool {
  std::mutex mu;
  std::vector<Worker*> idle;  // guarded by mu; the most recently idle last
};

std::atomic<Pool*> pool{nullptr};

void ForgetPoolInChild() { pool.store(nullptr, std::memory_order_relaxed); }

Pool* ThePool() {
  Pool* current = pool.load(std::memory_order_acquire);
  if (current != nullptr) return current;
  static std::once_flag registered;
  // The child of a fork has none of the workers: it builds its pool anew, leaving the parent's.
  std::call_once(registered, [] { pthread_atfork(nullptr, nullptr, ForgetPoolInChild); });
  auto fresh = std::make_unique<Pool>();
  if (pool.compare_exchange_strong(current, fresh.get(), std::memory_order_acq_rel)) {
    return fresh.release();
  }
  return current;
}

void Serve(Pool* owner, Worker* worker) {
  pthread_setname_np(pthread_self(), "kestrix-call");
  for (;;) {
    WorkerPool::Job* job;
    {
      std::unique_lock lock(worker->mu);
      worker->wake.wait(lock, [worker] { return worker->job != nullptr; });
      job = worker->job;
      worker->job = nullptr;
    }
    job->Run();
    // Idle again before the submitter hears of it, so that its next call finds this worker.
    {
      std::lock_guard lock(owner->mu);
      owner->idle.push_back(worker);
    }
    job->Done();
  }
}

}  // namespace

void WorkerPool::Submit(Job* job) {
  Pool* owner = ThePool();
  Worker* worker = nullptr;
  {
    std::lock_guard lock(owner->mu);
    if (!owner->idle.empty()) {
      worker = owner->idle.back();
      owner->idle.pop_back();
    }
  }
  if (worker != nullptr) {
    {
      std::lock_guard lock(worker->mu);
      worker->job = job;
    }
    worker->wake.notify_one();
    return;
  }
  auto fresh = std::make_unique<Worker>();
  fresh->job = job;
  std::thread(Serve, owner, fresh.get()).detach();
  static_cast<void>(fresh.release());
}

}  // namespace kestrix::python
