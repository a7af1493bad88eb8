// A library that the tests preload (LD_PRELOAD) into morvathdeck-call to make one chosen file
// operation fail, as a failing disk would: the N-th counted call of the chosen kinds on a path
// under a folder fails with the chosen error, or every such call does. Set in the environment:
//
//   MVD_FAULT_UNDER   only calls on paths under this folder count (the configuration folder)
//   MVD_FAULT_KINDS   which calls count, separated by commas: open (open, openat, mkstemp and its
//                     kin), list (opendir, fdopendir), readdir (each entry a listing reads, its end
//                     too: a failing one answers no entry with errno set, a listing cut short),
//                     read, write, rename, unlink, rmdir, mkdir, link, fsync (fsync, fdatasync), and
//                     the looks: lstat (lstat, and fstatat or statx without following a link), stat
//                     (stat, and fstatat or statx following one), fstat (fstat, and fstatat or statx
//                     of the descriptor itself); all of them when unset
//   MVD_FAULT_NAME    only calls on a path whose last component is this name count
//   MVD_FAULT_NTH     the counted call (from 1) that fails, "every" for all of them, "N+" for every one
//                     from the N-th on (a disk that stops working), "N,M" for those two (up to eight);
//                     none when unset
//   MVD_FAULT_ERRNO   the error of a failing call (EIO when unset)
//   MVD_FAULT_ARM     counting starts when a path ending so is opened (at once when unset), and
//   MVD_FAULT_DISARM  stops when a path ending so is opened
//   MVD_FAULT_LOG     each counted call is appended to this file: "<n> <kind> <path>[ FAILED]"
//
// The sentinels are opened by a command the test sends (check_backup_encrypted of a missing
// file), so that only the calls of the command under test count. Calls of the program's own
// threads count like the main thread's.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdarg.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

enum Kind : unsigned {
  kOpen = 1u << 0,
  kList = 1u << 1,
  kRead = 1u << 2,
  kWrite = 1u << 3,
  kRename = 1u << 4,
  kUnlink = 1u << 5,
  kRmdir = 1u << 6,
  kMkdir = 1u << 7,
  kLink = 1u << 8,
  kFsync = 1u << 9,
  kLstat = 1u << 10,
  kStat = 1u << 11,
  kFstat = 1u << 12,
  kReaddir = 1u << 13,
};

struct KindName {
  Kind kind;
  const char* name;
};
constexpr KindName kKindNames[] = {
    {kOpen, "open"},     {kList, "list"},   {kRead, "read"},   {kWrite, "write"},     {kRename, "rename"},
    {kUnlink, "unlink"}, {kRmdir, "rmdir"}, {kMkdir, "mkdir"}, {kLink, "link"},       {kFsync, "fsync"},
    {kLstat, "lstat"},   {kStat, "stat"},   {kFstat, "fstat"}, {kReaddir, "readdir"},
};

struct Config {
  unsigned kinds = ~0u;
  long nth = 0;       // 0: none
  long more[7] = {};  // further counted calls that fail ("N,M"); 0: none
  bool every = false;
  bool onwards = false;  // every call from the nth on
  int error = EIO;
  char under[PATH_MAX] = {};
  std::size_t under_size = 0;
  char name[256] = {};
  char arm[256] = {};
  char disarm[256] = {};
  int log_fd = -1;
};

Config config;
std::atomic<bool> armed{false};
std::atomic<long> counted{0};
pthread_once_t once = PTHREAD_ONCE_INIT;

template <class F>
F real(const char* symbol) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, symbol));
}

void copy_env(const char* variable, char* out, std::size_t size) {
  const char* value = std::getenv(variable);
  if (value != nullptr) std::snprintf(out, size, "%s", value);
}

