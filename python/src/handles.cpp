#include "handles.h"

#include <chrono>
#include <utility>

#include "messages.h"

namespace vorlaxen::python {

db_handle* open_checked(const std::string& path, int32_t mode, open_failure& failure) {
  const bool shared = mode == LOOKUP_SHARED_MEMORY;
  // An area this process cannot use (another user's, or something else
  // under its name) does not end the lookups: a private copy serves, and
  // metadata() says why.
  db_options options;
  options.private_copy_when_refused = shared;
  db_failure why;
  db_handle* handle = db_open(path.c_str(), &why, &options);
  if (handle == nullptr) {
    failure = {open_failure_text(path, why), true};
    return nullptr;
  }
  if (db_check_header(handle) != 0) {
    failure = {unsound_header_text(path, handle), true};
  } else if ((shared && db_use_file_area(handle, &why) != 0) || db_set_lookup_mode(handle, mode, &why) != 0) {
    // Shared memory in an area of this file alone, never the one area of
    // the PHP functions, which may hold another file.
    db_info info;
    db_get_info(handle, info);
    failure = {mode_failure_text(path, mode, shared ? info.area_name : nullptr, why), false};
  } else if (mode != LOOKUP_FILE_IO && db_check_header(handle) != 0) {
    // What lookups read is the image, and the file may have changed since
    // it was opened.
    failure = {unsound_header_text(path, handle), true};
  } else {
    return handle;
  }
  db_close(handle);
  return nullptr;
}

handle_set::handle_set(std::string path, int32_t mode, db_handle* first) : path_(std::move(path)), mode_(mode) {
  db_get_info(first, info_);
  quick_.store(first);
}

handle_set::~handle_set() { close(); }

db_handle* handle_set::take_quickly() {
  db_handle* handle = quick_.exchange(nullptr, std::memory_order_acquire);
  return handle != nullptr ? handle : take(false);
}

void handle_set::give_quickly(db_handle* handle) {
  db_handle* none = nullptr;
  if (!quick_closed_.load(std::memory_order_acquire) &&
      quick_.compare_exchange_strong(none, handle, std::memory_order_release)) {
    // close() may have run meanwhile and found the place empty.
    if (quick_closed_.load(std::memory_order_acquire)) {
      db_handle* back = quick_.exchange(nullptr);
      if (back != nullptr) db_close(back);
    }
    return;
  }
  give(handle);
}

db_handle* handle_set::take(bool wait) {
  std::unique_lock<std::mutex> guard(lock_);
  for (;;) {
    if (closed_) return nullptr;
    if (!free_.empty()) {
      db_handle* handle = free_.back();
      free_.pop_back();
      return handle;
    }
    if (!may_open_) {
      if (db_handle* quick = quick_.exchange(nullptr, std::memory_order_acquire)) return quick;
      if (!wait) return nullptr;
      // The quick place is filled without the lock: looked at again soon.
      freed_.wait_for(guard, std::chrono::milliseconds(1));
      continue;
    }
    // Opened outside the lock: a memory mode attaches to the image, which
    // may take a moment the first time.
    guard.unlock();
    open_failure failure;
    db_handle* handle = open_checked(path_, mode_, failure);
    db_info info;
    const bool same = handle != nullptr && db_get_info(handle, info) == 0 && info.opened == info_.opened;
    if (!same && handle != nullptr) db_close(handle);
    guard.lock();
    if (same) return handle;
    // The path names another file now (or none): the handles already open
    // serve, one thread after another.
    may_open_ = false;
  }
}

void handle_set::give(db_handle* handle) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (!closed_) {
      free_.push_back(handle);
      handle = nullptr;
    }
  }
  if (handle != nullptr) db_close(handle);
  freed_.notify_one();
}

void handle_set::close() {
  std::vector<db_handle*> handles;
  {
    std::lock_guard<std::mutex> guard(lock_);
    closed_ = true;
    quick_closed_.store(true);
    handles.swap(free_);
  }
  if (db_handle* quick = quick_.exchange(nullptr)) handles.push_back(quick);
  for (db_handle* handle : handles) db_close(handle);
  freed_.notify_all();
}

bool handle_set::closed() const {
  std::lock_guard<std::mutex> guard(lock_);
  return closed_;
}

}  // namespace vorlaxen::python
