/*
 * Shows the program's embedded pages in a WebKit view inside a GTK window and answers the page's
 * command calls. build() starts GTK and sets up the web context with its own address scheme,
 * ready() makes the view and the window and starts the first load, run_event_loop() runs until the
 * window is destroyed, and clean_up() releases the objects. Loads come in through serve_request()
 * and command calls through on_script_message(), both from the main loop. create_state() must come
 * before the first command call, and the command handler and user scripts must be set before
 * ready(), which reads them once.
 */
#include "shell/gtk/gtk_shell.hpp"

#include <libsoup/soup.h>

#include <cstdlib>
#include <iostream>

#include "json/writer.hpp"
#include "lifecycle.hpp"
#include "platform/idle.hpp"
#include "platform/services.hpp"
#include "shell/bridge.hpp"
#include "state.hpp"

namespace mvd::shell {

namespace {

std::string own_origin() { return std::string(config::kScheme) + "://" + std::string(config::kHost); }

// Only the program's own pages may be shown: anything else (an outside address, a file, a
// dropped file's address) is refused.
bool is_own_address(const char* uri) {
  if (uri == nullptr) return false;
  std::string_view address = uri;
  std::string origin = own_origin();
  if (address.substr(0, origin.size()) != origin) return false;
  std::string_view rest = address.substr(origin.size());
  return rest.empty() || rest.front() == '/';
}

void finish_not_found(WebKitURISchemeRequest* request) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not found");
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

}  // namespace

GtkShell::GtkShell() = default;

GtkShell::~GtkShell() { clean_up(); }

void GtkShell::migrate(std::ostream& err) { run_startup_migration(err); }

void GtkShell::create_state() {
  state_ = std::make_unique<AppState>();
  // The context is built from *state_, so the state has to exist first. on_script_message() relies
  // on this context being set.
  command_context_.emplace(commands::Context{*state_, platform::system_clock(), platform::system_random(),
                                             platform::process_environment()});
}

// The single-instance guard, the native dialogs and the URL opener register here as they come;
// until then the page's framework calls are all refused by the bridge.
void GtkShell::register_plugins() {}

// The setup hook does nothing.
void GtkShell::set_setup_hook() {}

void GtkShell::set_command_handler() { command_handler_set_ = true; }

Result<Framework::Built> GtkShell::build(const AppContext& context) {
  // GTK must not switch the process to the user's locale: the system error texts the backend
  // reports, and its number formatting, stay in the C locale.
  gtk_disable_setlocale();
  // Reports a missing display instead of ending the process, as gtk_init() would. With DISPLAY set
  // to :7 the text is "cannot open display: :7"; with it unset, the text stops after "display".
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = std::getenv("DISPLAY");
    return AppError::message(std::string("cannot open display") + (display ? std::string(": ") + display : ""));
  }
  g_set_prgname(std::string(config::kPackageName).c_str());
  g_set_application_name(context.package.name.c_str());

  content_security_policy_ = context.content_security_policy;
  assets_ = context.assets;

  web_context_ = webkit_web_context_new();
  // The context passes this to serve_request() as its data, so the shell must outlive the page's
  // loads.
  webkit_web_context_register_uri_scheme(web_context_, std::string(config::kScheme).c_str(), &GtkShell::serve_request,
                                         this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(config::kScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(config::kScheme).c_str());

#ifdef MORVATHDECK_AUTOMATION
  // End-to-end test builds only: WebKitWebDriver starts this program with the address of its
  // inspector server in WEBKIT_INSPECTOR_SERVER and drives the main view.
  automated_ = std::getenv("WEBKIT_INSPECTOR_SERVER") != nullptr;
  webkit_web_context_set_automation_allowed(web_context_, TRUE);
  g_signal_connect(web_context_, "automation-started", G_CALLBACK(&GtkShell::on_automation_started), this);
#endif
  return Built::Running;
}

Status GtkShell::ready(const AppContext& context) {
  const WindowConfig& declared = context.window;

  content_manager_ = webkit_user_content_manager_new();
  if (command_handler_set_) {
    if (!webkit_user_content_manager_register_script_message_handler_with_reply(
            content_manager_, std::string(config::kBridgeHandler).c_str(), nullptr)) {
      return AppError::message("the command bridge could not be registered");
    }
    // The signal's detail is the handler's name, so on_script_message() sees only messages sent to
    // that handler.
    std::string signal = "script-message-with-reply-received::" + std::string(config::kBridgeHandler);
    g_signal_connect(content_manager_, signal.c_str(), G_CALLBACK(&GtkShell::on_script_message), this);
  }
  for (const std::string& source : user_scripts_) {
    // The script runs in the top frame only, after the document has been parsed. The manager takes
    // its own reference, so the one made here is given back.
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr);
    webkit_user_content_manager_add_script(content_manager_, script);
    webkit_user_script_unref(script);
  }

