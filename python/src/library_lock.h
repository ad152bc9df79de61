// library_lock.h - the one lock every call of this module into the library
// holds.  The library keeps its open files and settings in globals and is
// used by one thread at a time; Python threads take turns through this
// lock.  A thread that waits for it gives the interpreter lock up while it
// waits, so that the thread holding it (which may give the interpreter lock
// up while it reads records, and take it again) can go on.
#ifndef PYTHON_SRC_LIBRARY_LOCK_H
#define PYTHON_SRC_LIBRARY_LOCK_H

#include <pybind11/pybind11.h>

#include <mutex>

namespace pyfilelib {

class LibraryLock {
 public:
  LibraryLock() : hold_(mutex(), std::try_to_lock) {
    if (!hold_.owns_lock()) {
      pybind11::gil_scoped_release wait;
      hold_.lock();
    }
  }

 private:
  static std::recursive_mutex &mutex() {
    static std::recursive_mutex library;
    return library;
  }
  std::unique_lock<std::recursive_mutex> hold_;
};

}  // namespace pyfilelib

#endif  // PYTHON_SRC_LIBRARY_LOCK_H
