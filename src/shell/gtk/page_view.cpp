/*
 * Hosts the page in a WebKit view that can show only addresses of the program's own scheme and
 * host. create() has to run first: it builds the web context, then the content manager with its
 * message handler and scripts, then the view that joins them, and load() starts the page. From
 * then on WebKit drives the code through callbacks that get the PageView as their data pointer:
 * requests are answered from the asset table, and script messages go to the Bridge, whose answer
 * travels back through a held reply. One address check decides what is served, where the page may
 * navigate and whether a caller counts as local.
 */
#include "shell/gtk/page_view.hpp"

#include <libsoup/soup.h>
#include <unistd.h>

#include <memory>
#include <optional>

#include "json/writer.hpp"
#include "platform/linux/private_folder.hpp"
#include "shell/bridge.hpp"
#include "shell/gtk/automation.hpp"
#include "shell/permissions.hpp"
#include "shell/services.hpp"

namespace mvd::shell {

namespace {

std::string own_origin() { return std::string(config::kScheme) + "://" + std::string(config::kHost); }

// Only the program's own pages may be shown: anything else (an outside address, a file, a
// dropped file's address) is refused.
bool is_own_address(const char* uri) {
  // WebKit reports no address while nothing has been loaded, so null counts as foreign.
  if (uri == nullptr) return false;
  std::string_view address = uri;
  std::string origin = own_origin();
  if (address.substr(0, origin.size()) != origin) return false;
  std::string_view rest = address.substr(origin.size());
  return rest.empty() || rest.front() == '/';
}

// Ends a scheme request with an error. Each request has to be finished one way or the other, or
// the page would go on waiting for it. The error stays the caller's and is freed here.
void finish_not_found(WebKitURISchemeRequest* request) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not found");
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

// A reply to the page and the script context it is made in, held until the answer is given (a
// file chooser's comes later).
struct HeldReply {
  WebKitScriptMessageReply* reply;
  JSCContext* js;
  // Both objects are only lent for the duration of the signal handler, so an answer that comes
  // later needs references of its own.
  HeldReply(WebKitScriptMessageReply* r, JSCContext* c)
      : reply(webkit_script_message_reply_ref(r)), js(JSC_CONTEXT(g_object_ref(c))) {}
  // A copy would release the same two references a second time, so holders share one object
  // through a shared_ptr instead.
  HeldReply(const HeldReply&) = delete;
  HeldReply& operator=(const HeldReply&) = delete;
  ~HeldReply() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(js);
  }
};

// Gives the text of an answer to the page (JavaScriptCore takes a copy of its own).
void reply_to_page(WebKitScriptMessageReply* reply, JSCContext* js, const char* text) {
  // The string value has to be made in the context the message came from; the reference taken here
  // is dropped once the reply has been given.
  JSCValue* result = jsc_value_new_string(js, text);
  webkit_script_message_reply_return_value(reply, result);
  g_object_unref(result);
}

// The web view's own data and cache folders, where WebKit keeps its site data and caches for this
// program (the program's name in the user's data and cache folders: ~/.local/share/morvathdeck,
// ~/.cache/morvathdeck), made private before the web context that writes into them exists.
void make_website_data_folders_private() {
  const char* program = g_get_prgname();
  const std::string name = program != nullptr ? program : std::string(config::kPackageName);
  for (const char* base : {g_get_user_data_dir(), g_get_user_cache_dir()}) {
    // Where a folder cannot be made private the web view goes on as it would have anyway.
    (void)platform::make_private_folder(std::string(base) + "/" + name, ::getuid());
  }
}

}  // namespace

PageView::~PageView() { destroy(); }

void PageView::set_answer_observer(std::function<void(std::string_view)> observer) {
  answer_observer_ = std::move(observer);
}

void PageView::add_user_script(std::string source, Inject when) { user_scripts_.push_back({std::move(source), when}); }