  // The web context, the content manager and the automation flag can only be given at
  // construction, so all three must be ready before the view is made.
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "user-content-manager",
                                       content_manager_, "is-controlled-by-automation", automated_, nullptr));
  if (view_ == nullptr) return AppError::message("the web view could not be created");
  // A new widget has a floating reference. Sinking it gives the shell its own, so view_ stays
  // valid after the window that contains it is destroyed.
  g_object_ref_sink(view_);

  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);

  // WebKit wants components from 0 to 1, the style rule for the window wants hex digits: a
  // component of 51 becomes 0.2 here and 33 there. The rule leaves alpha out.
  GdkRGBA background{declared.background.red / 255.0, declared.background.green / 255.0,
                     declared.background.blue / 255.0, declared.background.alpha / 255.0};
  webkit_web_view_set_background_color(view_, &background);

  g_signal_connect(view_, "decide-policy", G_CALLBACK(&GtkShell::on_decide_policy), this);
  g_signal_connect(view_, "create", G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
                     return nullptr;
                   }),
                   nullptr);
  g_signal_connect(view_, "context-menu",
                   G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer)
                                  -> gboolean { return TRUE; }),
                   nullptr);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), declared.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), declared.width, declared.height);
  GdkGeometry hints{};
  hints.min_width = declared.min_width;
  hints.min_height = declared.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(GTK_WINDOW(window_), declared.resizable);
  gtk_window_set_decorated(GTK_WINDOW(window_), declared.decorations);
  gtk_window_set_position(GTK_WINDOW(window_), declared.center ? GTK_WIN_POS_CENTER : GTK_WIN_POS_NONE);
  gtk_window_set_icon_name(GTK_WINDOW(window_), std::string(config::kPackageName).c_str());
  gtk_window_set_role(GTK_WINDOW(window_), declared.label.c_str());

  GtkCssProvider* css = gtk_css_provider_new();
  char rule[96];
  g_snprintf(rule, sizeof rule, "window { background-color: #%02x%02x%02x; }", declared.background.red,
             declared.background.green, declared.background.blue);
  gtk_css_provider_load_from_data(css, rule, -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window_), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);

  // Files dragged onto the window land in the shell, which does nothing with them: the page
  // never sees them and is never navigated to them.
  gtk_drag_dest_unset(GTK_WIDGET(view_));
  if (declared.drag_drop_enabled) {
    gtk_drag_dest_set(window_, GTK_DEST_DEFAULT_ALL, nullptr, 0, GDK_ACTION_COPY);
    gtk_drag_dest_add_uri_targets(window_);
  }

  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  // An event that a widget handles goes no further up, so the view is watched as well as the
  // window.
  g_signal_connect(window_, "event", G_CALLBACK(&GtkShell::on_input_event), this);
  g_signal_connect(view_, "event", G_CALLBACK(&GtkShell::on_input_event), this);
  // A page that closes itself destroys the window, which in turn ends the main loop through the
  // destroy handler.
  g_signal_connect(view_, "close", G_CALLBACK(+[](WebKitWebView*, gpointer window) {
                     gtk_widget_destroy(GTK_WIDGET(window));
                   }),
                   window_);
  // The user can close the window at any time, so the pointer is cleared here; otherwise
  // clean_up() would destroy the window a second time.
  g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                     auto* shell = static_cast<GtkShell*>(self);
                     shell->window_ = nullptr;
                     gtk_main_quit();
                   }),
                   this);

  // Where the X11 screen saver cannot tell the idle time, the window's own input does.
  last_input_us_ = g_get_monotonic_time();
  // The callback captures this, so clean_up() has to take it away before the shell goes. It
  // answers in milliseconds: 2,500,000 microseconds since the last input give 2500.
  platform::set_idle_fallback([this]() -> std::optional<std::uint64_t> {
    return static_cast<std::uint64_t>((g_get_monotonic_time() - last_input_us_) / 1000);
  });

  std::string address = own_origin() + "/" + declared.url;
  webkit_web_view_load_uri(view_, address.c_str());
  if (declared.visible) gtk_widget_show_all(window_);
  if (declared.focus) {
    gtk_window_present(GTK_WINDOW(window_));
    gtk_widget_grab_focus(GTK_WIDGET(view_));
  }
  return {};
}

void GtkShell::run_event_loop() {
  // gtk_main_quit() ends only a running loop, so if the window is already gone, nothing would make
  // gtk_main() return.
  if (window_ != nullptr) gtk_main();
}

void GtkShell::plugins_exit() {}

void GtkShell::backup_on_exit() {
  if (state_) run_exit_backup(*state_);
}

// Can run more than once, as each pointer is cleared when its object is released; the destructor
// calls it too.
void GtkShell::clean_up() {
  // view_ outlives a window the user has closed, so testing both pointers still finds the callback
  // to remove.
  if (window_ != nullptr || view_ != nullptr) platform::set_idle_fallback({});
  if (window_ != nullptr) {
    GtkWidget* window = window_;
    window_ = nullptr;
    // Without this the destroy handler would call gtk_main_quit() with no loop running.
    g_signal_handlers_disconnect_by_data(window, this);
    gtk_widget_destroy(window);
  }
  if (view_ != nullptr) {
    g_object_unref(view_);
    view_ = nullptr;
  }
  if (content_manager_ != nullptr) {
    g_object_unref(content_manager_);
    content_manager_ = nullptr;
  }
  if (web_context_ != nullptr) {
    g_object_unref(web_context_);
    web_context_ = nullptr;
  }
}

