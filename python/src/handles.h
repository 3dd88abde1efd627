// The handles of one opened file. A handle serves one thread at a time, so
// each lookup takes one from the set and gives it back: a batch that looks
// up without the GIL keeps its own while other threads take others. Every
// handle of a set reads the same file (the same identity); in the memory
// modes they share the process's one image or mapping of it.
#ifndef VORLAXEN_PYTHON_HANDLES_H
#define VORLAXEN_PYTHON_HANDLES_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "vorlaxen.h"

namespace vorlaxen::python {

// Why a file cannot be used: the message, and whether it is the file
// (InvalidDatabaseError) or the mode asked for (Error).
struct open_failure {
  std::string message;
  bool invalid_database = true;
};

// A handle of path in mode, with the checks of Vorlaxen\Database's
// constructor; null with the reason in failure.
db_handle* open_checked(const std::string& path, int32_t mode, open_failure& failure);

class handle_set : public std::enable_shared_from_this<handle_set> {
 public:
  // Takes over first, opened by open_checked.
  handle_set(std::string path, int32_t mode, db_handle* first);
  ~handle_set();
  handle_set(const handle_set&) = delete;
  handle_set& operator=(const handle_set&) = delete;

  // A handle for one thread, or null once the set is closed. Opens another
  // handle when none is free, unless the path now names another file: then
  // it waits for one, or with wait false gives null at once.
  db_handle* take(bool wait = true);
  void give(db_handle* handle);
  // The same for callers that hold the GIL, one at a time: the handle they
  // share is taken and given back without the lock.
  db_handle* take_quickly();
  void give_quickly(db_handle* handle);
  // Closes every free handle now and each busy one when it is given back.
  void close();
  bool closed() const;

  const std::string& path() const { return path_; }
  int32_t mode() const { return mode_; }
  const db_info& info() const { return info_; }

 private:
  const std::string path_;
  const int32_t mode_;
  db_info info_;  // of the first handle
  mutable std::mutex lock_;
  std::condition_variable freed_;
  std::vector<db_handle*> free_;
  bool closed_ = false;
  bool may_open_ = true;
  std::atomic<db_handle*> quick_{nullptr};
  std::atomic<bool> quick_closed_{false};
};

// A handle taken from a set for the length of a scope, by a caller without
// the GIL.
class taken_handle {
 public:
  explicit taken_handle(handle_set& set) : set_(set), handle_(set.take()) {}
  ~taken_handle() {
    if (handle_ != nullptr) set_.give(handle_);
  }
  taken_handle(const taken_handle&) = delete;
  taken_handle& operator=(const taken_handle&) = delete;
  db_handle* get() const { return handle_; }

 private:
  handle_set& set_;
  db_handle* handle_;
};

}  // namespace vorlaxen::python

#endif
