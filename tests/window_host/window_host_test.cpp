// The WebKitGTK window host for real, under Xvfb: each case runs the host in a
// child process (it never returns) with fixture pages, and the child's exit
// code and standard error say how its checks went.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "manifest/page_files.hpp"
#include "platform/window_host.hpp"

// Last: Xlib's macros (None, Bool, Success, Status) break C++ headers.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk/gdkx.h>

namespace {

using namespace ravelo::platform;
using nlohmann::json;

// ---------------------------------------------------------------------------
// The child's side: checks printed as they happen, the verdict as exit code.

int g_failures = 0;
int g_checks = 0;

void check(bool ok, const std::string& name, const std::string& detail = "") {
  ++g_checks;
  if (!ok) ++g_failures;
  std::fprintf(stderr, "%s %s%s%s\n", ok ? "PASS" : "FAIL", name.c_str(), detail.empty() ? "" : ": ",
               detail.c_str());
}

[[noreturn]] void finish(WindowHost& host, int expected_checks) {
  check(g_checks == expected_checks, "every check ran",
        std::to_string(g_checks) + " of " + std::to_string(expected_checks));
  std::fprintf(stderr, g_failures == 0 ? "ALL CHECKS PASSED\n" : "%d CHECKS FAILED\n", g_failures);
  host.exit(g_failures == 0 ? 0 : 1);
  std::abort();  // exit() does not return
}

void after(unsigned ms, std::function<void()> fn) {
  auto* heap = new std::function<void()>(std::move(fn));
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, ms,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// Runs fn once condition holds, or after timeout_ms whatever it says.
void when(std::function<bool()> condition, unsigned timeout_ms, std::function<void()> fn) {
  if (condition() || timeout_ms == 0) {
    fn();
    return;
  }
  after(50, [condition, timeout_ms, fn] { when(condition, timeout_ms > 50 ? timeout_ms - 50 : 0, fn); });
}

void watchdog() {
  after(90000, [] {
    std::fprintf(stderr, "FAIL timed out\n");
    std::fflush(stderr);
    std::_Exit(3);
  });
}

WindowSpec main_spec() {
  WindowSpec spec;
  spec.label = "main";
  spec.page = "index.html";
  spec.title = "Ravelo Settings";
  spec.width = 850;
  spec.height = 600;
  spec.center = true;
  spec.resizable = false;
  spec.maximizable = false;
  spec.visible = false;
  return spec;
}

const RgbaImage& fixture_icon() {
  static const RgbaImage icon{4, 4, std::vector<std::uint8_t>(4 * 4 * 4, 200)};
  return icon;
}

struct AccessCall {
  std::string key, label;
  bool local;
};
std::vector<AccessCall> g_access_calls;

HostConfig fixture_config() {
  HostConfig config;
  config.windows = {main_spec()};
  // Exact paths only, so that mapping "/" is the host's own doing.
  config.page_file = [](std::string_view path) -> std::optional<PageAsset> {
    if (path == "/") return std::nullopt;
    return ravelo::serve_page_file(path);
  };
  config.default_icon = &fixture_icon();
  config.access = [](std::string_view key, std::string_view label, bool local) {
    g_access_calls.push_back({std::string(key), std::string(label), local});
    static const std::vector<std::string_view> granted = {
        "plugin:event|listen",        "plugin:event|unlisten", "plugin:event|emit",
        "plugin:window|hide",         "plugin:window|show",    "plugin:window|set_focus",
        "plugin:window|is_visible",   "plugin:window|title",   "plugin:window|inner_size",
        "plugin:window|is_resizable", "plugin:path|join"};
    return label == "main" && local && std::find(granted.begin(), granted.end(), key) != granted.end();
  };
  return config;
}

GtkWindow* main_gtk_window() {
  GList* all = gtk_window_list_toplevels();
  GtkWindow* found = nullptr;
  for (GList* l = all; l != nullptr; l = l->next) {
    auto* w = GTK_WINDOW(l->data);
    if (gtk_window_get_window_type(w) == GTK_WINDOW_TOPLEVEL &&
        g_strcmp0(gtk_window_get_title(w), "Ravelo Settings") == 0) {
      found = w;
    }
  }
  g_list_free(all);
  return found;
}

WebKitWebView* main_view() {
  GtkWindow* window = main_gtk_window();
  return window == nullptr ? nullptr : WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(window)));
}

