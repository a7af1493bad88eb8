// The Windows launcher: finds Windows Terminal with `where` (or its usual place) and opens a tab
// running the assistant, else a console window through cmd.exe. The command lines come from the
// pure functions in command_lines; this file only makes the system calls around them.

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/launcher.hpp"
#include "platform/windows/command_lines.hpp"
#include "platform/windows/utf16.hpp"

namespace mvd::platform {

namespace {

std::string system_error_text(DWORD code) {
  wchar_t* buffer = nullptr;
  DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text = n && buffer ? std::wstring(buffer, n) : std::wstring();
  if (buffer) ::LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) text.pop_back();
  return narrow(text) + " (os error " + std::to_string(code) + ")";
}

bool holds_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

// The system folder: where and cmd.exe are started from there, never found by a bare-name search
// that would visit the current folder first.
std::wstring system_folder() {
  wchar_t buffer[MAX_PATH + 1];
  UINT n = ::GetSystemDirectoryW(buffer, MAX_PATH + 1);
  if (n == 0 || n > MAX_PATH) return L"C:\\Windows\\System32";
  return std::wstring(buffer, n);
}

bool path_exists(const std::string& path) {
  if (path.empty() || holds_nul(path)) return false;
  return ::GetFileAttributesW(widen(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::optional<std::string> local_app_data_windows_terminal() {
  PWSTR folder = nullptr;
  HRESULT hr = ::SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &folder);
  if (FAILED(hr) || !folder) {
    if (folder) ::CoTaskMemFree(folder);
    return std::nullopt;
  }
  std::wstring path = folder;
  ::CoTaskMemFree(folder);
  path += L"\\Microsoft\\WindowsApps\\wt.exe";
  return narrow(path);
}

// The environment block of this process without the named variables (names compared without
// regard to case, as Windows does), sorted as the system keeps it, double-NUL terminated.
std::vector<wchar_t> environment_without(const std::vector<std::string>& names) {
  std::vector<std::wstring> wide_names;
  for (const auto& n : names) wide_names.push_back(widen(n) + L"=");
  std::vector<wchar_t> block;
  wchar_t* env = ::GetEnvironmentStringsW();
  if (env) {
    for (const wchar_t* p = env; *p; p += std::wstring_view(p).size() + 1) {
      std::wstring_view entry(p);
      bool removed = false;
      for (const auto& name : wide_names) {
        if (entry.size() >= name.size() &&
            ::CompareStringOrdinal(entry.data(), static_cast<int>(name.size()), name.data(),
                                   static_cast<int>(name.size()), TRUE) == CSTR_EQUAL) {
          removed = true;
          break;
        }
      }
      if (!removed) block.insert(block.end(), entry.begin(), entry.end() + 1);
    }
    ::FreeEnvironmentStringsW(env);
  }
  if (block.empty()) block.push_back(L'\0');
  block.push_back(L'\0');
  return block;
}

// Runs `where wt.exe` to its end, collecting its standard output.
WhereRun run_where() {
  WhereRun run;
  SECURITY_ATTRIBUTES sa{};
  sa.nLength = sizeof sa;
  sa.bInheritHandle = TRUE;
  HANDLE read_end = nullptr, write_end = nullptr;
  if (!::CreatePipe(&read_end, &write_end, &sa, 0)) return run;
  ::SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);

  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = write_end;
  si.hStdError = nullptr;
  si.hStdInput = nullptr;
  PROCESS_INFORMATION pi{};
  std::wstring application = system_folder() + L"\\where.exe";
  std::wstring line = widen(windows_command_line("where", {"wt.exe"}));
  BOOL started = ::CreateProcessW(application.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                  &si, &pi);
  ::CloseHandle(write_end);
  if (!started) {
    ::CloseHandle(read_end);
    return run;
  }
  run.started = true;
  char buffer[4096];
  DWORD got = 0;
  while (::ReadFile(read_end, buffer, sizeof buffer, &got, nullptr) && got > 0) run.output.append(buffer, got);
  ::CloseHandle(read_end);
  ::WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD status = 1;
  if (!::GetExitCodeProcess(pi.hProcess, &status)) status = 1;
  run.exit_status = status;
  ::CloseHandle(pi.hThread);
  ::CloseHandle(pi.hProcess);
  return run;
}

// Starts a program without waiting; answers 0 or the system's error code. flags are added to
// CREATE_UNICODE_ENVIRONMENT; title, when given, is the title of a new console window.
DWORD start_detached(const std::wstring& application, const std::string& command_line, std::vector<wchar_t>& env,
                     const std::optional<std::string>& folder, DWORD flags = 0,
                     const std::optional<std::string>& title = std::nullopt) {
  if (holds_nul(command_line) || (folder && holds_nul(*folder)) || (title && holds_nul(*title))) {
    return ERROR_INVALID_PARAMETER;
  }
  std::wstring line = widen(command_line);
  std::wstring wide_folder = folder ? widen(*folder) : std::wstring();
  std::wstring wide_title = title ? widen(*title) : std::wstring();
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.lpTitle = title ? wide_title.data() : nullptr;
  PROCESS_INFORMATION pi{};
  if (!::CreateProcessW(application.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT | flags,
                        env.data(), folder ? wide_folder.c_str() : nullptr, &si, &pi)) {
    return ::GetLastError();
  }
  ::CloseHandle(pi.hThread);
  ::CloseHandle(pi.hProcess);
  return 0;
}

class WindowsLauncher final : public Launcher {
 public:
  Status launch(const LaunchRequest& request) override {
    std::vector<wchar_t> env = environment_without(request.remove_variables);
    auto terminal = choose_windows_terminal(run_where(), local_app_data_windows_terminal(), path_exists);
    if (terminal) {
      DWORD failure = holds_nul(request.title) || holds_nul(*terminal)
                          ? static_cast<DWORD>(ERROR_INVALID_PARAMETER)
                          : start_detached(widen(*terminal),
                                           windows_terminal_command_line(*terminal, request.title,
                                                                                   request.tab_color, request.folder,
                                                                                   request.command_line),
                                           env, std::nullopt);
      if (failure != 0) return AppError::message("Failed to launch Windows Terminal: " + system_error_text(failure));
      return {};
    }
    // cmd.exe itself in a new console window: one cmd reads the assistant's line, as in a tab.
    const ConsoleStart console = console_start(request.title, request.command_line);
    DWORD failure = start_detached(system_folder() + L"\\cmd.exe", console.command_line, env, request.folder,
                                   CREATE_NEW_CONSOLE, console.title);
    if (failure != 0) return AppError::message("Failed to launch terminal: " + system_error_text(failure));
    return {};
  }
};

}  // namespace

Launcher& system_launcher() {
  static WindowsLauncher launcher;
  return launcher;
}

}  // namespace mvd::platform
