// The GtkStatusIcon tray under trayer (tests/session/desktop-session.sh
// --tray): embedding, clicks sent through the X server with xdotool, the
// menu and its items.
#include "manifest/icons.hpp"
#include "platform/image.hpp"
#include "platform/linux/tray_gtk.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace ravelo {
namespace {

using namespace std::chrono_literals;
using platform::ButtonState;
using platform::MouseButton;
using platform::TrayIconEvent;

// GtkStatusIcon and its calls are deprecated in GTK 3; this macro and the end marker below silence
// those warnings for every test between them.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

// Runs the GTK loop until the condition holds or the time is up.
bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
    // Sleeping 10 ms between passes keeps the polling from busy-spinning while it waits for the X
    // server or trayer.
    g_usleep(10'000);
  }
  return true;
}

void spin_for(std::chrono::milliseconds time) {
  // The condition never holds, so this just turns the loop for the whole time; the false result is
  // dropped.
  spin_until([] { return false; }, time);
}

// xdotool runs beside the loop, which must keep turning to answer the X
// server while the click happens.
void xdotool(const std::string& args) {
  std::string command = "xdotool " + args;
  // Running through /bin/sh -c lets the shell split the argument string. g_spawn_async returns
  // without waiting, so the assertion only fails when spawning fails, not when xdotool does.
  gchar* argv[] = {const_cast<gchar*>("/bin/sh"), const_cast<gchar*>("-c"), command.data(), nullptr};
  GError* error = nullptr;
  ASSERT_TRUE(g_spawn_async(nullptr, argv, nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, &error))
      << (error ? error->message : "");
}

struct Recorded {
  std::vector<std::string> menu;
  std::vector<TrayIconEvent> icon;
  // True if any recorded click matches both the button and the down or up state; other event kinds
  // are ignored.
  bool has(MouseButton button, ButtonState state) const {
    for (const auto& e : icon)
      if (e.kind == TrayIconEvent::Kind::Click && e.button == button && e.state == state) return true;
    return false;
  }
};

class Tray : public ::testing::Test {
 protected:
  // gtk_init_check returns false when there is no display, and the whole suite stops there.
  static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display"; }

  // Builds a tray with two menu items and the decoded icon, records menu choices and icon events
  // into seen, and waits up to 10 s for trayer to embed it. Returns null, after a failed
  // expectation, if the tray cannot be made.
  std::unique_ptr<platform::Tray> make(bool menu_on_left_click) {
    platform::TraySpec spec;
    spec.menu = {{"show", "Configure..."}, {"quit", "Quit"}};
    auto pixels = platform::decode_image(embedded_icon_jpeg());
    EXPECT_TRUE(pixels.has_value());
    if (pixels) spec.icon = std::move(*pixels);
    spec.menu_on_left_click = menu_on_left_click;
    spec.on_menu = [this](const std::string& id) { seen.menu.push_back(id); };
    spec.on_icon = [this](const TrayIconEvent& e) { seen.icon.push_back(e); };
    auto tray = platform::make_tray(std::move(spec));
    EXPECT_TRUE(tray.has_value()) << tray.error();
    if (!tray) return nullptr;
    GtkStatusIcon* icon = platform::gtk_tray::status_icon(**tray);
    EXPECT_TRUE(spin_until([&] { return gtk_status_icon_is_embedded(icon); }, 10s))
        << "not embedded in trayer";
    spin_for(300ms);  // let trayer place and map the icon
    return std::move(*tray);
  }

  // The icon's X window id, as the decimal text that xdotool takes after --window.
  static std::string icon_window(platform::Tray& tray) {
    return std::to_string(gtk_status_icon_get_x11_window_id(platform::gtk_tray::status_icon(tray)));
  }

  static bool menu_shown(platform::Tray& tray) {
    return gtk_widget_get_mapped(GTK_WIDGET(platform::gtk_tray::menu(tray)));
  }

  Recorded seen;
};

TEST_F(Tray, LeftClickReportsDownAndUpAndOpensTheMenu) {
  auto tray = make(true);
  ASSERT_TRUE(tray);
  EXPECT_FALSE(menu_shown(*tray));
  xdotool("mousemove --window " + icon_window(*tray) + " 6 6 click 1");
  // Waits for both the release event and the mapped menu; the press comes before the release, so
  // it is checked only afterwards.
  EXPECT_TRUE(spin_until([&] { return seen.has(MouseButton::Left, ButtonState::Up) && menu_shown(*tray); }));
  EXPECT_TRUE(seen.has(MouseButton::Left, ButtonState::Down));
  EXPECT_TRUE(menu_shown(*tray));
  EXPECT_FALSE(seen.has(MouseButton::Right, ButtonState::Down));
  EXPECT_TRUE(seen.menu.empty()) << "opening the menu chooses nothing";
  gtk_menu_popdown(platform::gtk_tray::menu(*tray));
}