void load() {
  copy_env("MVD_FAULT_UNDER", config.under, sizeof config.under);
  config.under_size = std::strlen(config.under);
  while (config.under_size > 1 && config.under[config.under_size - 1] == '/') config.under[--config.under_size] = '\0';
  copy_env("MVD_FAULT_NAME", config.name, sizeof config.name);
  copy_env("MVD_FAULT_ARM", config.arm, sizeof config.arm);
  copy_env("MVD_FAULT_DISARM", config.disarm, sizeof config.disarm);
  if (const char* kinds = std::getenv("MVD_FAULT_KINDS")) {
    config.kinds = 0;
    for (const KindName& k : kKindNames) {
      const std::size_t n = std::strlen(k.name);
      for (const char* at = std::strstr(kinds, k.name); at != nullptr; at = std::strstr(at + 1, k.name)) {
        const bool starts = at == kinds || at[-1] == ',';
        const bool ends = at[n] == '\0' || at[n] == ',';
        if (starts && ends) config.kinds |= k.kind;
      }
    }
  }
  if (const char* nth = std::getenv("MVD_FAULT_NTH")) {
    if (std::strcmp(nth, "every") == 0) {
      config.every = true;
    } else {
      char* end = nullptr;
      config.nth = std::strtol(nth, &end, 10);
      config.onwards = end != nullptr && *end == '+';
      for (long& also : config.more) {
        if (end == nullptr || *end != ',') break;
        also = std::strtol(end + 1, &end, 10);
      }
    }
  }
  if (const char* error = std::getenv("MVD_FAULT_ERRNO"))
    config.error = static_cast<int>(std::strtol(error, nullptr, 10));
  if (const char* log = std::getenv("MVD_FAULT_LOG")) {
    using Open = int (*)(const char*, int, ...);
    config.log_fd = real<Open>("open")(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  }
  armed = config.arm[0] == '\0';
}

void init() { pthread_once(&once, load); }

bool ends_with(const char* text, const char* end) {
  const std::size_t a = std::strlen(text);
  const std::size_t b = std::strlen(end);
  return b > 0 && a >= b && std::strcmp(text + a - b, end) == 0;
}

// The path a call works on, made absolute against the folder of `dirfd` (or the current one).
void full_path(int dirfd, const char* path, char* out, std::size_t size) {
  out[0] = '\0';
  if (path == nullptr) return;
  if (path[0] == '/') {
    std::snprintf(out, size, "%s", path);
    return;
  }
  char base[PATH_MAX] = {};
  if (dirfd == AT_FDCWD) {
    if (getcwd(base, sizeof base) == nullptr) return;
  } else {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", dirfd);
    const ssize_t n = readlink(link, base, sizeof base - 1);
    if (n <= 0) return;
    base[n] = '\0';
  }
  std::snprintf(out, size, "%s/%s", base, path);
}

void fd_path(int fd, char* out, std::size_t size) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(link, out, size - 1);
  out[n > 0 ? n : 0] = '\0';
}

bool is_under(const char* path) {
  if (config.under_size == 0) return true;
  return std::strncmp(path, config.under, config.under_size) == 0 &&
         (path[config.under_size] == '/' || path[config.under_size] == '\0');
}

bool has_name(const char* path) {
  if (config.name[0] == '\0') return true;
  const char* slash = std::strrchr(path, '/');
  return std::strcmp(slash != nullptr ? slash + 1 : path, config.name) == 0;
}

const char* kind_name(unsigned kind) {
  for (const KindName& k : kKindNames) {
    if (k.kind == kind) return k.name;
  }
  return "?";
}

void note_sentinels(const char* path) {
  if (config.arm[0] != '\0' && ends_with(path, config.arm)) armed = true;
  if (config.disarm[0] != '\0' && ends_with(path, config.disarm)) armed = false;
}

// Whether this call fails (errno is then set). `path` is absolute.
bool fails(unsigned kind, const char* path) {
  if ((config.kinds & kind) == 0 || !armed || path[0] == '\0' || !is_under(path) || !has_name(path)) return false;
  const long n = ++counted;
  bool fail = config.every || n == config.nth || (config.onwards && config.nth > 0 && n >= config.nth);
  for (long also : config.more) fail = fail || (also > 0 && n == also);
  if (config.log_fd >= 0) {
    char line[PATH_MAX + 64];
    const int size = std::snprintf(line, sizeof line, "%ld %s %s%s\n", n, kind_name(kind), path, fail ? " FAILED" : "");
    using Write = ssize_t (*)(int, const void*, size_t);
    if (size > 0) (void)real<Write>("write")(config.log_fd, line, static_cast<std::size_t>(size));
  }
  return fail;
}

bool path_fails(unsigned kind, int dirfd, const char* path) {
  init();
  if ((config.kinds & kind) == 0 || !armed) return false;
  char full[PATH_MAX];
  full_path(dirfd, path, full, sizeof full);
  if (!fails(kind, full)) return false;
  errno = config.error;
  return true;
}

bool fd_fails(unsigned kind, int fd) {
  init();
  if ((config.kinds & kind) == 0 || !armed) return false;
  char full[PATH_MAX];
  fd_path(fd, full, sizeof full);
  if (!fails(kind, full)) return false;
  errno = config.error;
  return true;
}

bool open_fails(int dirfd, const char* path) {
  init();
  if (path != nullptr) note_sentinels(path);
  return path_fails(kOpen, dirfd, path);
}

