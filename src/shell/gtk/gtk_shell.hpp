#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/gtk/main_window.hpp"
#include "shell/gtk/page_view.hpp"
#include "shell/startup.hpp"

namespace mvd {
class AppState;
}

namespace mvd::platform {
class Launcher;
}

namespace mvd::shell {

class Bridge;
class GtkDesktop;
class HandoverWatch;

// The desktop framework on Linux: GTK 3 for the window and the event loop, WebKitGTK for the page.
// Runs the start-up steps with the program's parts, each in a unit of its own: the web view
// (page_view), the window (main_window), the file choosers and the address opener (desktop), the
// single-instance hand-overs (handover_watch) and, in the end-to-end test build, the automation
// hooks (automation).
class GtkShell final : public Framework {
 public:
  // `arguments` are the program's command line; it reads none of them, a second start only hands
  // them over to the running instance.
  explicit GtkShell(std::vector<std::string> arguments = {});
  ~GtkShell() override;
  GtkShell(const GtkShell&) = delete;
  GtkShell& operator=(const GtkShell&) = delete;

  void migrate_old_layout(std::ostream& err) override;
  void create_state() override;
  Status open_display(const AppContext& context) override;
  platform::InstanceRole claim_single_instance() override;
  void finish_interrupted_deletions() override;
  Status create_main_window(const AppContext& context) override;
  void run_event_loop() override;
  void release_single_instance() override;
  void backup_on_exit() override;
  void clean_up() override;

  // The benchmark's seams (see PageView).
  void set_answer_observer(std::function<void(std::string_view name)> observer) {
    page_.set_answer_observer(std::move(observer));
  }
  void add_user_script(std::string source, PageView::Inject when = PageView::Inject::DocumentEnd) {
    page_.add_user_script(std::move(source), when);
  }

 private:
  std::vector<std::string> arguments_;
  std::unique_ptr<AppState> state_;
  // The end-to-end test build's launcher with a watch of the test's (automation::terminal_watch).
  std::unique_ptr<platform::Launcher> test_launcher_;
  std::unique_ptr<GtkDesktop> desktop_;
  std::unique_ptr<Bridge> bridge_;
  std::unique_ptr<HandoverWatch> handover_watch_;
  PageView page_;
  MainWindow window_;
};

}  // namespace mvd::shell