// The widths of the window's own icons, in the order GTK keeps them.
std::vector<int> icon_sizes(GtkWindow* window) {
  std::vector<int> sizes;
  GList* icons = gtk_window_get_icon_list(window);
  for (GList* l = icons; l != nullptr; l = l->next)
    sizes.push_back(gdk_pixbuf_get_width(GDK_PIXBUF(l->data)));
  g_list_free(icons);
  return sizes;
}

// The widths in the window's _NET_WM_ICON: width, height and the pixels, for
// each picture in turn.
std::vector<int> net_wm_icon_sizes(GdkWindow* window) {
  Display* display = GDK_DISPLAY_XDISPLAY(gdk_window_get_display(window));
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, rest = 0;
  unsigned char* data = nullptr;
  std::vector<int> sizes;
  if (XGetWindowProperty(display, GDK_WINDOW_XID(window), XInternAtom(display, "_NET_WM_ICON", False), 0,
                         1 << 24, False, XA_CARDINAL, &type, &format, &count, &rest, &data) != Success) {
    return sizes;
  }
  // Format 32 comes as longs.
  const auto* words = reinterpret_cast<const unsigned long*>(data);
  for (unsigned long i = 0; data != nullptr && i + 2 <= count; i += 2 + words[i] * words[i + 1]) {
    sizes.push_back(static_cast<int>(words[i]));
  }
  if (data != nullptr) XFree(data);
  return sizes;
}

int toplevel_count() {
  GList* all = gtk_window_list_toplevels();
  int count = 0;
  for (GList* l = all; l != nullptr; l = l->next) {
    if (gtk_window_get_window_type(GTK_WINDOW(l->data)) == GTK_WINDOW_TOPLEVEL) ++count;
  }
  g_list_free(all);
  return count;
}

CommandResult text(std::string_view json_text) { return std::string(json_text); }

// ---------------------------------------------------------------------------
// Scenarios

constexpr const char* FOREIGN_PAGE = R"(<!doctype html><html><head><title>loading</title></head><body><script>
const state = { bridge: typeof window.__RAVELO_IPC__, reply: 'pending' };
const show = () => { document.title = JSON.stringify(state); };
show();
try {
  window.webkit.messageHandlers.ravelo.postMessage(JSON.stringify({ cmd: 'echo', args: { secret: 1 } }))
    .then((v) => { state.reply = 'answered:' + v; show(); }, (e) => { state.reply = 'rejected:' + e; show(); });
} catch (e) { state.reply = 'threw:' + e; show(); }
</script></body></html>)";

// foreign://test/ serves the page above: an origin that really loads, unlike
// an unreachable address, so that a navigation the host let through would
// replace the page.
void serve_foreign_scheme() {
  webkit_web_context_register_uri_scheme(
      webkit_web_context_get_default(), "foreign",
      [](WebKitURISchemeRequest* request, gpointer) {
        GInputStream* stream = g_memory_input_stream_new_from_data(FOREIGN_PAGE, -1, nullptr);
        webkit_uri_scheme_request_finish(request, stream, -1, "text/html");
        g_object_unref(stream);
      },
      nullptr, nullptr);
}

[[noreturn]] void page_scenario() {
  WindowHost* host = nullptr;
  auto commands = [&](std::string_view cmd, const json& args) -> std::optional<CommandResult> {
    if (cmd == "scenario") return text("\"page\"");
    if (cmd == "echo") return args.dump();
    if (cmd == "fail") return std::unexpected("the fixture refuses");
    if (cmd == "report") {
      check(args.at("ok").get<bool>(), args.at("name").get<std::string>(),
            args.at("detail").get<std::string>());
      return text("null");
    }
    if (cmd == "emit") {
      host->emit("pong", json("nobody listens"));
      host->emit(args.at("event").get<std::string>(), args.at("payload"));
      return text("null");
    }
    if (cmd == "show_window") {
      (void)host->window("main")->show();
      return text("null");
    }
    if (cmd == "native_visible")
      return json(static_cast<bool>(gtk_widget_get_mapped(GTK_WIDGET(main_gtk_window())))).dump();
    if (cmd == "allow_popups") {
      webkit_settings_set_javascript_can_open_windows_automatically(webkit_web_view_get_settings(main_view()),
                                                                    TRUE);
      return text("null");
    }
    if (cmd == "toplevel_count") return json(toplevel_count()).dump();
    if (cmd == "page_done") {
      bool all_main_local = !g_access_calls.empty();
      for (const auto& call : g_access_calls)
        all_main_local = all_main_local && call.label == "main" && call.local;
      check(all_main_local, "host operations are checked for window main at the local origin");
      // One check per report the page makes, and the one above.
      finish(*host, 27);
    }
    return std::nullopt;
  };
  watchdog();
  run_window_host(fixture_config(), commands, [&](WindowHost& h) -> std::expected<void, std::string> {
    host = &h;
    serve_foreign_scheme();
    return {};
  });
}

