#pragma once

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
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

}  // namespace mvd::storage::testing