TEST_F(Tray, LeftClickWithoutMenuOnLeftClickOnlyReportsTheClick) {
  auto tray = make(false);
  ASSERT_TRUE(tray);
  xdotool("mousemove --window " + icon_window(*tray) + " 6 6 click 1");
  EXPECT_TRUE(spin_until([&] { return seen.has(MouseButton::Left, ButtonState::Up); }));
  // Waiting 300 ms past the release gives a menu that opens anyway time to be mapped before it is
  // checked.
  spin_for(300ms);
  EXPECT_FALSE(menu_shown(*tray));
}

TEST_F(Tray, RightClickOpensTheMenuAndChoosingAnItemGivesItsId) {
  auto tray = make(true);
  ASSERT_TRUE(tray);
  xdotool("mousemove --window " + icon_window(*tray) + " 6 6 click 3");
  ASSERT_TRUE(spin_until([&] { return menu_shown(*tray); })) << "the menu did not open";
  EXPECT_TRUE(seen.has(MouseButton::Right, ButtonState::Down));
  EXPECT_FALSE(seen.has(MouseButton::Left, ButtonState::Down));

  // The items in their order, with their texts.
  GList* children = gtk_container_get_children(GTK_CONTAINER(platform::gtk_tray::menu(*tray)));
  ASSERT_EQ(g_list_length(children), 2u);
  GtkWidget* show = GTK_WIDGET(g_list_nth_data(children, 0));
  GtkWidget* quit = GTK_WIDGET(g_list_nth_data(children, 1));
  // Only the list is freed; the item widgets belong to the menu and stay valid.
  g_list_free(children);
  EXPECT_STREQ(gtk_menu_item_get_label(GTK_MENU_ITEM(show)), "Configure...");
  EXPECT_STREQ(gtk_menu_item_get_label(GTK_MENU_ITEM(quit)), "Quit");

  // Click the middle of "Quit" on the screen.
  spin_for(500ms);
  GtkAllocation box;
  gtk_widget_get_allocation(quit, &box);
  int x = 0, y = 0;
  // The allocation is relative to the item's GdkWindow, so the window's origin on the screen is
  // added. For example, origin (400, 300) and box x 0, y 30, width 120, height 24 give the click
  // point (460, 342).
  gdk_window_get_origin(gtk_widget_get_window(quit), &x, &y);
  x += box.x + box.width / 2;
  y += box.y + box.height / 2;
  xdotool("mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 1");
  EXPECT_TRUE(spin_until([&] { return !seen.menu.empty(); }));
  EXPECT_EQ(seen.menu, std::vector<std::string>{"quit"});
}

TEST_F(Tray, KeepsTheLargePictureAtTrayScale) {
  platform::TraySpec spec;
  spec.icon = platform::decode_image(embedded_icon_jpeg()).value();
  auto tray = platform::make_tray(std::move(spec));
  ASSERT_TRUE(tray.has_value());
  GtkStatusIcon* icon = platform::gtk_tray::status_icon(**tray);
  ASSERT_EQ(gtk_status_icon_get_storage_type(icon), GTK_IMAGE_PIXBUF);
  GdkPixbuf* picture = gtk_status_icon_get_pixbuf(icon);
  // The 1024 by 1024 picture must be held at 256 by 256.
  EXPECT_EQ(gdk_pixbuf_get_width(picture), 256);
  EXPECT_EQ(gdk_pixbuf_get_height(picture), 256);
  // Still the picture: the top left is the violet of the tile.
  const guint8* p = gdk_pixbuf_read_pixels(picture);
  // Blue must exceed red by more than 80, as it does in the violet corner; a lost picture or
  // swapped channels would fail this.
  EXPECT_GT(p[2], p[0] + 80);
}

TEST_F(Tray, AnIconWithBrokenPixelsIsStillMade) {
  platform::TraySpec spec;
  spec.menu = {{"quit", "Quit"}};
  // A 16 by 16 picture needs 1024 bytes, but only 10 are given; the tray is still made, with no
  // picture.
  spec.icon = platform::RgbaImage{16, 16, std::vector<std::uint8_t>(10)};  // too few bytes
  auto tray = platform::make_tray(std::move(spec));
  ASSERT_TRUE(tray.has_value());
  GtkStatusIcon* icon = platform::gtk_tray::status_icon(**tray);
  EXPECT_EQ(gtk_status_icon_get_storage_type(icon), GTK_IMAGE_EMPTY);
}

G_GNUC_END_IGNORE_DEPRECATIONS

}  // namespace
}  // namespace ravelo