// The window's properties as the X server sees them.
[[noreturn]] void window_scenario() {
  WindowHost* host = nullptr;
  int close_requests = 0;
  auto commands = [&](std::string_view cmd, const json&) -> std::optional<CommandResult> {
    if (cmd == "scenario") return text("\"window\"");
    if (cmd != "page_done") return std::nullopt;
    ravelo::platform::Window* main = host->window("main");
    (void)main->show();
    after(400, [&, main] {
      GtkWindow* gtk = main_gtk_window();
      GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(gtk));
      int x = 0, y = 0, width = 0, height = 0;
      gdk_window_get_geometry(gdk, nullptr, nullptr, &width, &height);
      gdk_window_get_origin(gdk, &x, &y);
      check(width == 850 && height == 600, "the window is 850 x 600",
            std::to_string(width) + " x " + std::to_string(height));
      // The session's screen is 1280 x 800.
      check(x == 215 && y == 100, "the window is centred", std::to_string(x) + "," + std::to_string(y));
      check(g_strcmp0(gtk_window_get_title(gtk), "Ravelo Settings") == 0, "the window is titled");

      Display* display = GDK_DISPLAY_XDISPLAY(gdk_window_get_display(gdk));
      XSizeHints hints{};
      long supplied = 0;
      XGetWMNormalHints(display, GDK_WINDOW_XID(gdk), &hints, &supplied);
      check((hints.flags & PMinSize) && (hints.flags & PMaxSize) && hints.min_width == 850 &&
                hints.max_width == 850 && hints.min_height == 600 && hints.max_height == 600,
            "the window is not resizable",
            std::to_string(hints.min_width) + ".." + std::to_string(hints.max_width));

      GdkAtom type;
      gint format = 0, length = 0;
      guchar* data = nullptr;
      const bool has_hints = gdk_property_get(gdk, gdk_atom_intern_static_string("_MOTIF_WM_HINTS"), GDK_NONE,
                                              0, 5, FALSE, &type, &format, &length, &data);
      // flags, functions, ...: bit 0 of flags says functions are given;
      // MWM_FUNC_ALL is bit 0 and MWM_FUNC_MAXIMIZE bit 4 of functions.
      const auto* words = reinterpret_cast<const unsigned long*>(data);
      check(has_hints && format == 32 && (words[0] & 1) && !(words[1] & 1) && !(words[1] & 16) &&
                (words[1] & 32),
            "the window offers no maximize but can be closed");
      g_free(data);

      GList* defaults = gtk_window_get_default_icon_list();
      check(defaults != nullptr && gdk_pixbuf_get_width(GDK_PIXBUF(defaults->data)) == 4,
            "the default icon is set");
      g_list_free(defaults);
      const RgbaImage own{2, 2, std::vector<std::uint8_t>(16, 9)};
      check(main->set_icon(own).has_value() && icon_sizes(gtk) == std::vector<int>{2},
            "set_icon gives the window its own icon");
      check(!main->set_icon(RgbaImage{2, 2, std::vector<std::uint8_t>(3)}).has_value(),
            "a malformed icon is an error");
      // GTK hands window managers no picture of 512 px or more, so a large one
      // becomes the usual sizes, and the window keeps nothing larger.
      RgbaImage large{1024, 1024, std::vector<std::uint8_t>(1024 * 1024 * 4)};
      for (std::size_t i = 0; i < large.pixels.size(); i += 4) {
        large.pixels[i] = 200;  // an opaque red picture
        large.pixels[i + 3] = 255;
      }
      check(main->set_icon(large).has_value() &&
                icon_sizes(gtk) == std::vector<int>{256, 128, 64, 48, 32, 24, 16},
            "a 1024 px picture gives the window icons of 16 to 256 px");
      GList* icons = gtk_window_get_icon_list(gtk);
      bool same_picture = icons != nullptr;
      for (GList* l = icons; l != nullptr; l = l->next) {
        const guint8* p = gdk_pixbuf_read_pixels(GDK_PIXBUF(l->data));
        same_picture = same_picture && p[0] == 200 && p[1] == 0 && p[3] == 255;
      }
      g_list_free(icons);
      check(same_picture, "each size shows the picture");
      check(net_wm_icon_sizes(gdk) == std::vector<int>{256, 128, 64, 48, 32, 24, 16},
            "the shown window's _NET_WM_ICON holds those sizes");
      gtk_window_close(gtk);
      after(200, [&, main, gtk] {
        check(close_requests == 1 && !main->is_visible() && !gtk_widget_get_mapped(GTK_WIDGET(gtk)) &&
                  host->window("main") == main,
              "a cancelled close leaves the window to its handler");
        (void)main->set_focus();
        after(300, [&, main, gtk] {
          check(main->is_visible() && gtk_window_has_toplevel_focus(gtk),
                "set_focus shows and focuses the window");
          finish(*host, 16);
        });
      });
    });
    return text("null");
  };
  watchdog();
  run_window_host(fixture_config(), commands, [&](WindowHost& h) -> std::expected<void, std::string> {
    host = &h;
    ravelo::platform::Window* main = h.window("main");
    check(main != nullptr && main->label() == "main", "window main exists when setup runs");
    check(main != nullptr && !main->is_visible() && !gtk_widget_get_mapped(GTK_WIDGET(main_gtk_window())),
          "window main is created hidden");
    check(h.window("Main") == nullptr && h.window("other") == nullptr, "other labels find no window");
    main->on_close_requested([&, main] {
      ++close_requests;
      (void)main->hide();
      return true;
    });
    return {};
  });
}

