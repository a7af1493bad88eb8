#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/context.hpp"
#include "shell/gtk/gtk_services.hpp"
#include "shell/startup.hpp"

namespace mvd {
class AppState;
}

namespace mvd::shell {

// The desktop framework on Linux: GTK 3 for the window and the event loop, WebKitGTK for the page.
// The page is served from the program's own address scheme, talks to the backend through one
// script message handler with reply, and can neither navigate away, open windows nor receive
// dropped files.
class GtkShell final : public Framework {
 public:
  // `arguments` are the program's command line; it reads none of them, a second start only hands
  // them over to the running instance.
  explicit GtkShell(std::vector<std::string> arguments = {});
  ~GtkShell() override;
  GtkShell(const GtkShell&) = delete;
  GtkShell& operator=(const GtkShell&) = delete;

  void migrate(std::ostream& err) override;
  void create_state() override;
  void register_plugins() override;
  void set_setup_hook() override;
  void set_command_handler() override;
  Result<Built> build(const AppContext& context) override;
  Status ready(const AppContext& context) override;
  void run_event_loop() override;
  void plugins_exit() override;
  void backup_on_exit() override;
  void clean_up() override;

  // Seams for the benchmark and the test build: told the name of every call answered, and scripts
  // added to the page, before its own scripts run or once its document has loaded.
  enum class Inject { DocumentStart, DocumentEnd };
  void set_answer_observer(std::function<void(std::string_view name)> observer);
  void add_user_script(std::string source, Inject when = Inject::DocumentEnd);

  GtkWidget* window() const { return window_; }
  WebKitWebView* web_view() const { return view_; }

  // The single-instance callback: un-minimises the window "main" and brings it to the front with
  // the keyboard focus; nothing while there is no window. What was handed over is not used.
  void focus_main_window(const Handover& handover);

 private:
  // Sets up the single-instance guard; HandedOver when a running instance took this start over.
  Built set_up_guard();
  void send_answer(WebKitScriptMessageReply* reply, JSCContext* js, const BridgeAnswer& answer, std::string_view name);

  static void serve_request(WebKitURISchemeRequest* request, gpointer self);
  static gboolean on_script_message(WebKitUserContentManager* manager, JSCValue* message,
                                    WebKitScriptMessageReply* reply, gpointer self);
  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static void on_automation_started(WebKitWebContext* context, WebKitAutomationSession* session, gpointer self);
  static WebKitWebView* on_automation_create_web_view(WebKitAutomationSession* session, gpointer self);
  static gboolean on_input_event(GtkWidget* widget, GdkEvent* event, gpointer self);

  // Closing the window: the page first finishes what it does before a lock (a pending notes save,
  // the tour's sample), then the window goes; a page that does not answer in time is not waited for.
  void request_close();
  void close_now();
  void stop_waiting_for_page();
  static void on_page_ready_to_close(GObject* view, GAsyncResult* result, gpointer self);

  std::vector<std::string> arguments_;
  bool guard_registered_ = false;
  std::unique_ptr<HandoverWatch> handover_watch_;
  std::unique_ptr<GtkDesktop> desktop_;

  std::unique_ptr<AppState> state_;
  std::optional<commands::Context> command_context_;
  bool command_handler_set_ = false;
  // The text of the page's answers, kept from call to call (all calls arrive on the main thread)
  // so that a large answer is written into memory the program has already; let go while no
  // profile is unlocked, so that no profile's answer stays behind after a lock.
  std::string answer_text_;
  std::string content_security_policy_;
  AssetTable assets_;

  WebKitWebContext* web_context_ = nullptr;
  WebKitUserContentManager* content_manager_ = nullptr;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::string window_label_;
  bool automated_ = false;
  gint64 last_input_us_ = 0;  // monotonic time of the window's last key or pointer event
  bool closing_ = false;
  guint close_bound_ = 0;               // the timeout that closes the window regardless
  GCancellable* close_call_ = nullptr;  // the page's before-close call

  std::function<void(std::string_view)> answer_observer_;
  struct UserScript {
    std::string source;
    Inject when;
  };
  std::vector<UserScript> user_scripts_;
};

// The program: start-up, event loop and exit with the GTK shell; answers the exit status.
// `arguments` (the command line) are only handed over by a second start.
int run(std::vector<std::string> arguments);

}  // namespace mvd::shell
