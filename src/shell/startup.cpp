#include "shell/startup.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "ai/http_client.hpp"
#include "ai/rewrite.hpp"
#include "common/diag.hpp"
#include "manifest/app_manifest.hpp"
#include "manifest/icons.hpp"
#include "platform/clipboard.hpp"
#include "platform/credentials.hpp"
#include "platform/image.hpp"
#include "platform/keyboard.hpp"
#include "platform/main_thread.hpp"
#include "platform/notifier.hpp"
#include "platform/single_instance.hpp"
#include "platform/tray.hpp"
#include "platform/window_host.hpp"
#include "settings/app_state.hpp"
#include "settings/config_store.hpp"
#include "shell/allocator.hpp"
#include "shell/app.hpp"
#include "shell/commands.hpp"
#include "shell/setup.hpp"
#include "shell/sized_thread.hpp"

namespace ravelo {
namespace {

constexpr const char* APP_IDENTIFIER = "PebbleLaneWorks.RaveloApp";
// Long enough for a busy main loop, short enough that a stuck one does not
// hold a press for ever.
constexpr std::chrono::milliseconds MAIN_THREAD_TIMEOUT{5000};
// How long a second start waits for the first to show its window.
constexpr std::chrono::milliseconds ACTIVATE_TIMEOUT{5000};

// Set on the main thread once the setup step has run.
platform::WindowHost* g_host = nullptr;
bool g_activate_pending = false;

void on_activate_request() {
  if (g_host == nullptr) {
    g_activate_pending = true;
    return;
  }
  show_and_focus(*g_host);
}

// A second start in the same session hands over to the first and ends here,
// before it shows anything or touches the settings file.
void hand_over_to_a_running_instance() {
  using Kind = platform::InstanceClaim::Kind;
  auto claim = platform::claim_single_instance(APP_IDENTIFIER, on_activate_request, ACTIVATE_TIMEOUT);
  switch (claim.kind) {
    case Kind::Claimed:
      return;
    case Kind::NoSession:
      debug_line("No session bus to find another Ravelo on, starting anyway: " + claim.detail);
      return;
    case Kind::Activated:
      debug_line("Ravelo is already running in this session; showing its settings window instead");
      break;
    case Kind::NoAnswer:
      debug_line("Ravelo is already running in this session but did not answer: " + claim.detail);
      break;
  }
  std::fflush(nullptr);
  std::_Exit(0);
}

void spawn_detached(std::function<void()> fn) {
  try {
    std::thread(std::move(fn)).detach();
  } catch (const std::system_error& error) {
    fatal(std::string("failed to spawn thread: ") + error.what());
  }
}

// Builds the manifest on a thread with a stack of its own size and waits.
AppManifest build_context() {
  std::optional<AppManifest> manifest;
  auto ran = run_on_sized_thread(CONTEXT_THREAD_STACK_SIZE, "gen-context",
                                 [&manifest] { manifest = context_thread_body(); });
  if (!ran && ran.error().kind == SizedThreadError::Kind::CannotCreate) {
    fatal("unable to create thread with 8MiB stack: " + ran.error().description);
  }
  if (!ran || !manifest) fatal("the generated application context failed during its creation");
  return std::move(*manifest);
}

App make_app(AppState& state, HotkeyRegistrarState& hotkeys,
             std::shared_ptr<platform::CredentialStore> credentials) {
  App app;
  app.state = &state;
  app.hotkeys = &hotkeys;
  app.events = &platform::hotkey_event_queue();
  app.notifier = platform::make_notifier(APP_IDENTIFIER);
  app.clipboard = platform::make_clipboard();
  app.credentials = std::move(credentials);
  app.make_keyboard = [] { return platform::make_keyboard_simulator(); };
  app.sleep = [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); };
  app.rewrite = [](const std::string& provider, const std::string& api_key, const std::string& model,
                   const std::string& prompt, const std::string& text,
                   std::function<void()> text_sent) -> App::RewriteResult {
    return ai::rewrite_text(provider, api_key, model, prompt, text, std::move(text_sent));
  };
  app.spawn = spawn_detached;
  app.run_on_main = [](std::function<void()> fn) {
    (void)platform::run_on_main(std::move(fn), MAIN_THREAD_TIMEOUT);
  };
  app.persist = [](const AppConfig& config) { persist_config(config); };
  app.create_registrar = [] { return HotkeyRegistrar::create(); };
  app.decode_icon = [] { return platform::decode_image(embedded_icon_jpeg()); };
  app.make_tray = [](platform::TraySpec spec) { return platform::make_tray(std::move(spec)); };
  return app;
}

}  // namespace

void run() {
  hand_over_to_a_running_instance();
  tune_allocator();
  // Reading the trusted certificates takes longer than the rest of a
  // request; done now, it is not paid for by the first press.
  spawn_detached([] { ai::prepare_http_client(); });
  // Owned for the life of the process: the host and the threads refer to them.
  static std::shared_ptr<platform::CredentialStore> credentials = platform::make_credential_store();
  static std::unique_ptr<AppState> state = AppState::create(*credentials);
  static HotkeyRegistrarState hotkeys;
  static App app = make_app(*state, hotkeys, credentials);

  static AppManifest manifest = build_context();
  platform::HostConfig config = to_host_config(manifest);

  platform::run_window_host(
      std::move(config),
      [](std::string_view command, const nlohmann::json& args) {
        return dispatch_command(app, command, args);
      },
      [](platform::WindowHost& host) {
        auto done = setup_app(app, host);
        g_host = &host;
        if (g_activate_pending) show_and_focus(host);
        return done;
      });
}

void program_entry() { run(); }

}  // namespace ravelo
