// The Win32 calls of the single-instance guard; what they carry comes from platform/single_instance.

#include "platform/windows/single_instance.hpp"

#include <shellapi.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/windows/utf16.hpp"

namespace mvd::platform {

namespace {

constexpr DWORD kRetryMs = 1000;
constexpr DWORD kRetryStepMs = 20;

// The working folder, empty when it cannot be read or is not valid Unicode.
std::string working_folder() {
  DWORD size = ::GetCurrentDirectoryW(0, nullptr);
  if (size == 0) return {};
  std::wstring folder(size, L'\0');
  DWORD written = ::GetCurrentDirectoryW(size, folder.data());
  if (written == 0 || written >= size) return {};
  folder.resize(written);
  return narrow(folder, true);
}

// The arguments as the system parses the command line, the program first.
std::vector<std::string> arguments() {
  std::vector<std::string> out;
  int count = 0;
  LPWSTR* list = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (list == nullptr) return out;
  for (int i = 0; i < count; ++i) out.push_back(narrow(list[i]));
  ::LocalFree(list);
  return out;
}

// What the message window carries from its creation to its destruction.
struct WindowData {
  std::function<void(const Handover&)> callback;
};

LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_CREATE: {
      auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
      ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
      return 0;
    }
    case WM_COPYDATA: {
      auto* data = reinterpret_cast<WindowData*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
      auto* copy = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
      if (data != nullptr && copy != nullptr && copy->dwData == kHandoverMark && copy->lpData != nullptr) {
        // Never read past what was sent, whether or not its NUL came along.
        std::string_view text(static_cast<const char*>(copy->lpData), copy->cbData);
        if (data->callback) data->callback(decode_handover(text));
      }
      return TRUE;
    }
    case WM_DESTROY: {
      auto* data = reinterpret_cast<WindowData*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
      ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
      delete data;
      return 0;
    }
    default:
      return ::DefWindowProcW(window, message, wparam, lparam);
  }
}

}  // namespace

InstanceRole SingleInstance::set_up(std::string_view identifier, std::function<void(const Handover&)> callback) {
  GuardNames names = guard_names(identifier);
  std::wstring mutex_name = widen(names.mutex);
  std::wstring class_name = widen(names.window_class);
  std::wstring title = widen(names.window_title);

  HANDLE mutex = ::CreateMutexW(nullptr, TRUE, mutex_name.c_str());
  if (::GetLastError() == ERROR_ALREADY_EXISTS) {
    // The running instance may own the mutex but not have its window yet: look again for a while
    // before running without the guard (left with its mutex handle open).
    HWND running = ::FindWindowW(class_name.c_str(), title.c_str());
    for (DWORD waited = 0; running == nullptr && waited < kRetryMs; waited += kRetryStepMs) {
      ::Sleep(kRetryStepMs);
      running = ::FindWindowW(class_name.c_str(), title.c_str());
    }
    if (running == nullptr) return InstanceRole::Ordinary;
    std::string text = encode_handover(working_folder(), arguments());
    COPYDATASTRUCT copy{};
    copy.dwData = kHandoverMark;
    copy.cbData = static_cast<DWORD>(text.size());
    copy.lpData = text.data();
    ::SendMessageW(running, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&copy));
    if (mutex != nullptr) ::CloseHandle(mutex);
    return InstanceRole::HandedOver;
  }
  mutex_ = mutex;

  HINSTANCE instance = ::GetModuleHandleW(nullptr);
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = &window_procedure;
  window_class.hInstance = instance;
  window_class.lpszClassName = class_name.c_str();
  ::RegisterClassExW(&window_class);

  auto data = std::make_unique<WindowData>(WindowData{std::move(callback)});
  HWND window = ::CreateWindowExW(WS_EX_NOACTIVATE | WS_EX_LAYERED | WS_EX_TOOLWINDOW | WS_EX_TRANSPARENT,
                                  class_name.c_str(), title.c_str(), 0, 0, 0, 0, 0, nullptr, nullptr, instance,
                                  data.get());
  if (window != nullptr) {
    data.release();  // the window owns it now; WM_DESTROY deletes it
    ::SetWindowLongPtrW(window, GWL_STYLE, static_cast<LONG_PTR>(WS_POPUP | WS_VISIBLE));
    window_ = window;
  }
  return InstanceRole::Running;
}

void SingleInstance::on_exit() {
  if (mutex_ != nullptr) {
    ::ReleaseMutex(mutex_);
    ::CloseHandle(mutex_);
    mutex_ = nullptr;
  }
  if (window_ != nullptr) {
    ::DestroyWindow(window_);
    window_ = nullptr;
  }
}

}  // namespace mvd::platform
