// Replacing an output file on Windows: a temporary file beside it, written
// and flushed, then moved over it with MoveFileExW (replace, write through),
// which readers that opened the old file with delete sharing (as the lookup
// library does) do not prevent. Paths are UTF-8, drive letters and either
// slash accepted.
#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0602
#endif
#include <windows.h>

#include <cstdio>
#include <random>
#include <string>

#include "output_file.h"

namespace vorlaxen::writer {
namespace {

// The temporary file being written, for the console's Ctrl+C handler.
std::wstring pending_temporary;
CRITICAL_SECTION pending_lock;
bool pending_lock_ready = false;

std::wstring wide_of(const std::string& text) {
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
  if (n <= 0) return std::wstring();
  std::wstring out(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, out.data(), n);
  out.resize(static_cast<size_t>(n - 1));
  return out;
}

std::string message_of(DWORD code) {
  char text[512];
  const DWORD n = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                                   sizeof text, nullptr);
  std::string s = n > 0 ? std::string(text, n) : "error " + std::to_string(code);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ' || s.back() == '.')) s.pop_back();
  return s;
}

std::string system_error(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + message_of(::GetLastError());
}

void set_pending(const std::wstring& temp) {
  if (pending_lock_ready) ::EnterCriticalSection(&pending_lock);
  pending_temporary = temp;
  if (pending_lock_ready) ::LeaveCriticalSection(&pending_lock);
}

BOOL WINAPI remove_pending(DWORD) {
  if (pending_lock_ready) ::EnterCriticalSection(&pending_lock);
  if (!pending_temporary.empty()) ::DeleteFileW(pending_temporary.c_str());
  if (pending_lock_ready) ::LeaveCriticalSection(&pending_lock);
  return FALSE;  // the default handler ends the process
}

// What is at path: found false when nothing is. Only a regular file (or a
// link to one) is replaced.
bool inspect_output_path(const std::string& path, bool& found, std::string& error) {
  found = false;
  const std::wstring wide = wide_of(path);
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD code = ::GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return true;
    error = "cannot look at " + path + ": " + message_of(code);
    return false;
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    error = "will not replace " + path + ": it is a directory; only a regular file is replaced";
    return false;
  }
  if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) {
    error = "will not replace " + path + ": it is a device; only a regular file is replaced";
    return false;
  }
  found = true;
  return true;
}

// The folder part of path, with its closing separator ("" for a bare name).
std::string folder_of(const std::string& path) {
  const size_t at = path.find_last_of("\\/:");
  return at == std::string::npos ? std::string() : path.substr(0, at + 1);
}

HANDLE create_temporary(const std::string& path, std::string& temp) {
  std::random_device seed;
  std::mt19937_64 random(seed());
  const std::string base = path.substr(folder_of(path).size());
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".%016llx.tmp", static_cast<unsigned long long>(random()));
    temp = folder_of(path) + "." + base + suffix;
    const HANDLE h =
        ::CreateFileW(wide_of(temp).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE || ::GetLastError() != ERROR_FILE_EXISTS) return h;
  }
  return INVALID_HANDLE_VALUE;
}

bool write_all(HANDLE h, const uint8_t* data, size_t size) {
  while (size > 0) {
    DWORD n = 0;
    if (!::WriteFile(h, data, static_cast<DWORD>(std::min<size_t>(size, size_t{1} << 30)), &n, nullptr) || n == 0) {
      return false;
    }
    data += n;
    size -= n;
  }
  return true;
}

}  // namespace

bool check_output_path(const std::string& path, std::string& error) {
  if (path.empty()) {
    error = "no output path";
    return false;
  }
  bool found;
  return inspect_output_path(path, found, error);
}

bool replace_file(const std::string& path, const uint8_t* data, size_t size, std::string& error) {
  return replace_file(path, std::vector<byte_span>{{data, size}}, error);
}

bool replace_file(const std::string& path, const std::vector<byte_span>& pieces, std::string& error) {
  if (path.empty()) {
    error = "no output path";
    return false;
  }
  bool found;
  if (!inspect_output_path(path, found, error)) return false;
  std::string temp;
  const HANDLE h = create_temporary(path, temp);
  if (h == INVALID_HANDLE_VALUE) {
    error = system_error("cannot create a temporary file beside", path);
    return false;
  }
  const std::wstring wide_temp = wide_of(temp);
  set_pending(wide_temp);
  bool ok = true;
  for (const byte_span& piece : pieces) {
    if (!ok) break;
    ok = write_all(h, piece.data, piece.size);
  }
  if (!ok) error = system_error("cannot write", temp);
  if (ok && !::FlushFileBuffers(h)) {
    ok = false;
    error = system_error("cannot flush", temp);
  }
  ::CloseHandle(h);
  // The path is looked at again just before the move: it may have changed
  // during a long write.
  if (ok) ok = inspect_output_path(path, found, error);
  if (ok &&
      !::MoveFileExW(wide_temp.c_str(), wide_of(path).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    ok = false;
    error = system_error("cannot move the temporary file over", path);
  }
  if (!ok) ::DeleteFileW(wide_temp.c_str());
  set_pending(std::wstring());
  return ok;
}

void remove_temporary_on_signals() {
  if (!pending_lock_ready) {
    ::InitializeCriticalSection(&pending_lock);
    pending_lock_ready = true;
  }
  ::SetConsoleCtrlHandler(remove_pending, TRUE);
}

}  // namespace vorlaxen::writer
