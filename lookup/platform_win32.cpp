// The platform layer on Windows: C runtime descriptors over handles opened
// so that others may still rename or replace the file, ReadFile at an
// offset, the volume serial number and file index as a file's identity,
// VirtualAlloc for images, and shared areas as named mappings backed by the
// paging file.
//
// Areas. An area's name is made an object name in the Local\ namespace: the
// objects of the user's own logon session, where the processes of one PHP
// installation meet (php-fpm's or Apache's workers, CLI jobs of the same
// user), and where a process of another session (another user logged on, a
// service) can neither see nor pre-empt the name; Global\ would need a
// privilege and would meet every session. A named mutex beside it
// (<name>.lock) is the fill lock: a process holds it while it creates an
// area and fills it, and takes it for a moment to open an existing one, so
// nobody ever maps an area that is being filled. The mutex of a filler that
// died is handed on as abandoned; the area the filler made went with its
// handles. An area whose owner is not this user is refused.
//
// A named mapping lives while any process holds a handle to it or has it
// mapped, and its name cannot be removed: remove_area_name does nothing
// here, and an area of one file that lost to a newer file goes with its last
// user.
#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0602
#endif
#include <windows.h>

#include <aclapi.h>
#include <fcntl.h>
#include <io.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "format.h"
#include "platform.h"
#include "shm_layout.h"

namespace vorlaxen::platform {

namespace {

// The errno value nearest to a system error code.
int errno_of(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_INVALID_NAME: return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return EACCES;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
    case ERROR_COMMITMENT_LIMIT: return ENOMEM;
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS: return EEXIST;
    case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
    case ERROR_INVALID_HANDLE: return EBADF;
    case ERROR_DISK_FULL: return ENOSPC;
    default: return EIO;
  }
}

int last_errno() { return errno_of(::GetLastError()); }

// Paths are UTF-8, as PHP gives them on Windows.
bool wide_of(const char* text, std::wstring& out) {
  const int n = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, nullptr, 0);
  if (n <= 0) return false;
  out.resize(static_cast<size_t>(n));
  if (::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, out.data(), n) != n) return false;
  out.resize(static_cast<size_t>(n - 1));
  return true;
}

// 100-nanosecond ticks since 1601 as nanoseconds since 1970.
constexpr int64_t EPOCH_TICKS = 116444736000000000LL;
int64_t ns_of_ticks(int64_t ticks) { return (ticks - EPOCH_TICKS) * 100; }
int64_t ticks_of(const FILETIME& t) {
  return static_cast<int64_t>(static_cast<uint64_t>(t.dwHighDateTime) << 32 | t.dwLowDateTime);
}

// The kinds as db_failure::file_kind holds them: the S_IFMT values of POSIX.
constexpr uint32_t CODE_REGULAR = 0100000;
constexpr uint32_t CODE_DIRECTORY = 0040000;
constexpr uint32_t CODE_FIFO = 0010000;
constexpr uint32_t CODE_DEVICE = 0020000;
constexpr uint32_t CODE_SOCKET = 0140000;

bool status_of_handle(HANDLE h, db_file_identity& id, file_kind& kind, int& error) {
  const DWORD type = ::GetFileType(h);
  id = db_file_identity{};
  if (type == FILE_TYPE_PIPE) {
    kind = file_kind::fifo;
    return true;
  }
  if (type == FILE_TYPE_CHAR) {
    kind = file_kind::device;
    return true;
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(h, &info)) {
    error = last_errno();
    return false;
  }
  kind = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? file_kind::directory : file_kind::regular;
  id.device = info.dwVolumeSerialNumber;
  id.inode = static_cast<uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
  id.size = static_cast<uint64_t>(info.nFileSizeHigh) << 32 | info.nFileSizeLow;
  id.modified_ns = ns_of_ticks(ticks_of(info.ftLastWriteTime));
  // The change time moves also when the file is renamed or its attributes
  // change, as on POSIX; where the system keeps none, the write time serves.
  FILE_BASIC_INFO basic;
  id.changed_ns =
      ::GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic) && basic.ChangeTime.QuadPart != 0
          ? ns_of_ticks(basic.ChangeTime.QuadPart)
          : id.modified_ns;
  return true;
}