// Must succeed before load(), and the bridge has to outlive the view, since only its address is
// kept. The order matters: the folders come before the context, and the scheme, handler and
// scripts before the view that uses them. On an early error return the objects made so far stay in
// their members, and destroy() releases them.
Status PageView::create(const AppContext& context, Bridge& bridge) {
  bridge_ = &bridge;
  window_label_ = context.window.label;
  content_security_policy_ = context.content_security_policy;
  assets_ = context.assets;

  make_website_data_folders_private();
  web_context_ = webkit_web_context_new();
  // The context keeps `this` as plain data with no destroy notifier, so this object must stay
  // where it is for as long as requests can arrive.
  webkit_web_context_register_uri_scheme(web_context_, std::string(config::kScheme).c_str(), &PageView::serve_request,
                                         this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(config::kScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(config::kScheme).c_str());
  automation::allow(web_context_, [this] { return view_; });

  content_manager_ = webkit_user_content_manager_new();
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(
          content_manager_, std::string(config::kBridgeHandler).c_str(), nullptr)) {
    return AppError::message("the command bridge could not be registered");
  }
  // The signal's detail is the handler's name, so messages posted to another handler do not reach
  // on_script_message.
  std::string signal = "script-message-with-reply-received::" + std::string(config::kBridgeHandler);
  g_signal_connect(content_manager_, signal.c_str(), G_CALLBACK(&PageView::on_script_message), this);

  // Before the page's own scripts: the test build's, then the URL opener's link-click script.
  std::vector<UserScript> scripts;
  for (std::string& source : automation::document_start_scripts()) {
    scripts.push_back({std::move(source), Inject::DocumentStart});
  }
  scripts.push_back({link_click_script(config::kBridgeHandler), Inject::DocumentStart});
  // Added scripts are copied in last, so among scripts with the same injection time the ones above
  // come first.
  scripts.insert(scripts.end(), user_scripts_.begin(), user_scripts_.end());
  for (const UserScript& added : scripts) {
    // Scripts go into the top frame only, not into frames inside the page. The two null lists set
    // no address filter.
    WebKitUserScript* script =
        webkit_user_script_new(added.source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               added.when == Inject::DocumentStart ? WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START
                                                                   : WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END,
                               nullptr, nullptr);
    webkit_user_content_manager_add_script(content_manager_, script);
    // The content manager holds its own reference to the script.
    webkit_user_script_unref(script);
  }

  // Context, content manager and automation flag can only be set while the view is being
  // constructed, hence g_object_new with properties instead of a plain constructor call.
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "user-content-manager",
                                       content_manager_, "is-controlled-by-automation", automation::driven(), nullptr));
  if (view_ == nullptr) return AppError::message("the web view could not be created");
  // A new widget has a floating reference that the first container would take over. Sinking it
  // makes this object an owner, so the view outlasts the window it is put into until destroy()
  // lets go.
  g_object_ref_sink(view_);

  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);

  const config::Rgba& colour = context.window.background;
  // Colour channels run from 0 to 255 and GDK wants 0 to 1: 51 becomes 0.2 and 255 becomes 1.
  GdkRGBA background{colour.red / 255.0, colour.green / 255.0, colour.blue / 255.0, colour.alpha / 255.0};
  webkit_web_view_set_background_color(view_, &background);

  g_signal_connect(view_, "decide-policy", G_CALLBACK(&PageView::on_decide_policy), this);
  // Returning no widget refuses a window the page asks for.
  g_signal_connect(view_, "create",
                   G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* { return nullptr; }),
                   nullptr);
  // TRUE tells WebKit the menu has been dealt with, so none is shown.
  g_signal_connect(view_, "context-menu",
                   G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                                  gpointer) -> gboolean { return TRUE; }),
                   nullptr);
  return {};
}

// Adds the slash itself, so `url` comes without a leading one: "index.html" becomes the origin
// followed by "/index.html", and an empty `url` gives the root.
void PageView::load(std::string_view url) {
  std::string address = own_origin() + "/" + std::string(url);
  webkit_web_view_load_uri(view_, address.c_str());
}

// Releases in reverse order of creation, because the view uses the other two. Each pointer is
// cleared, so a second call, such as the destructor's after an explicit one, does nothing.
void PageView::destroy() {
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

void PageView::serve_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* self = static_cast<PageView*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  // The handler is registered for the whole scheme, so an address with another host arrives here
  // as well and has to be turned away.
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
  // The asset's bytes move into a heap vector that the GBytes owns: WebKit may read the stream
  // after this function has returned, and the vector is deleted when the last reference to the
  // GBytes goes. Only the bytes are moved out; the type and policy in `served` are still read
  // below.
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
  // Only assets that serve_asset gave a policy carry the header.
  if (served->content_security_policy) {
    soup_message_headers_append(headers, "Content-Security-Policy", served->content_security_policy->c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  // The request and the stream hold their own references by now, so these calls drop only the
  // local ones.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(body);
}

// Takes a message of the form {cmd, args}, turns `args` into JSON text and passes both to the
// bridge. Returning TRUE says that the reply is handled here, now or later, so each path has to
// end in an answer.
gboolean PageView::on_script_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                     gpointer data) {
  auto* self = static_cast<PageView*>(data);
  std::string name;
  // Stays "{}" when `args` is absent or has no JSON form, so {cmd: "x"} is called with an empty
  // object. An explicit null is passed on as "null".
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
    if (!jsc_value_is_undefined(value)) {
      char* text = jsc_value_to_json(value, 0);
      if (text != nullptr) {
        args = text;
        g_free(text);
      }
    }
    g_object_unref(value);
  }
  JSCContext* js = jsc_value_get_context(message);
  // A message that is no object, or whose `cmd` is no string, is answered at once without reaching
  // the bridge. The observer is then told an empty name.
  if (!well_formed) {
    reply_to_page(reply, js, bridge_envelope({false, json::quote("A command call needs a command name")}).c_str());
    if (self->answer_observer_) self->answer_observer_(name);
    return TRUE;
  }
  // The only page is the window's own: local while it shows the program's own address.
  permissions::Caller caller{self->window_label_,
                             self->view_ != nullptr && is_own_address(webkit_web_view_get_uri(self->view_))};
  // The callback shares ownership of the reply, so reply and context last until the last copy of
  // the callback is gone, even when the answer comes long after this handler has returned.
  auto held = std::make_shared<HeldReply>(reply, js);
  self->bridge_->call(caller, name, args, [self, held, name](const char* text) {
    reply_to_page(held->reply, held->js, text);
    if (self->answer_observer_) self->answer_observer_(name);
  });
  return TRUE;
}

// TRUE means the decision has been made here, FALSE leaves it to WebKit's default. Navigations go
// ahead only to the program's own addresses, new windows are refused outright, and other
// decisions, such as those about responses, take the default.
gboolean PageView::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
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
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: webkit_policy_decision_ignore(decision); return TRUE;
    default: return FALSE;
  }
}

}  // namespace mvd::shell