mode_t mode_argument(int flags, va_list args) {
  return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_argument(flags, args);
  va_end(args);
  if (open_fails(AT_FDCWD, path)) return -1;
  return real<int (*)(const char*, int, ...)>("open")(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_argument(flags, args);
  va_end(args);
  if (open_fails(AT_FDCWD, path)) return -1;
  return real<int (*)(const char*, int, ...)>("open64")(path, flags, mode);
}

int openat(int dirfd, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_argument(flags, args);
  va_end(args);
  if (open_fails(dirfd, path)) return -1;
  return real<int (*)(int, const char*, int, ...)>("openat")(dirfd, path, flags, mode);
}

int openat64(int dirfd, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_argument(flags, args);
  va_end(args);
  if (open_fails(dirfd, path)) return -1;
  return real<int (*)(int, const char*, int, ...)>("openat64")(dirfd, path, flags, mode);
}

int __open_2(const char* path, int flags) {
  if (open_fails(AT_FDCWD, path)) return -1;
  return real<int (*)(const char*, int)>("__open_2")(path, flags);
}

int __open64_2(const char* path, int flags) {
  if (open_fails(AT_FDCWD, path)) return -1;
  return real<int (*)(const char*, int)>("__open64_2")(path, flags);
}

int __openat_2(int dirfd, const char* path, int flags) {
  if (open_fails(dirfd, path)) return -1;
  return real<int (*)(int, const char*, int)>("__openat_2")(dirfd, path, flags);
}

int __openat64_2(int dirfd, const char* path, int flags) {
  if (open_fails(dirfd, path)) return -1;
  return real<int (*)(int, const char*, int)>("__openat64_2")(dirfd, path, flags);
}

int mkostemp(char* pattern, int flags) {
  if (open_fails(AT_FDCWD, pattern)) return -1;
  return real<int (*)(char*, int)>("mkostemp")(pattern, flags);
}

int mkostemp64(char* pattern, int flags) {
  if (open_fails(AT_FDCWD, pattern)) return -1;
  return real<int (*)(char*, int)>("mkostemp64")(pattern, flags);
}

int mkstemp(char* pattern) {
  if (open_fails(AT_FDCWD, pattern)) return -1;
  return real<int (*)(char*)>("mkstemp")(pattern);
}

int mkstemp64(char* pattern) {
  if (open_fails(AT_FDCWD, pattern)) return -1;
  return real<int (*)(char*)>("mkstemp64")(pattern);
}

DIR* opendir(const char* path) {
  if (path_fails(kList, AT_FDCWD, path)) return nullptr;
  return real<DIR* (*)(const char*)>("opendir")(path);
}

DIR* fdopendir(int fd) {
  if (fd_fails(kList, fd)) return nullptr;
  return real<DIR* (*)(int)>("fdopendir")(fd);
}

// An entry of a listing, counted on the folder listed.
struct dirent* readdir(DIR* dir) {
  if (fd_fails(kReaddir, ::dirfd(dir))) return nullptr;
  return real<struct dirent* (*)(DIR*)>("readdir")(dir);
}

struct dirent64* readdir64(DIR* dir) {
  if (fd_fails(kReaddir, ::dirfd(dir))) return nullptr;
  return real<struct dirent64* (*)(DIR*)>("readdir64")(dir);
}

// The looks. On x86-64 struct stat64 is struct stat.
int stat(const char* path, struct stat* st) {
  if (path_fails(kStat, AT_FDCWD, path)) return -1;
  return real<int (*)(const char*, struct stat*)>("stat")(path, st);
}

int stat64(const char* path, struct stat64* st) {
  if (path_fails(kStat, AT_FDCWD, path)) return -1;
  return real<int (*)(const char*, struct stat64*)>("stat64")(path, st);
}

int lstat(const char* path, struct stat* st) {
  if (path_fails(kLstat, AT_FDCWD, path)) return -1;
  return real<int (*)(const char*, struct stat*)>("lstat")(path, st);
}

int lstat64(const char* path, struct stat64* st) {
  if (path_fails(kLstat, AT_FDCWD, path)) return -1;
  return real<int (*)(const char*, struct stat64*)>("lstat64")(path, st);
}

int fstat(int fd, struct stat* st) {
  if (fd_fails(kFstat, fd)) return -1;
  return real<int (*)(int, struct stat*)>("fstat")(fd, st);
}

int fstat64(int fd, struct stat64* st) {
  if (fd_fails(kFstat, fd)) return -1;
  return real<int (*)(int, struct stat64*)>("fstat64")(fd, st);
}

}  // extern "C"