HANDLE handle_of(int fd) { return reinterpret_cast<HANDLE>(::_get_osfhandle(fd)); }

}  // namespace

int open_for_reading(const char* path, int& error) {
  std::wstring wide;
  if (path == nullptr || path[0] == '\0' || !wide_of(path, wide)) {
    error = ENOENT;
    return -1;
  }
  // Backup semantics open folders too, so that one is refused as a folder.
  const HANDLE h = ::CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    error = last_errno();
    return -1;
  }
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDONLY | _O_BINARY);
  if (fd < 0) {
    error = EMFILE;
    ::CloseHandle(h);
    return -1;
  }
  error = 0;
  return fd;
}

void close_file(int fd) {
  if (fd >= 0) ::_close(fd);
}

bool status_of(int fd, db_file_identity& id, file_kind& kind, int& error) {
  const HANDLE h = handle_of(fd);
  if (h == INVALID_HANDLE_VALUE) {
    error = EBADF;
    return false;
  }
  return status_of_handle(h, id, kind, error);
}

bool status_at(const char* path, db_file_identity& id, file_kind& kind, int& error) {
  std::wstring wide;
  if (path == nullptr || !wide_of(path, wide)) {
    error = ENOENT;
    return false;
  }
  const HANDLE h =
      ::CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    error = last_errno();
    return false;
  }
  const bool ok = status_of_handle(h, id, kind, error);
  ::CloseHandle(h);
  return ok;
}

uint32_t kind_code(file_kind kind) {
  switch (kind) {
    case file_kind::regular: return CODE_REGULAR;
    case file_kind::directory: return CODE_DIRECTORY;
    case file_kind::fifo: return CODE_FIFO;
    case file_kind::device: return CODE_DEVICE;
    case file_kind::socket: return CODE_SOCKET;
    case file_kind::other: break;
  }
  return 0;
}

file_kind kind_of_code(uint32_t code) {
  switch (code & 0170000) {
    case CODE_REGULAR: return file_kind::regular;
    case CODE_DIRECTORY: return file_kind::directory;
    case CODE_FIFO: return file_kind::fifo;
    case CODE_DEVICE: return file_kind::device;
    case CODE_SOCKET: return file_kind::socket;
    default: return file_kind::other;
  }
}

size_t read_at(int fd, uint64_t offset, void* dst, size_t n, int* error) {
  if (error != nullptr) *error = 0;
  const HANDLE h = handle_of(fd);
  if (h == INVALID_HANDLE_VALUE) {
    if (error != nullptr) *error = EBADF;
    return 0;
  }
  auto* out = static_cast<uint8_t*>(dst);
  size_t got = 0;
  while (got < n) {
    const uint64_t at = offset + got;
    OVERLAPPED where = {};
    where.Offset = static_cast<DWORD>(at);
    where.OffsetHigh = static_cast<DWORD>(at >> 32);
    const DWORD ask = static_cast<DWORD>(std::min<size_t>(n - got, 1u << 30));
    DWORD r = 0;
    if (!::ReadFile(h, out + got, ask, &r, &where)) {
      const DWORD code = ::GetLastError();
      if (code != ERROR_HANDLE_EOF && error != nullptr) *error = errno_of(code);
      break;
    }
    if (r == 0) break;
    got += r;
  }
  return got;
}

bool is_absolute(const char* path) {
  if (path == nullptr) return false;
  const auto separator = [](char c) { return c == '\\' || c == '/'; };
  // C:\ or C:/, and \\server\share or \\?\ paths.
  const bool drive = ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) && path[1] == ':' &&
                     separator(path[2]);
  return drive || (separator(path[0]) && separator(path[1]));
}