// A page of another origin: the host neither loads it nor, when it is made
// to, answers it.
[[noreturn]] void foreign_scenario() {
  WindowHost* host = nullptr;
  static int foreign_commands = 0;
  static bool foreign_loaded = false;
  auto commands = [&](std::string_view cmd, const json&) -> std::optional<CommandResult> {
    if (foreign_loaded) ++foreign_commands;
    if (cmd == "scenario") return text("\"foreign\"");
    if (cmd != "page_done") return text("null");
    WebKitWebView* view = main_view();
    const std::string local_uri = webkit_web_view_get_uri(view);
    webkit_web_view_load_uri(view, "foreign://test/page.html");
    after(600, [&, view, local_uri] {
      check(local_uri == webkit_web_view_get_uri(view), "the host refuses to load another origin",
            webkit_web_view_get_uri(view));
      // Take the navigation policy away to reach the second line of defence.
      const guint policy = g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW);
      while (const gulong id = g_signal_handler_find(
                 view, static_cast<GSignalMatchType>(G_SIGNAL_MATCH_ID | G_SIGNAL_MATCH_UNBLOCKED), policy, 0,
                 nullptr, nullptr, nullptr)) {
        g_signal_handler_block(view, id);
      }
      foreign_loaded = true;
      webkit_web_view_load_uri(view, "foreign://test/page.html");
      const auto settled = [view] {
        const char* title = webkit_web_view_get_title(view);
        const auto state = json::parse(title ? title : "", nullptr, false);
        return state.is_object() && state.value("reply", "") != "pending";
      };
      when(settled, 10000, [&, view] {
        const std::string title = webkit_web_view_get_title(view) ? webkit_web_view_get_title(view) : "";
        const auto state = json::parse(title, nullptr, false);
        check(g_str_has_prefix(webkit_web_view_get_uri(view), "foreign:"), "the foreign page loaded",
              webkit_web_view_get_uri(view));
        check(state.is_object() && state.value("bridge", "") == "undefined", "a foreign page gets no bridge",
              title);
        // The host leaves the message unanswered, which WebKit settles as
        // undefined: nothing of the program reaches the page.
        const std::string reply = state.is_object() ? state.value("reply", "") : "";
        check((reply == "answered:undefined" || reply == "pending" || reply.starts_with("rejected:")) &&
                  foreign_commands == 0,
              "a foreign page's message gets no answer", title);
        host->emit("ping", json(1));  // must not reach into the foreign page
        finish(*host, 4);
      });
    });
    return text("null");
  };
  watchdog();
  run_window_host(fixture_config(), commands, [&](WindowHost& h) -> std::expected<void, std::string> {
    host = &h;
    serve_foreign_scheme();
    return {};
  });
}

