#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/assets.hpp"
#include "shell/config.hpp"
#include "text/result.hpp"

namespace mvd::shell {

class Bridge;

// The web view of the window "main": the page, served from the program's own address scheme with
// its security policy, talking to the backend through one script message handler with reply, and
// unable to navigate away, open windows or show a context menu.
class PageView {
 public:
  enum class Inject { DocumentStart, DocumentEnd };

  PageView() = default;
  ~PageView();
  PageView(const PageView&) = delete;
  PageView& operator=(const PageView&) = delete;

  // Seams for the benchmark: told the name of every call answered, and scripts added to the page,
  // before its own scripts run or once its document has loaded. Set before create().
  void set_answer_observer(std::function<void(std::string_view name)> observer);
  void add_user_script(std::string source, Inject when = Inject::DocumentEnd);

  // Creates the web context with the program's scheme, and the view with the bridge's message
  // handler, the URL opener's link-click script and the added scripts, for the window labelled
  // `context.window.label`. Nothing is loaded yet.
  Status create(const AppContext& context, Bridge& bridge);
  // Loads the page at `url`, relative to the program's own address.
  void load(std::string_view url);

  WebKitWebView* view() const { return view_; }

  // Lets go of the view and its context.
  void destroy();

 private:
  static void serve_request(WebKitURISchemeRequest* request, gpointer self);
  static gboolean on_script_message(WebKitUserContentManager* manager, JSCValue* message,
                                    WebKitScriptMessageReply* reply, gpointer self);
  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);

  Bridge* bridge_ = nullptr;
  std::string window_label_;
  std::string content_security_policy_;
  AssetTable assets_;

  WebKitWebContext* web_context_ = nullptr;
  WebKitUserContentManager* content_manager_ = nullptr;
  WebKitWebView* view_ = nullptr;

  std::function<void(std::string_view)> answer_observer_;
  struct UserScript {
    std::string source;
    Inject when;
  };
  std::vector<UserScript> user_scripts_;
};

}  // namespace mvd::shell