const char* make_absolute(const char* path, char* out) {
  std::wstring wide;
  if (path == nullptr || !wide_of(path, wide)) return nullptr;
  wchar_t full[MAX_PATH_BYTES / 2];
  const DWORD n = ::GetFullPathNameW(wide.c_str(), MAX_PATH_BYTES / 2, full, nullptr);
  if (n == 0 || n >= MAX_PATH_BYTES / 2) return nullptr;
  const int bytes =
      ::WideCharToMultiByte(CP_UTF8, 0, full, -1, out, static_cast<int>(MAX_PATH_BYTES), nullptr, nullptr);
  return bytes > 0 ? out : nullptr;
}

const char* error_text(int error, char* buffer, size_t size) {
  if (::strerror_s(buffer, size, error) != 0) std::snprintf(buffer, size, "error %d", error);
  return buffer;
}

int64_t wall_clock_ns() {
  FILETIME now;
  ::GetSystemTimePreciseAsFileTime(&now);
  return ns_of_ticks(ticks_of(now));
}

uint64_t coarse_monotonic_ns() {
  // Milliseconds since boot, advanced at each timer tick (10 to 16 ms).
  return static_cast<uint64_t>(::GetTickCount64()) * 1'000'000u;
}

void sleep_for(std::chrono::steady_clock::duration d) {
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(d).count();
  ::Sleep(ms <= 0 ? 0 : static_cast<DWORD>(ms));
}

namespace {

// The SIDs of this process's user and of the default owner of what it
// creates (the Administrators group for an elevated administrator).
struct token_sids {
  std::string user;
  std::string owner;
};

std::string token_value(HANDLE token, TOKEN_INFORMATION_CLASS what) {
  DWORD size = 0;
  ::GetTokenInformation(token, what, nullptr, 0, &size);
  std::string bytes(size, '\0');
  if (size == 0 || !::GetTokenInformation(token, what, bytes.data(), size, &size)) return {};
  PSID sid = what == TokenUser ? reinterpret_cast<TOKEN_USER*>(bytes.data())->User.Sid
                               : reinterpret_cast<TOKEN_OWNER*>(bytes.data())->Owner;
  const DWORD length = ::GetLengthSid(sid);
  return std::string(static_cast<const char*>(sid), length);
}

const token_sids& own_sids() {
  static const token_sids sids = [] {
    token_sids s;
    HANDLE token = nullptr;
    if (::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
      s.user = token_value(token, TokenUser);
      s.owner = token_value(token, TokenOwner);
      ::CloseHandle(token);
    }
    return s;
  }();
  return sids;
}

}  // namespace

unsigned long user_number() {
  const std::string& user = own_sids().user;
  return static_cast<unsigned long>(shm_layout::name_hash(user.data(), user.size()) & 0xffffffffu);
}

void at_fork(void (*)(), void (*)(), void (*)()) {}

uint8_t* allocate_image(uint64_t size) {
  // Committed pages are zero.
  void* p = ::VirtualAlloc(nullptr, static_cast<SIZE_T>(size + 1), MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  return static_cast<uint8_t*>(p);
}

void free_image(uint8_t* image, uint64_t) {
  if (image != nullptr) ::VirtualFree(image, 0, MEM_RELEASE);
}

// Shared areas.

namespace {

// The object names of an area and of its fill lock; false when they do not
// fit (Windows allows MAX_PATH characters).
bool object_names(const char* name, std::string& area_name, std::string& lock_name) {
  if (name == nullptr) return false;
  if (name[0] == '/') ++name;
  if (name[0] == '\0' || std::strchr(name, '\\') != nullptr) return false;
  area_name = std::string("Local\\") + name;
  lock_name = area_name + ".lock";
  return lock_name.size() < MAX_PATH;
}

// An area has no inode here: while this process holds a mapping the name
// cannot refer to another area, so the name stands for it.
db_file_identity identity_of_name(const std::string& object_name) {
  db_file_identity id;
  id.device = 0x57494e;  // any constant
  id.inode = shm_layout::name_hash(object_name.data(), object_name.size());
  return id;
}

// Whether the object was made by this user (or with this process's default
// owner).
bool owned_here(HANDLE object) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetSecurityInfo(object, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                        &descriptor) != ERROR_SUCCESS) {
    return false;
  }
  const token_sids& own = own_sids();
  const auto same = [&](const std::string& sid) {
    return !sid.empty() && ::EqualSid(owner, const_cast<char*>(sid.data()));
  };
  const bool ok = owner != nullptr && (same(own.user) || same(own.owner));
  ::LocalFree(descriptor);
  return ok;
}

