// The floor for idle memory: the least GTK 3 + WebKitGTK program, a hidden
// window holding a web view that has loaded a one-line page. It sets WebKit up
// as the program's window host does (environment, settings, web context, its
// own URI scheme serving the page, a script message handler), so the two
// differ only by what the program itself adds. With --defaults it does none of
// that and loads the page as HTML, as the least program would. Built with
// -DANSWER_ONE_MESSAGE, its page sends one message, which it answers.
// Prints one "floor: ..." line with what it set (read back from WebKit), then
// "ready" once the page has loaded (and "answered" for the message), then
// idles until killed.
#include <X11/Xlib.h>
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <webkit2/webkit2.h>

#ifdef ANSWER_ONE_MESSAGE
// What using the page's bridge once costs: the page sends one message and the
// program answers it, as the settings page does at its first command.
static const char PAGE[] =
    "<p>Hello.</p><script>window.webkit.messageHandlers.ravelo.postMessage('{}')</script>";
#else
static const char PAGE[] = "<p>Hello.</p>";
#endif

static void on_load(WebKitWebView *view, WebKitLoadEvent event, gpointer data) {
  (void)view, (void)data;
  if (event == WEBKIT_LOAD_FINISHED) {
    puts("ready");
    fflush(stdout);
  }
}

static void serve(WebKitURISchemeRequest *request, gpointer data) {
  (void)data;
  GInputStream *stream = g_memory_input_stream_new_from_data(PAGE, sizeof PAGE - 1, NULL);
  WebKitURISchemeResponse *response = webkit_uri_scheme_response_new(stream, sizeof PAGE - 1);
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, "text/html; charset=utf-8");
  SoupMessageHeaders *headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", "text/html; charset=utf-8");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

static gboolean on_message(WebKitUserContentManager *content, JSCValue *value,
                           WebKitScriptMessageReply *reply, gpointer data) {
  (void)content, (void)data;
  JSCValue *result = jsc_value_new_string(jsc_value_get_context(value), "{\"ok\":null}");
  webkit_script_message_reply_return_value(reply, result);
  g_object_unref(result);
  puts("answered");
  fflush(stdout);
  return TRUE;
}

static WebKitSettings *make_settings(void) {
  WebKitSettings *settings = webkit_settings_new();
  webkit_settings_set_enable_webgl(settings, FALSE);
  webkit_settings_set_enable_media(settings, FALSE);
  webkit_settings_set_enable_media_stream(settings, FALSE);
  webkit_settings_set_enable_mediasource(settings, FALSE);
  webkit_settings_set_enable_encrypted_media(settings, FALSE);
  webkit_settings_set_enable_webaudio(settings, FALSE);
  webkit_settings_set_enable_webrtc(settings, FALSE);
  webkit_settings_set_enable_page_cache(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_javascript_can_access_clipboard(settings, FALSE);
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  return settings;
}

static const char *acceleration_name(WebKitHardwareAccelerationPolicy policy) {
  switch (policy) {
    case WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS:
      return "always";
    case WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER:
      return "never";
    default:
      return "on-demand";
  }
}

static const char *cache_model_name(WebKitCacheModel model) {
  switch (model) {
    case WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER:
      return "document-viewer";
    case WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER:
      return "document-browser";
    default:
      return "web-browser";
  }
}

// What the view and its context use, read back from WebKit, on one line.
static void print_setup(WebKitWebView *view, gboolean defaults) {
  WebKitSettings *s = webkit_web_view_get_settings(view);
  WebKitWebContext *context = webkit_web_view_get_context(view);
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  const gboolean shared =
      webkit_web_context_get_process_model(context) == WEBKIT_PROCESS_MODEL_SHARED_SECONDARY_PROCESS;
  G_GNUC_END_IGNORE_DEPRECATIONS
  const char *dmabuf = getenv("WEBKIT_DISABLE_DMABUF_RENDERER");
  const char *compositing = getenv("WEBKIT_DISABLE_COMPOSITING_MODE");
  const char *at_bridge = getenv("NO_AT_BRIDGE");
  const char *modules = getenv("GTK_MODULES");
  printf(
      "floor: %s; WEBKIT_DISABLE_DMABUF_RENDERER=%s WEBKIT_DISABLE_COMPOSITING_MODE=%s NO_AT_BRIDGE=%s "
      "GTK_MODULES=%s; acceleration %s, webgl %d, media %d, media-stream %d, mediasource %d, "
      "encrypted-media %d, webaudio %d, webrtc %d, page-cache %d, back-forward-gestures %d, "
      "js-open-windows %d, js-clipboard %d, developer-extras %d; cache model %s, process model %s, "
      "sandbox %d; page %s%s\n",
      defaults ? "WebKit's defaults" : "set up as the program", dmabuf ? dmabuf : "-",
      compositing ? compositing : "-", at_bridge ? at_bridge : "-", modules ? modules : "-",
      acceleration_name(webkit_settings_get_hardware_acceleration_policy(s)),
      webkit_settings_get_enable_webgl(s), webkit_settings_get_enable_media(s),
      webkit_settings_get_enable_media_stream(s), webkit_settings_get_enable_mediasource(s),
      webkit_settings_get_enable_encrypted_media(s), webkit_settings_get_enable_webaudio(s),
      webkit_settings_get_enable_webrtc(s), webkit_settings_get_enable_page_cache(s),
      webkit_settings_get_enable_back_forward_navigation_gestures(s),
      webkit_settings_get_javascript_can_open_windows_automatically(s),
      webkit_settings_get_javascript_can_access_clipboard(s), webkit_settings_get_enable_developer_extras(s),
      cache_model_name(webkit_web_context_get_cache_model(context)), shared ? "shared" : "multiple",
      webkit_web_context_get_sandbox_enabled(context),
      defaults ? "HTML, no base" : "ravelo://localhost/index.html, own scheme, secure, CORS",
      strstr(PAGE, "postMessage") ? ", sends one message, answered" : "");
  fflush(stdout);
}

int main(int argc, char **argv) {
  const gboolean defaults = argc > 1 && strcmp(argv[1], "--defaults") == 0;
  if (!defaults) {
    setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
    XInitThreads();
    gdk_set_allowed_backends("x11");
  }
  gtk_init(NULL, NULL);
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  WebKitWebView *view;
  if (defaults) {
    view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  } else {
    gtk_window_set_title(GTK_WINDOW(window), "floor");
    gtk_window_set_default_size(GTK_WINDOW(window), 850, 600);
    gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
    gtk_widget_set_size_request(window, 850, 600);
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    WebKitWebContext *context = webkit_web_context_get_default();
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    webkit_web_context_register_uri_scheme(context, "ravelo", serve, NULL, NULL);
    WebKitSecurityManager *security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "ravelo");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "ravelo");
    WebKitUserContentManager *content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "ravelo", NULL);
    g_signal_connect(content, "script-message-with-reply-received::ravelo", G_CALLBACK(on_message), NULL);
    WebKitSettings *settings = make_settings();
    view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                        content, "settings", settings, NULL));
    g_object_unref(settings);
    g_object_unref(content);
  }
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show(GTK_WIDGET(view));
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load), NULL);
  print_setup(view, defaults);
  if (defaults)
    webkit_web_view_load_html(view, PAGE, NULL);
  else
    webkit_web_view_load_uri(view, "ravelo://localhost/index.html");
  gtk_main();
  return 0;
}