namespace {

// Whether a look relative to a folder fails, by what it looks at.
bool look_at_fails(int dirfd, const char* path, int flags) {
  if ((flags & AT_EMPTY_PATH) != 0 && path != nullptr && path[0] == '\0') {
    return dirfd == AT_FDCWD ? path_fails(kFstat, AT_FDCWD, ".") : fd_fails(kFstat, dirfd);
  }
  return path_fails((flags & AT_SYMLINK_NOFOLLOW) != 0 ? kLstat : kStat, dirfd, path);
}

}  // namespace

extern "C" {

int fstatat(int dirfd, const char* path, struct stat* st, int flags) {
  if (look_at_fails(dirfd, path, flags)) return -1;
  return real<int (*)(int, const char*, struct stat*, int)>("fstatat")(dirfd, path, st, flags);
}

int fstatat64(int dirfd, const char* path, struct stat64* st, int flags) {
  if (look_at_fails(dirfd, path, flags)) return -1;
  return real<int (*)(int, const char*, struct stat64*, int)>("fstatat64")(dirfd, path, st, flags);
}

int statx(int dirfd, const char* path, int flags, unsigned mask, struct statx* st) {
  if (look_at_fails(dirfd, path, flags)) return -1;
  return real<int (*)(int, const char*, int, unsigned, struct statx*)>("statx")(dirfd, path, flags, mask, st);
}

ssize_t read(int fd, void* buffer, size_t size) {
  if (fd_fails(kRead, fd)) return -1;
  return real<ssize_t (*)(int, void*, size_t)>("read")(fd, buffer, size);
}

ssize_t write(int fd, const void* buffer, size_t size) {
  if (fd_fails(kWrite, fd)) return -1;
  return real<ssize_t (*)(int, const void*, size_t)>("write")(fd, buffer, size);
}

int rename(const char* from, const char* to) {
  if (path_fails(kRename, AT_FDCWD, to)) return -1;
  return real<int (*)(const char*, const char*)>("rename")(from, to);
}

int renameat(int from_dir, const char* from, int to_dir, const char* to) {
  if (path_fails(kRename, to_dir, to)) return -1;
  return real<int (*)(int, const char*, int, const char*)>("renameat")(from_dir, from, to_dir, to);
}

int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) {
  if (path_fails(kRename, to_dir, to)) return -1;
  return real<int (*)(int, const char*, int, const char*, unsigned)>("renameat2")(from_dir, from, to_dir, to, flags);
}

int unlink(const char* path) {
  if (path_fails(kUnlink, AT_FDCWD, path)) return -1;
  return real<int (*)(const char*)>("unlink")(path);
}

int unlinkat(int dirfd, const char* path, int flags) {
  if (path_fails((flags & AT_REMOVEDIR) != 0 ? kRmdir : kUnlink, dirfd, path)) return -1;
  return real<int (*)(int, const char*, int)>("unlinkat")(dirfd, path, flags);
}

int remove(const char* path) {
  init();
  struct stat st {};
  const bool folder = real<int (*)(const char*, struct stat*)>("lstat")(path, &st) == 0 && S_ISDIR(st.st_mode);
  if (path_fails(folder ? kRmdir : kUnlink, AT_FDCWD, path)) return -1;
  return real<int (*)(const char*)>("remove")(path);
}

int rmdir(const char* path) {
  if (path_fails(kRmdir, AT_FDCWD, path)) return -1;
  return real<int (*)(const char*)>("rmdir")(path);
}

int mkdir(const char* path, mode_t mode) {
  if (path_fails(kMkdir, AT_FDCWD, path)) return -1;
  return real<int (*)(const char*, mode_t)>("mkdir")(path, mode);
}

int mkdirat(int dirfd, const char* path, mode_t mode) {
  if (path_fails(kMkdir, dirfd, path)) return -1;
  return real<int (*)(int, const char*, mode_t)>("mkdirat")(dirfd, path, mode);
}

int link(const char* from, const char* to) {
  if (path_fails(kLink, AT_FDCWD, to)) return -1;
  return real<int (*)(const char*, const char*)>("link")(from, to);
}

int linkat(int from_dir, const char* from, int to_dir, const char* to, int flags) {
  if (path_fails(kLink, to_dir, to)) return -1;
  return real<int (*)(int, const char*, int, const char*, int)>("linkat")(from_dir, from, to_dir, to, flags);
}

int fsync(int fd) {
  if (fd_fails(kFsync, fd)) return -1;
  return real<int (*)(int)>("fsync")(fd);
}

int fdatasync(int fd) {
  if (fd_fails(kFsync, fd)) return -1;
  return real<int (*)(int)>("fdatasync")(fd);
}

}  // extern "C"