// What this process creates under a name belongs to its user, and only that
// user may open it: the owner and the access that an area of another user
// is told apart by (as mode 0600 does on POSIX).
struct private_security {
  SECURITY_DESCRIPTOR descriptor;
  alignas(8) unsigned char acl[256];
  SECURITY_ATTRIBUTES attributes;
  bool ready = false;

  private_security() {
    std::string& user = const_cast<std::string&>(own_sids().user);
    PSID sid = user.empty() ? nullptr : static_cast<PSID>(user.data());
    auto* list = reinterpret_cast<PACL>(acl);
    ready = sid != nullptr && ::InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) &&
            ::InitializeAcl(list, sizeof acl, ACL_REVISION) &&
            ::AddAccessAllowedAce(list, ACL_REVISION, GENERIC_ALL, sid) &&
            ::SetSecurityDescriptorDacl(&descriptor, TRUE, list, FALSE) &&
            ::SetSecurityDescriptorOwner(&descriptor, sid, FALSE);
    attributes = {sizeof attributes, &descriptor, FALSE};
  }
};

SECURITY_ATTRIBUTES* private_attributes() {
  static private_security security;
  return security.ready ? &security.attributes : nullptr;
}

DWORD wait_ms(const wait_budget& budget) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(budget.left()).count();
  return left <= 0 ? 0 : static_cast<DWORD>(left);
}

// The length of a complete area mapped at view: its completion byte is the
// last byte that is not zero (the pages after it are never written); 0 when
// it is not complete.
uint64_t complete_length(const uint8_t* view) {
  MEMORY_BASIC_INFORMATION region;
  if (::VirtualQuery(view, &region, sizeof region) == 0) return 0;
  uint64_t end = region.RegionSize;
  while (end > 0 && view[end - 1] == 0) --end;
  if (end < 2 || end > shm_layout::MAX_AREA_SIZE) return 0;
  return view[end - 1] == shm_layout::AREA_COMPLETE ? end : 0;
}

void let_in(HANDLE lock) {
  ::ReleaseMutex(lock);
  ::CloseHandle(lock);
}

}  // namespace

area_opened open_area(const char* name, uint64_t expected_size, wait_budget& budget, area& out, db_failure& why) {
  out = area{};
  std::string area_name;
  std::string lock_name;
  if (!object_names(name, area_name, lock_name)) {
    why = {db_error::system, ENAMETOOLONG};
    return area_opened::failed;
  }
  const HANDLE lock = ::CreateMutexA(private_attributes(), FALSE, lock_name.c_str());
  if (lock == nullptr) {
    why = {db_error::system, last_errno()};
    return area_opened::failed;
  }
  // The wait for the lock is a wait for a fill: bounded by the whole call.
  const DWORD waited = ::WaitForSingleObject(lock, wait_ms(budget));
  if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
    why = waited == WAIT_TIMEOUT ? db_failure{db_error::area_busy, 0} : db_failure{db_error::system, last_errno()};
    ::CloseHandle(lock);
    return area_opened::failed;
  }
  // The mapping is backed by the paging file: its whole size is committed
  // (charged against the system's commit limit) when it is created, while
  // pages take memory only once written. The room for the search structure
  // adds a 64th of the file's size to the charge; what the structure leaves
  // of it is never touched.
  for (;;) {
    const HANDLE mapping = ::CreateFileMappingA(INVALID_HANDLE_VALUE, private_attributes(), PAGE_READWRITE,
                                                static_cast<DWORD>(expected_size >> 32),
                                                static_cast<DWORD>(expected_size), area_name.c_str());
    const DWORD code = ::GetLastError();
    if (mapping == nullptr) {
      // The name holds another kind of object.
      why = code == ERROR_INVALID_HANDLE ? db_failure{db_error::area_not_regular, 0}
                                         : db_failure{db_error::system, errno_of(code)};
      let_in(lock);
      return area_opened::failed;
    }
    if (code != ERROR_ALREADY_EXISTS) {
      // A new area, filled while the lock is held.
      out.system = mapping;
      out.lock = lock;
      out.length = expected_size;
      out.id = identity_of_name(area_name);
      return area_opened::created;
    }
    if (!owned_here(mapping)) {
      ::CloseHandle(mapping);
      why = {db_error::area_foreign_owner, 0};
      let_in(lock);
      return area_opened::failed;
    }
    void* view = ::MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
    if (view == nullptr) {
      why = {db_error::system, last_errno()};
      ::CloseHandle(mapping);
      let_in(lock);
      return area_opened::failed;
    }
    const uint64_t length = complete_length(static_cast<const uint8_t*>(view));
    if (length != 0) {
      let_in(lock);
      out.bytes = static_cast<uint8_t*>(view);
      out.length = length;
      out.system = mapping;
      out.id = identity_of_name(area_name);
      return area_opened::existing;
    }
    // Incomplete: a failed fill that another process held open a moment
    // longer. It goes with the last handle; until then it is not used.
    ::UnmapViewOfFile(view);
    ::CloseHandle(mapping);
    if (!budget.pause_for_other()) {
      why = {db_error::area_busy, 0};
      let_in(lock);
      return area_opened::failed;
    }
  }
}