// A development build's page comes from the development server, whose origin
// then counts as local.
[[noreturn]] void dev_server_scenario() {
  static httplib::Server server;
  server.Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"(<!doctype html><script>
      window.__RAVELO_IPC__.invoke('echo', { from: 'dev' })
        .then((v) => window.__RAVELO_IPC__.invoke('dev_report', v));
      </script>)",
                    "text/html");
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread([] { server.listen_after_bind(); }).detach();

  WindowHost* host = nullptr;
  auto commands = [&](std::string_view cmd, const json& args) -> std::optional<CommandResult> {
    if (cmd == "echo") return args.dump();
    if (cmd == "dev_report") {
      check(args == json{{"from", "dev"}}, "a page of the development server is answered", args.dump());
      finish(*host, 1);
    }
    return std::nullopt;
  };
  HostConfig config = fixture_config();
  config.dev_url = "http://127.0.0.1:" + std::to_string(port) + "/";
  watchdog();
  run_window_host(std::move(config), commands, [&](WindowHost& h) -> std::expected<void, std::string> {
    host = &h;
    return {};
  });
}

[[noreturn]] void failing_setup() {
  run_window_host(fixture_config(), nullptr, [](WindowHost&) -> std::expected<void, std::string> {
    return std::unexpected("the setup step broke");
  });
}

[[noreturn]] void uncancelled_close() {
  WindowHost* host = nullptr;
  auto commands = [&](std::string_view cmd, const json&) -> std::optional<CommandResult> {
    if (cmd == "scenario") return text("\"close\"");
    if (cmd == "page_done") {
      std::fprintf(stderr, "closing main\n");
      (void)host->window("main")->show();  // GTK closes only a realized window
      gtk_window_close(main_gtk_window());
    }
    return text("null");
  };
  watchdog();
  run_window_host(fixture_config(), commands, [&](WindowHost& h) -> std::expected<void, std::string> {
    host = &h;
    h.window("main")->on_close_requested([] { return false; });
    return {};
  });
}

// ---------------------------------------------------------------------------

class WindowHostDesktop : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(WindowHostDesktop, PageReachesCommandsEventsFilesAndHostOperations) {
  EXPECT_EXIT(page_scenario(), ::testing::ExitedWithCode(0), "ALL CHECKS PASSED");
}

TEST_F(WindowHostDesktop, WindowMainHasTheSpecsProperties) {
  EXPECT_EXIT(window_scenario(), ::testing::ExitedWithCode(0), "ALL CHECKS PASSED");
}

TEST_F(WindowHostDesktop, PagesOfAnotherOriginAreNeitherLoadedNorAnswered) {
  EXPECT_EXIT(foreign_scenario(), ::testing::ExitedWithCode(0), "ALL CHECKS PASSED");
}

TEST_F(WindowHostDesktop, DevelopmentServerOriginCountsAsLocal) {
  EXPECT_EXIT(dev_server_scenario(), ::testing::ExitedWithCode(0), "ALL CHECKS PASSED");
}

TEST_F(WindowHostDesktop, FailedSetupEndsTheProcessWith101) {
  EXPECT_EXIT(failing_setup(), ::testing::ExitedWithCode(101), "the setup step broke");
}

TEST_F(WindowHostDesktop, ClosingTheLastWindowUncancelledEndsTheProcess) {
  EXPECT_EXIT(uncancelled_close(), ::testing::ExitedWithCode(0), "closing main");
}

}  // namespace
