#pragma once

// The single-instance guard on Windows: a named mutex and a hidden message window, both named from
// the application identifier. A second start sends its hand-over text to the window in one
// WM_COPYDATA message and ends; the running instance's window procedure passes it to the callback.
// The names, the text and the roles are those of platform/single_instance.hpp, shared with Linux.

#include <windows.h>

#include <functional>
#include <string_view>

#include "platform/single_instance.hpp"

namespace mvd::platform {

class SingleInstance {
 public:
  SingleInstance() = default;
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;
  ~SingleInstance() { on_exit(); }

  // Guard set-up, run while the application is built and before any window exists. Running: this
  // start owns the mutex and has its message window; HandedOver: the running instance was told;
  // Ordinary: the mutex exists but its window does not (yet). The callback runs on this thread,
  // from the message loop, for each hand-over received.
  InstanceRole set_up(std::string_view identifier, std::function<void(const Handover&)> callback);

  // The final Exit event: releases and closes the mutex, destroys the message window.
  void on_exit();

 private:
  HANDLE mutex_ = nullptr;
  HWND window_ = nullptr;
};

}  // namespace mvd::platform
