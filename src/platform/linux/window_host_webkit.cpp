// The window host over GTK 3 and WebKitGTK: windows from their specs, the page
// files served over ravelo://localhost/, the page's bridge for commands, host
// operations and events, and the event loop.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <dlfcn.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <malloc.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include "common/diag.hpp"
#include "platform/linux/image_gdkpixbuf.hpp"
#include "platform/linux/webview_bridge.hpp"
#include "platform/window_host.hpp"

namespace ravelo::platform {
namespace {

using nlohmann::json;
namespace bridge = webview;

// Declared ahead because WebKitWindow keeps a reference to its host and calls back into it.
class WebKitHost;

// WebKitGTK and the libraries under it (about half of all the program loads)
// take longer to load and relocate than the rest of start-up together, so the
// program does not link them: they are opened on a thread once the setup step
// has put up the tray, and the views are added when they are there.
#define RAVELO_WEBKIT_CALLS(X)                                              \
  X(jsc_value_get_context)                                                  \
  X(jsc_value_is_string)                                                    \
  X(jsc_value_new_string)                                                   \
  X(jsc_value_to_string)                                                    \
  X(soup_message_headers_append)                                            \
  X(soup_message_headers_new)                                               \
  X(webkit_navigation_action_get_request)                                   \
  X(webkit_navigation_policy_decision_get_navigation_action)                \
  X(webkit_policy_decision_ignore)                                          \
  X(webkit_policy_decision_use)                                             \
  X(webkit_script_message_reply_return_value)                               \
  X(webkit_security_manager_register_uri_scheme_as_cors_enabled)            \
  X(webkit_security_manager_register_uri_scheme_as_secure)                  \
  X(webkit_settings_new)                                                    \
  X(webkit_settings_set_enable_back_forward_navigation_gestures)            \
  X(webkit_settings_set_enable_developer_extras)                            \
  X(webkit_settings_set_enable_encrypted_media)                             \
  X(webkit_settings_set_enable_media)                                       \
  X(webkit_settings_set_enable_media_stream)                                \
  X(webkit_settings_set_enable_mediasource)                                 \
  X(webkit_settings_set_enable_page_cache)                                  \
  X(webkit_settings_set_enable_webaudio)                                    \
  X(webkit_settings_set_enable_webgl)                                       \
  X(webkit_settings_set_enable_webrtc)                                      \
  X(webkit_settings_set_hardware_acceleration_policy)                       \
  X(webkit_settings_set_javascript_can_access_clipboard)                    \
  X(webkit_settings_set_javascript_can_open_windows_automatically)          \
  X(webkit_uri_request_get_uri)                                             \
  X(webkit_uri_scheme_request_finish_with_response)                         \
  X(webkit_uri_scheme_request_get_path)                                     \
  X(webkit_uri_scheme_request_get_uri)                                      \
  X(webkit_uri_scheme_response_new)                                         \
  X(webkit_uri_scheme_response_set_content_type)                            \
  X(webkit_uri_scheme_response_set_http_headers)                            \
  X(webkit_uri_scheme_response_set_status)                                  \
  X(webkit_user_content_manager_add_script)                                 \
  X(webkit_user_content_manager_new)                                        \
  X(webkit_user_content_manager_register_script_message_handler_with_reply) \
  X(webkit_user_script_new)                                                 \
  X(webkit_user_script_unref)                                               \
  X(webkit_web_context_get_default)                                         \
  X(webkit_web_context_get_security_manager)                                \
  X(webkit_web_context_register_uri_scheme)                                 \
  X(webkit_web_context_set_cache_model)                                     \
  X(webkit_web_view_call_async_javascript_function)                         \
  X(webkit_web_view_get_type)                                               \
  X(webkit_web_view_get_uri)                                                \
  X(webkit_web_view_load_uri)

// Holds one function pointer per name in RAVELO_WEBKIT_CALLS, typed from its declaration in the
// WebKit headers, so calls through wk have their arguments checked like direct calls. Every field
// stays null until load_webkit fills it.
struct WebKitCalls {
#define RAVELO_WEBKIT_FIELD(name) decltype(&::name) name = nullptr;
  RAVELO_WEBKIT_CALLS(RAVELO_WEBKIT_FIELD)
#undef RAVELO_WEBKIT_FIELD
};

// Written once by the loading thread before it posts to the main thread, and
// only read afterwards.
WebKitCalls wk;

// The soname that dlopen asks for and that in_loader_search_path looks for; WEBKIT_PACKAGE appears
// only in the fatal message.
constexpr const char* WEBKIT_LIBRARY = "libwebkit2gtk-4.1.so.0";
constexpr const char* WEBKIT_PACKAGE = "libwebkit2gtk-4.1-0";

std::expected<void, std::string> load_webkit() {
  // RTLD_NOW resolves every symbol during this call, on whichever thread loads. RTLD_LOCAL keeps
  // the library's symbols out of the global namespace, so they are reached only through dlsym.
  void* library = dlopen(WEBKIT_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return std::unexpected(std::string(dlerror()));
#define RAVELO_WEBKIT_LOAD(name)                                        \
  wk.name = reinterpret_cast<decltype(wk.name)>(dlsym(library, #name)); \
  if (wk.name == nullptr) return std::unexpected(std::string("no " #name " in WebKitGTK"));
  // Stops at the first symbol that is missing; every caller treats any error as fatal.
  RAVELO_WEBKIT_CALLS(RAVELO_WEBKIT_LOAD)
#undef RAVELO_WEBKIT_LOAD
  return {};
}

[[noreturn]] void cannot_load_webkit(const std::string& why) {
  fatal(std::string("Cannot load WebKitGTK (") + WEBKIT_LIBRARY + "), which shows the settings window: " +
        why + "\nIt comes with the Debian package " + WEBKIT_PACKAGE + ".");
}

// Whether the library is in a folder the dynamic loader searches
// (LD_LIBRARY_PATH, the system folders). Only looks for the file: loading it
// is what takes long.
bool in_loader_search_path(const char* file) {
  // dlopen with nullptr gives the main program's handle, whose search list dlinfo reports.
  void* self = dlopen(nullptr, RTLD_LAZY);
  Dl_serinfo size{};
  // RTLD_DI_SERINFOSIZE fills only dls_size (the whole buffer in bytes) and dls_cnt. The vector is
  // sized in Dl_serinfo units, plus one, so that it spans at least dls_size bytes.
  if (self == nullptr || dlinfo(self, RTLD_DI_SERINFOSIZE, &size) != 0) return false;
  std::vector<Dl_serinfo> buffer(size.dls_size / sizeof(Dl_serinfo) + 1);
  // RTLD_DI_SERINFO expects the buffer to begin with the sizes the first query returned.
  buffer[0] = size;
  if (dlinfo(self, RTLD_DI_SERINFO, buffer.data()) != 0) return false;
  // Each entry is a folder; the library counts as found as soon as the joined path is readable.
  for (unsigned i = 0; i < buffer[0].dls_cnt; ++i) {
    const std::string path = std::string(buffer[0].dls_serpath[i].dls_name) + "/" + file;
    if (access(path.c_str(), R_OK) == 0) return true;
  }
  return false;
}

// Any of these makes WebKit offer the page to its remote inspector on a
// socket every local user can reach, and from there run script in it (and
// read the API key). The web processes inherit the environment.
constexpr const char* INSPECTOR_VARIABLES[] = {"WEBKIT_INSPECTOR_SERVER", "WEBKIT_INSPECTOR_HTTP_SERVER"};

// Window managers and taskbars read _NET_WM_ICON, which GTK fills only with
// pictures under 512 px: a list of the usual sizes gives them what they draw,
// and the window keeps no copy of a larger picture.
constexpr int WINDOW_ICON_SIZES[] = {256, 128, 64, 48, 32, 24, 16};

// nullptr for a malformed picture; the caller frees the list and its pixbufs.
GList* icon_list(const RgbaImage& image) {
  // pixbuf_from caps the longest side at the largest listed size, and every smaller entry is
  // scaled from that one picture.
  GdkPixbuf* largest = gdk_image::pixbuf_from(image, WINDOW_ICON_SIZES[0]);
  if (largest == nullptr) return nullptr;
  GList* list = g_list_append(nullptr, largest);
  const int longest = std::max(gdk_pixbuf_get_width(largest), gdk_pixbuf_get_height(largest));
  for (const int size : WINDOW_ICON_SIZES) {
    // Sizes that are not smaller than the picture are skipped, so a 100 px image gives itself plus
    // 64, 48, 32, 24 and 16.
    if (size >= longest) continue;
    // Both sides are scaled by the longest side, rounded to the nearest pixel and kept at least 1
    // px: a 256×128 picture at size 16 becomes 16×8.
    const double scale = double(size) / longest;
    const int width = std::max(1, int(gdk_pixbuf_get_width(largest) * scale + 0.5));
    const int height = std::max(1, int(gdk_pixbuf_get_height(largest) * scale + 0.5));
    list = g_list_append(list, gdk_pixbuf_scale_simple(largest, width, height, GDK_INTERP_BILINEAR));
  }
  return list;
}

// One toplevel GTK window per WindowSpec. The window exists from construction, but its web view
// comes later through attach_view, once WebKit is loaded. window_ and view_ turn null when GTK
// destroys the window, and the operations check them before touching GTK.
class WebKitWindow final : public Window {
 public:
  WebKitWindow(WebKitHost& host, const WindowSpec& spec);
  // Adds the web view and loads the start page.
  void attach_view(WebKitWebContext* context);

  const std::string& label() const override { return label_; }
  std::expected<void, std::string> show() override;
  std::expected<void, std::string> hide() override;
  std::expected<void, std::string> set_focus() override;
  // Replaces the window's icon list with the sizes icon_list derives from the picture.
  std::expected<void, std::string> set_icon(const RgbaImage& icon) override;
  bool is_visible() const override {
    return window_ != nullptr && gtk_widget_get_visible(GTK_WIDGET(window_));
  }
  // The handler's true keeps the window open (see on_delete); with no handler the window closes.
  void on_close_requested(std::function<bool()> handler) override { close_handler_ = std::move(handler); }

  WebKitWebView* view() const { return view_; }
  GtkWindow* gtk_window() const { return window_; }
  bool page_is_local() const;
  void dispatch(std::int64_t handler, const std::string& message);

  // A page handler listening to one event. event_id is the host-wide id that listen returned to
  // the page; handler is the id the page's register call gave.
  struct Subscription {
    std::string event;
    std::uint64_t event_id;
    std::int64_t handler;
  };
  // Filled by listen and thinned by unlisten. It is emptied when a new document commits or the
  // window is destroyed, and emit walks it.
  std::vector<Subscription> subscriptions;

 private:
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static void on_realize(GtkWidget* widget, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  // Returning nullptr refuses the page's request for a new web view, so window.open creates
  // nothing.
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer self);

  // The host owns this window through windows_ and outlives it.
  WebKitHost& host_;
  std::string label_;
  bool maximizable_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::function<bool()> close_handler_;
  // Computed in the constructor and loaded by attach_view once the view exists.
  std::string start_uri_;
};

// Owns the windows and the state they share: the config, the command handler, the web context and
// the next event id. start runs on the main loop's first pass, and attach_views follows once
// WebKit is loaded. Page messages come in through answer, and ravelo: requests through serve.
class WebKitHost final : public WindowHost {
 public:
  WebKitHost(HostConfig config, CommandHandler commands, SetupStep setup)
      : config_(std::move(config)), commands_(std::move(commands)), setup_(std::move(setup)) {}

  Window* window(std::string_view label) override { return find(label); }
  void emit(std::string_view event, const json& payload) override;
  [[noreturn]] void exit(int code) override;

  // Makes the windows and runs the setup step, then gets WebKit loaded and attach_views posted.
  void start();
  void attach_views();
  // A null URI is not local.
  bool is_local(const char* uri) const {
    return uri != nullptr && bridge::is_local_uri(uri, config_.dev_url);
  }
  const HostConfig& config() const { return config_; }
  std::string answer(WebKitWindow& caller, std::string_view message);
  // Called from a window's destroy handler; ends the process when no open window remains.
  void window_destroyed(WebKitWindow* window);

 private:
  static void serve(WebKitURISchemeRequest* request, gpointer self);
  WebKitWindow* find(std::string_view label) const;
  // Handles the plugin: keys after the access check; the key is the whole command name.
  CommandResult host_operation(WebKitWindow& caller, const std::string& key, const json& args);
  std::optional<CommandResult> window_operation(WebKitWindow& caller, std::string_view operation,
                                                const json& args);

  HostConfig config_;
  CommandHandler commands_;
  // Run once in start, with the host, after the windows exist but before any view does.
  SetupStep setup_;
  WebKitWebContext* context_ = nullptr;
  std::vector<std::unique_ptr<WebKitWindow>> windows_;
  // Starts at 1, and each listen takes the next value.
  std::uint64_t next_event_id_ = 1;
};

// ---------------------------------------------------------------------------
// Window

WebKitSettings* make_settings() {
  WebKitSettings* settings = wk.webkit_settings_new();
  // The page is a settings form: nothing of media, WebGL or caching of
  // previous pages, which only cost memory.
  wk.webkit_settings_set_enable_webgl(settings, FALSE);
  wk.webkit_settings_set_enable_media(settings, FALSE);
  wk.webkit_settings_set_enable_media_stream(settings, FALSE);
  wk.webkit_settings_set_enable_mediasource(settings, FALSE);
  wk.webkit_settings_set_enable_encrypted_media(settings, FALSE);
  wk.webkit_settings_set_enable_webaudio(settings, FALSE);
  wk.webkit_settings_set_enable_webrtc(settings, FALSE);
  wk.webkit_settings_set_enable_page_cache(settings, FALSE);
  wk.webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  wk.webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  wk.webkit_settings_set_javascript_can_access_clipboard(settings, FALSE);
  // No GPU compositing in the web process; this pairs with the DMA-BUF setting in
  // prepare_window_host_environment.
  wk.webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
#ifdef NDEBUG
  // Release builds offer no web inspector in the page; debug builds do.
  wk.webkit_settings_set_enable_developer_extras(settings, FALSE);
#else
  wk.webkit_settings_set_enable_developer_extras(settings, TRUE);
#endif
  return settings;
}

WebKitWindow::WebKitWindow(WebKitHost& host, const WindowSpec& spec)
    : host_(host), label_(spec.label), maximizable_(spec.maximizable) {
  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window_, spec.title.c_str());
  // Spec sizes are rounded to whole pixels, so 799.6 becomes 800.
  const int width = static_cast<int>(std::lround(spec.width));
  const int height = static_cast<int>(std::lround(spec.height));
  gtk_window_set_default_size(window_, width, height);
  gtk_window_set_resizable(window_, spec.resizable);
  // A window that cannot be resized takes its size request as its size.
  if (!spec.resizable) gtk_widget_set_size_request(GTK_WIDGET(window_), width, height);
  if (spec.center) gtk_window_set_position(window_, GTK_WIN_POS_CENTER);

  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(window_, "realize", G_CALLBACK(on_realize), this);

  // Only kept here, because the view does not exist yet.
  start_uri_ = bridge::start_uri(spec, host.config().dev_url);
  // A spec that is not visible leaves the window hidden until show is called.
  if (spec.visible) gtk_widget_show(GTK_WIDGET(window_));
}

void WebKitWindow::attach_view(WebKitWebContext* context) {
  // A window destroyed before WebKit finished loading gets no view.
  if (window_ == nullptr) return;
  WebKitUserContentManager* content = wk.webkit_user_content_manager_new();
  const std::string pattern = bridge::local_pattern(host_.config().dev_url);
  // A NULL-terminated allow list with one pattern; the script is not injected into pages outside
  // it.
  const char* allow[] = {pattern.c_str(), nullptr};
  const std::string source(bridge::BRIDGE_SCRIPT);
  // Injected into the top frame only, so subframes get no bridge.
  WebKitUserScript* script =
      wk.webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  wk.webkit_user_content_manager_add_script(content, script);
  wk.webkit_user_script_unref(script);
  const std::string handler(bridge::MESSAGE_HANDLER);
  // Registered in the default script world (nullptr); the replies go out through on_message's
  // WebKitScriptMessageReply.
  wk.webkit_user_content_manager_register_script_message_handler_with_reply(content, handler.c_str(),
                                                                            nullptr);
  // The detailed signal name limits this connection to messages for this one handler name.
  const std::string signal = "script-message-with-reply-received::" + handler;
  g_signal_connect(content, signal.c_str(), G_CALLBACK(on_message), this);

  WebKitSettings* settings = make_settings();
  // Built from the type in wk, with context, content manager and settings passed as construct
  // properties. The view holds its own references, so the local ones are released right after.
  view_ = static_cast<WebKitWebView*>(g_object_new(wk.webkit_web_view_get_type(), "web-context", context,
                                                   "user-content-manager", content, "settings", settings,
                                                   nullptr));
  g_object_unref(settings);
  g_object_unref(content);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  // The window takes the view; view_ stays a borrowed pointer, cleared on destroy.
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  gtk_widget_show(GTK_WIDGET(view_));
  wk.webkit_web_view_load_uri(view_, start_uri_.c_str());
}

std::expected<void, std::string> WebKitWindow::show() {
  if (window_ == nullptr) return std::unexpected("window " + label_ + " is closed");
  gtk_widget_show(GTK_WIDGET(window_));
  return {};
}

std::expected<void, std::string> WebKitWindow::hide() {
  if (window_ == nullptr) return std::unexpected("window " + label_ + " is closed");
  gtk_widget_hide(GTK_WIDGET(window_));
  return {};
}

std::expected<void, std::string> WebKitWindow::set_focus() {
  if (window_ == nullptr) return std::unexpected("window " + label_ + " is closed");
  // present raises and activates the window, and the view then takes keyboard focus so that the
  // page receives keys.
  gtk_window_present(window_);
  if (view_ != nullptr) gtk_widget_grab_focus(GTK_WIDGET(view_));
  return {};
}

std::expected<void, std::string> WebKitWindow::set_icon(const RgbaImage& icon) {
  if (window_ == nullptr) return std::unexpected("window " + label_ + " is closed");
  GList* icons = icon_list(icon);
  // A null list means the picture could not be turned into a pixbuf.
  if (icons == nullptr) return std::unexpected("invalid icon image");
  gtk_window_set_icon_list(window_, icons);
  // GTK keeps its own references to the pixbufs, so the list and its entries are freed here.
  g_list_free_full(icons, g_object_unref);
  return {};
}

bool WebKitWindow::page_is_local() const {
  // Judged from the view's current URI at the moment of the call, not from the start URI.
  return view_ != nullptr && host_.is_local(wk.webkit_web_view_get_uri(view_));
}

void WebKitWindow::dispatch(std::int64_t handler, const std::string& message) {
  if (view_ == nullptr) return;
  // The handler and message are passed as named arguments, which DISPATCH_FUNCTION reads as
  // variables. The message therefore travels as data and is never spliced into script text, so it
  // needs no escaping.
  GVariantDict args;
  g_variant_dict_init(&args, nullptr);
  g_variant_dict_insert_value(&args, "handler", g_variant_new_int64(handler));
  g_variant_dict_insert_value(&args, "message", g_variant_new_string(message.c_str()));
  // Owned here whether or not WebKit sinks it; no callback, as nothing waits
  // for the answer.
  GVariant* arguments = g_variant_ref_sink(g_variant_dict_end(&args));
  wk.webkit_web_view_call_async_javascript_function(view_, bridge::DISPATCH_FUNCTION, -1, arguments, nullptr,
                                                    nullptr, nullptr, nullptr, nullptr);
  g_variant_unref(arguments);
}

gboolean WebKitWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  auto* window = static_cast<WebKitWindow*>(self);
  // TRUE stops the close, so a handler that returns true keeps the window, for instance to hide it
  // instead.
  if (window->close_handler_ && window->close_handler_()) return TRUE;
  return FALSE;  // GTK destroys the window
}

void WebKitWindow::on_destroy(GtkWidget*, gpointer self) {
  auto* window = static_cast<WebKitWindow*>(self);
  // Nulled before window_destroyed runs, so that its scan already sees this window as closed.
  window->window_ = nullptr;
  window->view_ = nullptr;
  window->subscriptions.clear();
  // The WebKitWindow object stays in windows_; only its GTK side is gone.
  window->host_.window_destroyed(window);
}

void WebKitWindow::on_realize(GtkWidget* widget, gpointer self) {
  auto* window = static_cast<WebKitWindow*>(self);
  // Runs on realize because the GdkWindow that takes the functions exists only from then on.
  if (!window->maximizable_) {
    // Tells the window manager to offer no maximize; a window that cannot be
    // resized also keeps min = max size hints.
    gdk_window_set_functions(
        gtk_widget_get_window(widget),
        static_cast<GdkWMFunction>(GDK_FUNC_MOVE | GDK_FUNC_MINIMIZE | GDK_FUNC_CLOSE |
                                   (gtk_window_get_resizable(window->window_) ? GDK_FUNC_RESIZE : 0)));
  }
}

gboolean WebKitWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                        WebKitPolicyDecisionType type, gpointer self) {
  auto* window = static_cast<WebKitWindow*>(self);
  switch (type) {
    // target=_blank links and window.open are refused outright.
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      wk.webkit_policy_decision_ignore(decision);
      return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      // Main frame and frames alike: nothing but our own origin is loaded.
      WebKitNavigationAction* action = wk.webkit_navigation_policy_decision_get_navigation_action(
          reinterpret_cast<WebKitNavigationPolicyDecision*>(decision));
      WebKitURIRequest* request = wk.webkit_navigation_action_get_request(action);
      // A request with a null URI is refused as well, because is_local rejects null.
      if (window->host_.is_local(wk.webkit_uri_request_get_uri(request))) {
        wk.webkit_policy_decision_use(decision);
      } else {
        wk.webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    // FALSE leaves other decisions, such as responses, to WebKit's default handling.
    default:
      return FALSE;
  }
}

void WebKitWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  // A new document has none of the old one's handlers.
  if (event == WEBKIT_LOAD_COMMITTED) static_cast<WebKitWindow*>(self)->subscriptions.clear();
  // Start-up's garbage (the page files unpacked, WebKit's set-up) lies freed
  // in the heap; once the first page is in, give it back.
  static bool trimmed = false;
  // trimmed is function-static, so the trim happens once per process, on the first finished load
  // in any window.
  if (event == WEBKIT_LOAD_FINISHED && !trimmed) {
    trimmed = true;
    malloc_trim(0);
  }
}

gboolean WebKitWindow::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                  gpointer self) {
  auto* window = static_cast<WebKitWindow*>(self);
  // Only our own pages get an answer; anything else is dropped unanswered.
  if (!window->page_is_local()) return TRUE;
  std::string message;
  // A non-string message is treated as empty text, which parse_call rejects as invalid.
  if (wk.jsc_value_is_string(value)) {
    gchar* text = wk.jsc_value_to_string(value);
    message = text;
    g_free(text);
  }
  // answer yields a reply text for malformed and failing calls as well, so the page's promise
  // receives an {ok} or an {err}.
  const std::string answer = window->host_.answer(*window, message);
  // The answer is JSON text, which holds no NUL byte.
  JSCValue* result = wk.jsc_value_new_string(wk.jsc_value_get_context(value), answer.c_str());
  wk.webkit_script_message_reply_return_value(reply, result);
  g_object_unref(result);
  return TRUE;
}

// ---------------------------------------------------------------------------
// Host

WebKitWindow* WebKitHost::find(std::string_view label) const {
  for (const auto& window : windows_) {
    // Destroyed windows stay in windows_ with a null GTK window and are skipped, so the label of a
    // closed window is not found.
    if (window->label() == label && window->gtk_window() != nullptr) return window.get();
  }
  return nullptr;
}

void WebKitHost::start() {
  // Loading WebKitGTK takes longer than the rest of start-up, so it is loaded
  // behind the tray; but a missing library must be told before anything
  // shows. Found in the loader's folders, it is loaded on a thread after the
  // setup step; anywhere else (in ld.so.cache only, or nowhere) only loading
  // it tells, so that happens now.
  const bool loaded_now = !in_loader_search_path(WEBKIT_LIBRARY);
  if (loaded_now) {
    // A failure here ends the process before any window or tray has been shown.
    if (auto loaded = load_webkit(); !loaded) cannot_load_webkit(loaded.error());
  }
  if (config_.default_icon != nullptr) {
    // Set as the default icon for GTK windows before any of them is made, with the picture capped
    // at the largest listed size.
    if (GdkPixbuf* icon = gdk_image::pixbuf_from(*config_.default_icon, WINDOW_ICON_SIZES[0])) {
      gtk_window_set_default_icon(icon);
      g_object_unref(icon);
    }
  }
  // The windows are made, and shown when their spec says visible, before the setup step, but
  // without views.
  for (const auto& spec : config_.windows) windows_.push_back(std::make_unique<WebKitWindow>(*this, spec));
  if (setup_) {
    // A setup step that returns an error ends the process.
    if (auto done = setup_(*this); !done) fatal(done.error());
  }

  // The web context, the views and their first load take longer than the
  // rest of start-up together, so they come after the setup step; the page
  // loads behind it while the main loop serves the tray.
  const auto attach_soon = [](WebKitHost* host) {
    // Posted to the default main context, so attach_views runs on the main thread even when this
    // lambda is called from the loading thread.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer self) -> gboolean {
          static_cast<WebKitHost*>(self)->attach_views();
          return G_SOURCE_REMOVE;
        },
        host, nullptr);
  };
  if (loaded_now) {
    attach_soon(this);
    return;
  }
  try {
    // Captures this; the host is allocated in run_window_host and lives for the rest of the
    // process.
    std::thread([this, attach_soon] {
      if (auto loaded = load_webkit(); !loaded) cannot_load_webkit(loaded.error());
      attach_soon(this);
    }).detach();
  } catch (const std::system_error& error) {
    fatal(std::string("failed to spawn thread: ") + error.what());
  }
}

void WebKitHost::attach_views() {
  // The default context, shared by every view.
  context_ = wk.webkit_web_context_get_default();
  wk.webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  const std::string scheme(bridge::SCHEME);
  // serve answers every ravelo: request, with this host as its data.
  wk.webkit_web_context_register_uri_scheme(context_, scheme.c_str(), serve, this, nullptr);
  WebKitSecurityManager* security = wk.webkit_web_context_get_security_manager(context_);
  // Marked secure, pages on the scheme count as a secure context; marked CORS-enabled, they may
  // fetch ravelo: URIs.
  wk.webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  wk.webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  // Windows destroyed in the meantime return early inside attach_view.
  for (const auto& window : windows_) window->attach_view(context_);
}

void WebKitHost::serve(WebKitURISchemeRequest* request, gpointer self) {
  auto* host = static_cast<WebKitHost*>(self);
  std::optional<PageAsset> asset;
  // ravelo://<any other host>/ is not our origin and gets nothing.
  const char* uri = wk.webkit_uri_scheme_request_get_uri(request);
  // Without a page_file callback, every request gets a 404.
  if (host->is_local(uri) && host->config_.page_file) {
    // Percent-escapes are decoded first; GLib returns null for an escaped NUL or a malformed
    // escape, which ends in a 404.
    gchar* decoded = g_uri_unescape_string(wk.webkit_uri_scheme_request_get_path(request), nullptr);
    if (decoded != nullptr) {
      std::string path = decoded;
      g_free(decoded);
      // The root maps to /index.html; other folders get no index page.
      if (path.empty() || path == "/") path = "/index.html";
      // A nullopt from page_file, meaning an unknown path, becomes the 404 below.
      asset = host->config_.page_file(path);
    }
  }
  int status = 200;
  if (!asset) {
    status = 404;
    asset = PageAsset{"text/plain; charset=utf-8", "Not Found"};
  }
  // The body moves to the heap so that the GBytes can point into it without a copy; the free
  // function deletes it when the last reference to the bytes goes.
  auto* body = new std::string(std::move(asset->body));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer data) { delete static_cast<std::string*>(data); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      wk.webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  wk.webkit_uri_scheme_response_set_status(response, status, status == 200 ? "OK" : "Not Found");
  wk.webkit_uri_scheme_response_set_content_type(response, asset->mime_type.c_str());
  // Without the header a page's fetch() would see no Content-Type.
  SoupMessageHeaders* headers = wk.soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  wk.soup_message_headers_append(headers, "Content-Type", asset->mime_type.c_str());
  wk.webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  wk.webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

std::string WebKitHost::answer(WebKitWindow& caller, std::string_view message) {
  auto call = bridge::parse_call(message);
  if (!call) return bridge::reply_text(std::unexpected(call.error()));
  // Overwritten on every path below: by either branch, or by the catch.
  CommandResult result = std::unexpected(std::string());
  try {
    // Names with the plugin: prefix are host operations. Every other name goes to the program's
    // command handler, where nullopt means the command is unknown.
    if (call->cmd.starts_with("plugin:")) {
      result = host_operation(caller, call->cmd, call->args);
    } else {
      auto handled = commands_ ? commands_(call->cmd, call->args) : std::nullopt;
      result = handled ? std::move(*handled) : std::unexpected("command " + call->cmd + " not found");
    }
  } catch (const std::exception& e) {
    // A handler that throws answers an error instead of ending the process.
    result = std::unexpected(call->cmd + " failed: " + e.what());
  }
  return bridge::reply_text(result);
}

namespace {
// nullopt for an argument that is missing or not a string, such as {"label": 3}.
std::optional<std::string> string_arg(const json& args, const char* name) {
  const auto it = args.find(name);
  if (it == args.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}
}  // namespace

CommandResult WebKitHost::host_operation(WebKitWindow& caller, const std::string& key, const json& args) {
  // Refused when no access rule is set. Otherwise the rule sees the key, the window's label and
  // whether its page is local.
  if (!config_.access || !config_.access(key, caller.label(), caller.page_is_local())) {
    return std::unexpected(key + " not allowed on window " + caller.label());
  }
  if (key == "plugin:event|listen") {
    const auto event = string_arg(args, "event");
    const auto handler = args.find("handler");
    if (!event || event->empty()) return std::unexpected("plugin:event|listen needs an event name");
    if (handler == args.end() || !handler->is_number_integer()) {
      return std::unexpected("plugin:event|listen needs a handler id");
    }
    // Ids come from the host and are not per window, which is why unlisten names both the event
    // and the id.
    const std::uint64_t id = next_event_id_++;
    caller.subscriptions.push_back({*event, id, handler->get<std::int64_t>()});
    // Returned as JSON text: id 7 gives "7", which the page's promise resolves to 7.
    return json(id).dump();
  }
  if (key == "plugin:event|unlisten") {
    const auto event = string_arg(args, "event");
    const auto id = args.find("eventId");
    // is_number_unsigned refuses a negative or fractional id.
    if (!event || id == args.end() || !id->is_number_unsigned()) {
      return std::unexpected("plugin:event|unlisten needs an event name and an event id");
    }
    // Removing a pair that is not listed is no error; the answer is null either way.
    std::erase_if(caller.subscriptions, [&](const WebKitWindow::Subscription& s) {
      return s.event == *event && s.event_id == id->get<std::uint64_t>();
    });
    return "null";
  }
  if (key == "plugin:event|emit") {
    const auto event = string_arg(args, "event");
    if (!event || event->empty()) return std::unexpected("plugin:event|emit needs an event name");
    const auto payload = args.find("payload");
    // A missing payload is sent as JSON null. The event goes to the listeners of every local
    // window, the caller's included.
    emit(*event, payload == args.end() ? json() : *payload);
    return "null";
  }
  // An operation that is not offered falls through to the "not implemented" error below.
  if (key.starts_with("plugin:window|")) {
    if (auto done =
            window_operation(caller, std::string_view(key).substr(std::strlen("plugin:window|")), args)) {
      return std::move(*done);
    }
  }
  return std::unexpected(key + " is not implemented by this host");
}

// nullopt: an operation this host does not offer.
std::optional<CommandResult> WebKitHost::window_operation(WebKitWindow& caller, std::string_view operation,
                                                          const json& args) {
  // Any other name under plugin:window| makes this return nullopt.
  static constexpr std::string_view OFFERED[] = {"hide",  "show",         "set_focus",  "is_visible",
                                                 "title", "is_resizable", "inner_size", "scale_factor"};
  if (std::find(std::begin(OFFERED), std::end(OFFERED), operation) == std::end(OFFERED)) return std::nullopt;
  const auto label = string_arg(args, "label");
  // Without a label the operation applies to the calling window; with one, it applies to the open
  // window of that label.
  WebKitWindow* target = label ? find(*label) : &caller;
  if (target == nullptr) return std::unexpected("window " + *label + " not found");
  // Turns an empty success into the JSON text null and passes an error's text on unchanged.
  const auto done = [](std::expected<void, std::string> r) -> CommandResult {
    if (!r) return std::unexpected(r.error());
    return "null";
  };
  if (operation == "hide") return done(target->hide());
  if (operation == "show") return done(target->show());
  if (operation == "set_focus") return done(target->set_focus());
  if (operation == "is_visible") return json(target->is_visible()).dump();
  if (operation == "title") return json(gtk_window_get_title(target->gtk_window())).dump();
  if (operation == "is_resizable")
    return json(static_cast<bool>(gtk_window_get_resizable(target->gtk_window()))).dump();
  if (operation == "inner_size" || operation == "scale_factor") {
    // Both operations read the scale factor; inner_size multiplies by it.
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(target->gtk_window()));
    if (operation == "scale_factor") return json(scale).dump();
    int width = 0, height = 0;
    gtk_window_get_size(target->gtk_window(), &width, &height);
    // Reported in device pixels: an 800×600 window at scale 2 gives 1600×1200.
    return json{{"width", width * scale}, {"height", height * scale}}.dump();
  }
  return std::nullopt;
}

void WebKitHost::emit(std::string_view event, const json& payload) {
  for (const auto& window : windows_) {
    // Destroyed windows, and pages off the local origin, get no events.
    if (window->gtk_window() == nullptr || !window->page_is_local()) continue;
    for (const auto& s : window->subscriptions) {
      // One dispatch per matching subscription: two listeners on one event make two calls, each
      // with its own event_id.
      if (s.event == event) window->dispatch(s.handler, bridge::event_message(event, s.event_id, payload));
    }
  }
}

void WebKitHost::window_destroyed(WebKitWindow*) {
  for (const auto& window : windows_) {
    // The process ends only when no window has a GTK window left.
    if (window->gtk_window() != nullptr) return;
  }
  exit(0);  // the last window closed
}

void WebKitHost::exit(int code) {
  // Detached worker threads may still be running; leaving without static
  // destructors keeps them from using torn-down objects.
  std::fflush(nullptr);
  // _Exit runs no atexit handlers and no static destructors, so the flush above is what writes out
  // buffered stdio output.
  std::_Exit(code);
}

}  // namespace

void prepare_window_host_environment() {
#ifdef NDEBUG
  // Only in release builds; a debug build keeps these variables.
  for (const char* name : INSPECTOR_VARIABLES) unsetenv(name);
#endif
  // With acceleration off the page is painted into shared memory either way;
  // the DMA-BUF renderer only adds its buffers (6 to 8 MiB) to both processes.
  setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
}

[[noreturn]] void run_window_host(HostConfig config, CommandHandler commands, SetupStep setup) {
  // gtk_init_check returns false, where gtk_init would exit, when no display can be opened.
  if (!gtk_init_check(nullptr, nullptr)) fatal("cannot open the display");
  // Lives for the rest of the process.
  auto* host = new WebKitHost(std::move(config), std::move(commands), std::move(setup));
  // start runs once gtk_main is iterating, at high priority, ahead of sources of default priority.
  g_idle_add_full(
      G_PRIORITY_HIGH,
      [](gpointer data) -> gboolean {
        static_cast<WebKitHost*>(data)->start();
        return G_SOURCE_REMOVE;
      },
      host, nullptr);
  gtk_main();
  // Reached only if gtk_main returns.
  host->exit(0);
}

}  // namespace ravelo::platform