void GtkShell::set_answer_observer(std::function<void(std::string_view)> observer) {
  answer_observer_ = std::move(observer);
}

void GtkShell::add_user_script(std::string source) { user_scripts_.push_back(std::move(source)); }

// Answers a load with status 200 and the asset's bytes, or with a not-found error if the address
// is not the program's own or serve_asset() finds nothing for the path.
void GtkShell::serve_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* self = static_cast<GtkShell*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (!is_own_address(uri)) {
    finish_not_found(request);
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::optional<ServedAsset> served =
      serve_asset(self->assets_, path != nullptr ? path : "", self->content_security_policy_);
  if (!served) {
    finish_not_found(request);
    return;
  }
  // The vector moves to the heap and the GBytes owns it through its free function, so the body is
  // not copied again and lives until the last reference to it is dropped.
  auto* bytes = new std::vector<std::uint8_t>(std::move(served->bytes));
  GBytes* body = g_bytes_new_with_free_func(
      bytes->data(), bytes->size(), [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, bytes);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_response_set_content_type(response, served->content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // With headers of its own the response no longer reports the type set above: name it here too.
  soup_message_headers_append(headers, "Content-Type", served->content_type.c_str());
  if (served->content_security_policy) {
    soup_message_headers_append(headers, "Content-Security-Policy", served->content_security_policy->c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(body);
}

// Handles one call with the properties cmd and args and replies before it returns. A message that
// is no object, or whose cmd is no string, does not reach the bridge and gets a failed answer in
// the same kind of envelope.
gboolean GtkShell::on_script_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                     gpointer data) {
  auto* self = static_cast<GtkShell*>(data);
  std::string name;
  std::string args = "{}";
  bool well_formed = false;
  if (jsc_value_is_object(message)) {
    JSCValue* cmd = jsc_value_object_get_property(message, "cmd");
    if (jsc_value_is_string(cmd)) {
      char* text = jsc_value_to_string(cmd);
      name = text;
      g_free(text);
      well_formed = true;
    }
    g_object_unref(cmd);
    JSCValue* value = jsc_value_object_get_property(message, "args");
    // Undefined args stay {}, while a null passes on as the JSON text null. A value with no JSON
    // form gives no text and also stays {}.
    if (!jsc_value_is_undefined(value)) {
      char* text = jsc_value_to_json(value, 0);
      if (text != nullptr) {
        args = text;
        g_free(text);
      }
    }
    g_object_unref(value);
  }
  BridgeAnswer answer = well_formed ? bridge_call(*self->command_context_, name, args)
                                    : BridgeAnswer{false, json::quote("A command call needs a command name")};
  std::string envelope = bridge_envelope(answer);
  JSCValue* result = jsc_value_new_string(jsc_value_get_context(message), envelope.c_str());
  webkit_script_message_reply_return_value(reply, result);
  g_object_unref(result);
  // Called once the reply has been given, also for a malformed message, whose name is then empty.
  if (self->answer_observer_) self->answer_observer_(name);
  return TRUE;
}

// Own addresses load in the view and others are dropped; a request for a new window is dropped
// wherever it leads. Returning TRUE means the decision is made here, and the remaining kinds, such
// as a response, fall to WebKit's default.
gboolean GtkShell::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                    gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (is_own_address(uri)) {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    default:
      return FALSE;
  }
}

void GtkShell::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, std::string(config::kPackageName).c_str());
  webkit_application_info_set_version(info, 1, 3, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(&GtkShell::on_automation_create_web_view), self);
}

// Hands the driver the one existing view instead of a new one; ready() made it with the automation
// flag, which WebKit requires of such a view.
WebKitWebView* GtkShell::on_automation_create_web_view(WebKitAutomationSession*, gpointer self) {
  return static_cast<GtkShell*>(self)->view_;
}

// Notes the time of user input for the idle fallback. Event types not listed, such as expose,
// leave the time alone, since they also come without the user doing anything.
gboolean GtkShell::on_input_event(GtkWidget*, GdkEvent* event, gpointer self) {
  switch (gdk_event_get_event_type(event)) {
    case GDK_KEY_PRESS:
    case GDK_KEY_RELEASE:
    case GDK_BUTTON_PRESS:
    case GDK_BUTTON_RELEASE:
    case GDK_MOTION_NOTIFY:
    case GDK_SCROLL:
    case GDK_TOUCH_BEGIN:
    case GDK_TOUCH_UPDATE:
      static_cast<GtkShell*>(self)->last_input_us_ = g_get_monotonic_time();
      break;
    default:
      break;
  }
  return FALSE;  // the event goes on to the window and the page as usual
}

int run() {
  GtkShell shell;
  return run_application(shell, embedded_assets(), std::cerr);
}

}  // namespace mvd::shell
