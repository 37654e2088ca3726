// Copyright (c) Kestrix developers.
//
// The process's historical-call workers: threads that read and decode the rest of a large answer,
// and a DataFrame's answer, while the Python thread that made the call converts what came before
// and stays free to run the signal handlers. Created on first use and reused, so that a call
// neither starts a thread nor builds a new per-thread zstd state. A job goes to the most recently
// idle worker; a new one starts only when every worker is busy, so there are never more workers
// than calls that ran at once. What a burst of calls or one unusual answer needed is not kept:
// workers beyond the number of processors end after a few idle seconds, and a worker frees a
// decompression buffer grown beyond 16 MiB when its job ends.
//
// Workers are named "kestrix-call". They never touch Python objects and are never joined: they
// cannot hold up interpreter exit, and the process ends them when it ends. A child made by fork
// from a process with workers has none of their threads, and may use no client
// (process_mark.h): there Submit fails and leaves the pool alone.
//
//   class Fetch : public WorkerPool::Job {
//     void Run() override { ... }   // on a worker
//     void Done() override { ... }  // then, tells the submitter; the job may go from here on
//   };
//   WorkerPool::Submit(&fetch);

#ifndef KESTRIX_SDKS_PYTHON_SRC_LIB_WORKER_POOL_H_
#define KESTRIX_SDKS_PYTHON_SRC_LIB_WORKER_POOL_H_

#include "result.h"

namespace kestrix::python {

class WorkerPool {
 public:
  class Job {
   public:
    // The work. Must not throw.
    virtual void Run() = 0;
    // Called once Run has returned and the worker is ready for its next job: the place to let
    // the submitter know, who may then destroy the job. The worker does not touch it afterwards.
    virtual void Done() = 0;

   protected:
    ~Job() = default;
  };

  // Runs `job` on an idle worker, or on a new one when none is idle. Throws std::system_error when
  // a needed thread cannot be started; the job then never runs, as it does not with
  // Error::Forked in a process that may use no client.
  static Result<void> Submit(Job* job);
};

}  // namespace kestrix::python

#endif  // KESTRIX_SDKS_PYTHON_SRC_LIB_WORKER_POOL_H_
