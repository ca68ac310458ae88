#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/image.hpp"

namespace ravelo::platform {

struct WindowSpec {
  std::string label;
  std::string page;  // path of the start page among the page files, e.g. "index.html"
  std::string title;
  double width = 800;
  double height = 600;
  bool center = false;
  bool resizable = true;
  bool maximizable = true;
  bool visible = true;
};

// A page file as served: its body and MIME type.
struct PageAsset {
  std::string mime_type;
  std::string body;
};

// The answer to one command: a JSON text on success, an error text otherwise.
using CommandResult = std::expected<std::string, std::string>;

// Called on the main thread for every command a page invokes that is not a
// host operation; nullopt means "not handled".
using CommandHandler =
    std::function<std::optional<CommandResult>(std::string_view command, const nlohmann::json& args)>;

// Whether a page in the window with this label, at a local origin or not, may
// call the host operation with this key ("plugin:<area>|<operation>").
using AccessCheck =
    std::function<bool(std::string_view key, std::string_view window_label, bool local_origin)>;

struct HostConfig {
  std::vector<WindowSpec> windows;
  // Looks up a page file by its path ("/index.html"); nullopt answers 404.
  std::function<std::optional<PageAsset>(std::string_view path)> page_file;
  // Given to every window without an icon of its own.
  const RgbaImage* default_icon = nullptr;
  AccessCheck access;
  // When set, windows load their page from this origin (a development server)
  // instead of the page files; that origin then counts as local.
  std::optional<std::string> dev_url;
};

class Window {
 public:
  virtual ~Window() = default;

  virtual const std::string& label() const = 0;
  virtual std::expected<void, std::string> show() = 0;
  virtual std::expected<void, std::string> hide() = 0;
  virtual std::expected<void, std::string> set_focus() = 0;
  virtual std::expected<void, std::string> set_icon(const RgbaImage& icon) = 0;
  virtual bool is_visible() const = 0;
  // Called when the user asks to close the window; returning true cancels the
  // close.
  virtual void on_close_requested(std::function<bool()> handler) = 0;
};

// The web-view window host. Every method is for the main thread only.
class WindowHost {
 public:
  virtual ~WindowHost() = default;

  // The window with this label, or nullptr.
  virtual Window* window(std::string_view label) = 0;
  // Sends the event to every live subscription of every page.
  virtual void emit(std::string_view event, const nlohmann::json& payload) = 0;
  // Ends the event loop and the process with this exit code.
  [[noreturn]] virtual void exit(int code) = 0;
};

using SetupStep = std::function<std::expected<void, std::string>(WindowHost& host)>;

// Defined by the linked backend. Called first in main, while the process has
// one thread: takes out of the environment what the web view must not start
// with.
void prepare_window_host_environment();

// Defined by the linked backend. Creates the windows of the config when the
// loop starts, then calls setup once; a failed setup is fatal (exit 101), and
// so is a web view that cannot be loaded, told before setup whenever that can
// be known. Never returns: the process ends inside the loop.
[[noreturn]] void run_window_host(HostConfig config, CommandHandler commands, SetupStep setup);

}  // namespace ravelo::platform