bool size_new_area(area& a, uint64_t area_size, db_failure& why) {
  // The area was made for the file's size when it was created.
  if (area_size != a.length) {
    why = {db_error::file_changed, 0};
    return false;
  }
  void* view = ::MapViewOfFile(static_cast<HANDLE>(a.system), FILE_MAP_WRITE, 0, 0, 0);
  if (view == nullptr) {
    why = {db_error::system, last_errno()};
    return false;
  }
  a.bytes = static_cast<uint8_t*>(view);
  return true;
}

bool publish_area(area& a, const char*, bool, db_failure& why) {
  // The copy is whole before the completion byte says so (the compilers of
  // both Windows builds, GCC and MSVC, keep a volatile store after the fence).
  std::atomic_thread_fence(std::memory_order_release);
  *static_cast<volatile uint8_t*>(&a.bytes[a.length - 1]) = shm_layout::AREA_COMPLETE;
  DWORD before = 0;
  if (!::VirtualProtect(a.bytes, static_cast<SIZE_T>(a.length), PAGE_READONLY, &before)) {
    why = {db_error::system, last_errno()};
    return false;
  }
  let_in(static_cast<HANDLE>(a.lock));
  a.lock = nullptr;
  return true;
}

void discard_area(area& a, const char*) {
  // Unmapped and closed while still locked: with the last handle the area is
  // gone before anyone else may look.
  if (a.bytes != nullptr) ::UnmapViewOfFile(a.bytes);
  if (a.system != nullptr) ::CloseHandle(static_cast<HANDLE>(a.system));
  if (a.lock != nullptr) let_in(static_cast<HANDLE>(a.lock));
  a = area{};
}

void unmap_area(uint8_t* bytes, uint64_t, void* system) {
  if (bytes != nullptr) ::UnmapViewOfFile(bytes);
  if (system != nullptr) ::CloseHandle(static_cast<HANDLE>(system));
}

bool remove_area_name(const char*, db_failure&) { return true; }

bool area_at_name(const char* name, db_file_identity& id, bool& serves) {
  std::string area_name;
  std::string lock_name;
  if (!object_names(name, area_name, lock_name)) return false;
  const HANDLE mapping = ::OpenFileMappingA(FILE_MAP_READ, FALSE, area_name.c_str());
  if (mapping == nullptr) return false;
  serves = owned_here(mapping);
  ::CloseHandle(mapping);
  id = identity_of_name(area_name);
  return true;
}

bool area_named(const char* name, db_file_identity& id) {
  bool serves = false;
  return area_at_name(name, id, serves);
}

bool area_opened_by_name(const char* name, db_file_identity& id, bool& serves) {
  return area_at_name(name, id, serves);
}

void remove_areas_sharing_prefix(const char*, size_t) {}

}  // namespace vorlaxen::platform
