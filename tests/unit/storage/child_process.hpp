#pragma once

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <ucontext.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <vector>

namespace mvd::storage::testing {

// Runs the body in a forked child and answers its exit status (-1 when it did not exit normally).
inline int run_in_child(const std::function<int()>& body) {
  pid_t pid = fork();
  if (pid == 0) _exit(body());
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

#if defined(__x86_64__)
inline constexpr bool kCanDenySyscalls = true;
#else
inline constexpr bool kCanDenySyscalls = false;
#endif

// Makes every later call of the given system calls fail with `error` in this process (seccomp),
// so a test can make one step of a real write fail. Use only inside run_in_child.
inline bool deny_syscalls(const std::vector<long>& numbers, int error) {
#if defined(__x86_64__)
  std::vector<sock_filter> filter;
  filter.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)));
  filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0));
  filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  filter.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
  for (long number : numbers) {
    filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<__u32>(number), 0, 1));
    filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<__u32>(error) & SECCOMP_RET_DATA)));
  }
  filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  sock_fprog program{static_cast<unsigned short>(filter.size()), filter.data()};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
#else
  (void)numbers;
  (void)error;
  return false;
#endif
}

#if defined(__x86_64__)
inline const std::vector<long> kRenameCalls = {SYS_rename, SYS_renameat, SYS_renameat2};
inline const std::vector<long> kFsyncCalls = {SYS_fsync, SYS_fdatasync};
#else
inline const std::vector<long> kRenameCalls = {};
inline const std::vector<long> kFsyncCalls = {};
#endif

#if defined(__x86_64__)
namespace detail {
// An fsync whose second (unused) argument is this mark is let through by the filter below: the
// trap handler uses it to run the calls it does not fail.
inline constexpr unsigned long kFsyncPassMark = 0x6d766421;
inline dev_t failing_dev = 0;
inline ino_t failing_ino = 0;
inline int failing_error = 0;

inline void on_trapped_fsync(int, siginfo_t* info, void* context) {
  greg_t* regs = static_cast<ucontext_t*>(context)->uc_mcontext.gregs;
  const int saved_errno = errno;
  const int fd = static_cast<int>(regs[REG_RDI]);
  struct stat st {};
  long result;
  if (::fstat(fd, &st) == 0 && st.st_dev == failing_dev && st.st_ino == failing_ino) {
    result = -failing_error;
  } else {
    result = ::syscall(info->si_syscall, fd, kFsyncPassMark);
    if (result < 0) result = -errno;
  }
  regs[REG_RAX] = result;
  errno = saved_errno;
}
}  // namespace detail
#endif

// Makes every later fsync (or fdatasync) of the given folder fail with `error` in this process;
// the flushes of every other file and folder go on working. Use only inside run_in_child.
inline bool fail_fsync_of(const std::filesystem::path& folder, int error) {
#if defined(__x86_64__)
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return false;
  detail::failing_dev = st.st_dev;
  detail::failing_ino = st.st_ino;
  detail::failing_error = error;
  struct sigaction action {};
  action.sa_sigaction = detail::on_trapped_fsync;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  if (::sigaction(SIGSYS, &action, nullptr) != 0) return false;
  constexpr __u32 kArg1 = offsetof(seccomp_data, args) + sizeof(__u64);  // low half (little-endian)
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_fsync, 1, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_fdatasync, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kArg1),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<__u32>(detail::kFsyncPassMark), 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRAP),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
#else
  (void)folder;
  (void)error;
  return false;
#endif
}

}  // namespace mvd::storage::testing
