// Copyright (c) Kestrix developers.
//
// BatchFetcher runs a fetch that produces its answer in batches on a worker of the process's pool
// (worker_pool.h) and hands the batches over, in order, to the thread that made it: that thread
// can turn early batches into Python objects while later ones are still being received and
// decoded.
//
//   BatchFetcher<std::vector<Tick>> fetcher(
//       [&](const auto& sink, const direct::Cancellation& cancel) { return fetch(sink, &cancel);
//       });
//   while (fetcher.Next(&batch)) use(batch);
//   Result<void> outcome = fetcher.Finish();
//
// At most a few batches wait at a time, so a fetch far ahead of its consumer does not hold the
// whole answer. Each batch is handed over as soon as it is ready. The consumer must call Next until
// it returns false (or Finish, which drains what is left), so the fetch always runs to its end: it
// is never abandoned half way. To stop early, Cancel() raises the fetch's cancellation, and Finish
// then waits for the fetch to notice. The fetch must not touch Python objects. In a process made
// by fork, which has no worker, the fetch is over: Next gives nothing, Cancel does nothing, and
// Finish gives Error::Forked, all at once.

#ifndef KESTRIX_SDKS_PYTHON_SRC_LIB_BATCH_FETCHER_H_
#define KESTRIX_SDKS_PYTHON_SRC_LIB_BATCH_FETCHER_H_

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "direct/cancellation.h"
#include "process_bound.h"
#include "result.h"
#include "worker_pool.h"

namespace kestrix::python {

template <typename Batch>
class BatchFetcher {
 public:
  using Sink = std::function<void(Batch&&)>;

  using Clock = std::chrono::steady_clock;

  // What NextUntil found.
  enum class Got { kBatch, kEnd, kTimedOut };

  // Starts `fetch`, a callable taking a const Sink& and a const direct::Cancellation& and
  // returning Result<void>, on a worker. Where the pool refuses the job, the fetch has ended at
  // once with the pool's error.
  template <typename Fetch>
  explicit BatchFetcher(Fetch fetch) : job_(Submit(std::make_unique<Job>(std::move(fetch)))) {}

  BatchFetcher(const BatchFetcher&) = delete;
  BatchFetcher& operator=(const BatchFetcher&) = delete;

  // Cancels the fetch if it is still running, and waits for it (discarding its batches).
  ~BatchFetcher() = default;

  // Waits for the next batch. False once the fetch has ended and every batch has been taken.
  bool Next(Batch* batch) { return NextUntil(batch, std::nullopt) == Got::kBatch; }

  // The same, waiting no later than `deadline` (without limit when there is none; not at all
  // when it has passed).
  Got NextUntil(Batch* batch, std::optional<Clock::time_point> deadline) {
    Result<Job*> job = job_.get();
    if (!job.ok()) return Got::kEnd;
    return (*job)->NextUntil(batch, deadline);
  }

  // Whether the fetch has ended and every batch has been taken: Next would return false at once.
  bool Exhausted() {
    Result<Job*> job = job_.get();
    return !job.ok() || (*job)->Exhausted();
  }

  // Asks the fetch to stop early; it then ends with an error. Any thread.
  void Cancel() {
    if (Result<Job*> job = job_.get(); job.ok()) (*job)->Cancel();
  }

  // Discards the batches not taken, waits for the fetch to end and returns its outcome. A C++
  // exception that ended the fetch is thrown again here.
  Result<void> Finish() {
    Result<Job*> job = job_.get();
    if (!job.ok()) return std::move(job).error();
    return (*job)->Finish();
  }

 private:
  // What the worker and the consumer share. A child made by fork (a signal handler may fork while
  // the consumer waits) has no worker: there the fetch is over at once, with the fork refusal,
  // and the job, whose lock the worker may have held, is left as it is.
  class Job final : public WorkerPool::Job {
   public:
    template <typename Fetch>
    explicit Job(Fetch fetch) : fetch_(std::move(fetch)) {}
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;
    ~Job() {
      if (!Ended()) Cancel();
      Drain();
    }

    // On the calling thread, when the pool refused the job, which then never runs: its outcome
    // is the pool's refusal, as if it had run.
    void Refused(Result<void> submitted) {
      finished_ = std::move(submitted);
      Done();
    }

    Got NextUntil(Batch* batch, std::optional<Clock::time_point> deadline) {
      std::unique_lock lock(mu_);
      const auto ready = [this] { return !batches_.empty() || done_; };
      if (deadline.has_value()) {
        if (!changed_.wait_until(lock, *deadline, ready)) return Got::kTimedOut;
      } else {
        changed_.wait(lock, ready);
      }
      if (batches_.empty()) return Got::kEnd;
      *batch = std::move(batches_.front());
      batches_.pop_front();
      changed_.notify_all();
      return Got::kBatch;
    }

    bool Exhausted() {
      std::lock_guard lock(mu_);
      return done_ && batches_.empty();
    }

    void Cancel() { cancel_.Cancel(); }

    Result<void> Finish() {
      Drain();
      if (exception_) std::rethrow_exception(exception_);
      return std::move(outcome_);
    }

   private:
    static constexpr size_t kMaxWaiting = 4;

    // Whether the fetch has ended: a destroyed fetcher need not cancel it.
    bool Ended() {
      std::lock_guard lock(mu_);
      return done_;
    }

    // On the worker.
    void Run() override {
      const Sink sink = [this](Batch&& batch) { Push(std::move(batch)); };
      try {
        finished_ = fetch_(sink, cancel_);
      } catch (...) {
        thrown_ = std::current_exception();
      }
    }

    // Once the fetch is over: on the worker, after Run, or on the calling thread from Refused.
    void Done() override {
      std::lock_guard lock(mu_);
      outcome_ = std::move(finished_);
      exception_ = thrown_;
      done_ = true;
      changed_.notify_all();
    }

    void Push(Batch&& batch) {
      std::unique_lock lock(mu_);
      changed_.wait(lock, [this] { return batches_.size() < kMaxWaiting; });
      batches_.push_back(std::move(batch));
      changed_.notify_all();
    }

    void Drain() {
      Batch discarded;
      while (NextUntil(&discarded, std::nullopt) == Got::kBatch) {
      }
    }

    const std::function<Result<void>(const Sink&, const direct::Cancellation&)> fetch_;
    direct::Cancellation cancel_;
    // How the fetch ended, as Run or Refused leaves it for Done, on the thread that runs both: the
    // worker, or the calling thread when the pool refused the job. No other thread touches it.
    Result<void> finished_;
    std::exception_ptr thrown_;

    std::mutex mu_;
    std::condition_variable changed_;
    std::deque<Batch> batches_;  // guarded by mu_, as the rest
    bool done_ = false;
    Result<void> outcome_;
    std::exception_ptr exception_;
  };

  static std::unique_ptr<Job> Submit(std::unique_ptr<Job> job) {
    if (Result<void> submitted = WorkerPool::Submit(job.get()); !submitted.ok()) {
      job->Refused(std::move(submitted));
    }
    return job;
  }

  ProcessBound<Job> job_;
};

}  // namespace kestrix::python

#endif  // KESTRIX_SDKS_PYTHON_SRC_LIB_BATCH_FETCHER_H_
