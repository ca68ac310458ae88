#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/image.hpp"

namespace ravelo::platform {

struct MenuItem {
  std::string id;
  std::string text;
};

enum class MouseButton { Left, Right, Middle };
enum class ButtonState { Down, Up };

struct TrayIconEvent {
  enum class Kind { Click, DoubleClick, Enter, Move, Leave };
  Kind kind = Kind::Click;
  MouseButton button = MouseButton::Left;
  ButtonState state = ButtonState::Up;
};

struct TraySpec {
  std::vector<MenuItem> menu;
  std::optional<RgbaImage> icon;  // none: the icon has no picture
  bool menu_on_left_click = true;
  std::function<void(const std::string& item_id)> on_menu;
  std::function<void(const TrayIconEvent&)> on_icon;
};

// A tray icon with its menu; lives as long as this object. Main thread only;
// the handlers are called on the main thread.
class Tray {
 public:
  virtual ~Tray() = default;
};

// Defined by the linked backend.
std::expected<std::unique_ptr<Tray>, std::string> make_tray(TraySpec spec);

}  // namespace ravelo::platform
