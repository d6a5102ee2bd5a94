// Process-wide cells filled once, waiting for the filler without holding the interpreter lock.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <atomic>
#include <mutex>

namespace ringloom::python {

// Returns the value of `cell`, filling it with `create()` first when it is empty.
//
// Reading a filled cell takes no lock. A thread that finds the cell empty lets go of the
// interpreter lock, takes `mutex` (waiting there while another thread creates the value), and takes
// the interpreter lock back before it looks at the cell again and, when still empty, calls
// `create` (which may call into CPython). A thread that only waited therefore resumes after the
// creation has finished. Lock order is always `mutex`, then the interpreter lock, so a creator that
// lets the interpreter lock go inside `create` cannot deadlock with a waiter.
//
// `create` returns the non-NULL value, or throws (a PythonErrorPending or a fault); the cell then
// stays empty and a later call tries again. A filled cell is never emptied.
template <typename T, typename Create>
T* fill_once(std::atomic<T*>& cell, std::mutex& mutex, Create&& create) {
  if (T* ready = cell.load(std::memory_order_acquire)) return ready;
  PyThreadState* saved = PyEval_SaveThread();
  std::unique_lock<std::mutex> lock(mutex);
  PyEval_RestoreThread(saved);
  if (T* ready = cell.load(std::memory_order_acquire)) return ready;
  T* made = create();
  cell.store(made, std::memory_order_release);
  return made;
}

}  // namespace ringloom::python
