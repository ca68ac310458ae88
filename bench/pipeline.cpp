// Figures for the hotkey pipeline's own cost: the time the press spends
// outside its fixed pauses, from the release to the request and from the
// answer to the last paste key, for selections of 10 bytes to 10 MB. The
// platform is faked (no X server, no network), so this is the pipeline's code
// alone; the pauses are counted, not slept.

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "common/diag.hpp"
#include "settings/app_state.hpp"
#include "shell/hotkey_parser.hpp"
#include "shell/pipeline.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace ravelo;

struct Marks {
  Clock::time_point request;
  Clock::time_point answered;
  Clock::time_point last_key;
  std::chrono::milliseconds paused{0};
};

class Clipboard : public platform::Clipboard {
 public:
  std::string text;
  // Hands its text over, as a backend hands over the fresh text it read.
  std::expected<std::string, std::string> get_text() override { return std::move(text); }
  std::expected<void, std::string> set_text(std::string value) override {
    text = std::move(value);
    return {};
  }
  bool holds_own_text() override { return false; }
};

class Keyboard : public platform::KeyboardSimulator {
 public:
  explicit Keyboard(Marks& marks) : marks_(marks) {}
  std::expected<void, std::string> key(platform::VirtualKey, platform::KeyAction) override {
    marks_.last_key = Clock::now();
    return {};
  }
  bool wait_for_free_keys(std::chrono::milliseconds) override { return true; }
  std::expected<bool, std::string> click_in_chord(platform::VirtualKey) override {
    marks_.last_key = Clock::now();
    return true;
  }

 private:
  Marks& marks_;
};

class Notifier : public platform::Notifier {
 public:
  void notify(std::string, std::string) override {}
};

class Entry : public platform::CredentialEntry {
 public:
  std::expected<std::string, platform::CredentialError> get_password() override { return "sk-bench"; }
  std::expected<void, platform::CredentialError> set_password(std::string_view) override { return {}; }
  std::expected<void, platform::CredentialError> delete_password() override { return {}; }
};

class Store : public platform::CredentialStore {
 public:
  std::expected<std::unique_ptr<platform::CredentialEntry>, platform::CredentialError> open(
      std::string_view, std::string_view) override {
    return std::make_unique<Entry>();
  }
};

long max_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

}  // namespace

int main() {
  DiagCapture quiet;  // the press's DEBUG lines are not what is measured
  AppState state;
  {
    auto config = state.config.lock();
    config->provider = "openai";
    config->model = "gpt-4o";
    config->actions = {Action{"p", "Polish", "Ctrl+Alt+P", "Polish:"}};
  }
  HotkeyRegistrarState hotkeys;
  Marks marks;
  auto clipboard = std::make_shared<Clipboard>();

  App app;
  app.state = &state;
  app.hotkeys = &hotkeys;
  app.notifier = std::make_shared<Notifier>();
  app.clipboard = clipboard;
  app.credentials = std::make_shared<Store>();
  app.make_keyboard = [&]() -> std::expected<std::unique_ptr<platform::KeyboardSimulator>, std::string> {
    return std::make_unique<Keyboard>(marks);
  };
  app.sleep = [&](std::chrono::milliseconds pause) { marks.paused += pause; };
  app.rewrite = [&](const std::string&, const std::string&, const std::string&, const std::string&,
                    const std::string& text, std::function<void()>) -> App::RewriteResult {
    marks.request = Clock::now();
    std::string answer = text;  // an answer as long as the selection
    marks.answered = Clock::now();
    return answer;
  };
  app.run_on_main = [](std::function<void()> fn) { fn(); };
  app.spawn = [](std::function<void()> fn) { fn(); };

  const HotkeyEvent release{parse_hotkey("Ctrl+Alt+P").value().id, HotkeyState::Released};
  clipboard->text = "warm-up";
  handle_hotkey_event(app, release);
  std::printf("%12s %10s %16s %16s %14s\n", "selection", "pauses", "release->request", "answer->last key",
              "max RSS");
  for (std::size_t size : {std::size_t{10}, std::size_t{1} << 20, std::size_t{10} << 20}) {
    const int rounds = size > (1u << 20) ? 3 : 20;
    double to_request = 0;
    double to_paste = 0;
    for (int i = 0; i < rounds; ++i) {
      clipboard->text.assign(size, 'x');
      marks = Marks{};
      Clock::time_point start = Clock::now();
      handle_hotkey_event(app, release);
      to_request += std::chrono::duration<double, std::milli>(marks.request - start).count();
      to_paste += std::chrono::duration<double, std::milli>(marks.last_key - marks.answered).count();
    }
    std::printf("%10zu B %8lld ms %13.3f ms %13.3f ms %10ld KiB\n", size,
                static_cast<long long>(marks.paused.count()), to_request / rounds, to_paste / rounds,
                max_rss_kib());
  }
  std::printf("target: at most 15 ms each beyond the pauses\n");
}
