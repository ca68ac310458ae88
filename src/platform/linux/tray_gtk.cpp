// The tray icon as a GtkStatusIcon: deprecated in GTK 3, but it is what
// speaks the XEmbed system-tray protocol and reports left clicks, which the
// program's handlers need. Its menu is a plain GtkMenu.
#include "platform/linux/tray_gtk.hpp"

#include "common/diag.hpp"
#include "platform/linux/image_gdkpixbuf.hpp"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace ravelo::platform {
namespace {

G_GNUC_BEGIN_IGNORE_DEPRECATIONS

std::optional<MouseButton> button_of(guint button) {
  switch (button) {
    case 1:
      return MouseButton::Left;
    case 2:
      return MouseButton::Middle;
    case 3:
      return MouseButton::Right;
    default:
      return std::nullopt;
  }
}

// Tray slots are small; keeping a 1024 px picture around would hold 4 MB for
// nothing. 256 px still serves a tray at four times the usual scale.
constexpr int LARGEST_ICON = 256;

// A tray host takes the icon within moments of either starting; a session
// without one leaves the program with nothing to click, so it says so.
constexpr guint TRAY_HOST_WAIT_MS = 3000;

class GtkTray final : public Tray {
 public:
  explicit GtkTray(TraySpec spec)
      : on_menu_(std::move(spec.on_menu)),
        on_icon_(std::move(spec.on_icon)),
        menu_on_left_click_(spec.menu_on_left_click) {
    menu_ = gtk_menu_new();
    g_object_ref_sink(menu_);
    for (MenuItem& item : spec.menu) {
      auto entry = std::make_unique<Entry>(Entry{this, std::move(item.id)});
      GtkWidget* widget = gtk_menu_item_new_with_label(item.text.c_str());
      g_signal_connect(widget, "activate", G_CALLBACK(on_item_activate), entry.get());
      gtk_menu_shell_append(GTK_MENU_SHELL(menu_), widget);
      gtk_widget_show(widget);
      entries_.push_back(std::move(entry));
    }

    icon_ = gtk_status_icon_new();
    // A picture that cannot be made leaves the icon without one.
    if (spec.icon) {
      if (GdkPixbuf* pixbuf = gdk_image::pixbuf_from(*spec.icon, LARGEST_ICON)) {
        gtk_status_icon_set_from_pixbuf(icon_, pixbuf);
        g_object_unref(pixbuf);
      }
    }
    g_signal_connect(icon_, "button-press-event", G_CALLBACK(on_button_press), this);
    g_signal_connect(icon_, "button-release-event", G_CALLBACK(on_button_release), this);
    g_signal_connect(icon_, "popup-menu", G_CALLBACK(on_popup_menu), this);
    gtk_status_icon_set_visible(icon_, TRUE);
    embed_check_ = g_timeout_add(TRAY_HOST_WAIT_MS, on_embed_check, this);
  }

  ~GtkTray() override {
    if (embed_check_ != 0) g_source_remove(embed_check_);
    g_signal_handlers_disconnect_by_data(icon_, this);
    gtk_status_icon_set_visible(icon_, FALSE);
    g_object_unref(icon_);
    gtk_widget_destroy(menu_);
    g_object_unref(menu_);
  }

  GtkStatusIcon* icon() const { return icon_; }
  GtkMenu* menu() const { return GTK_MENU(menu_); }

 private:
  struct Entry {
    GtkTray* tray;
    std::string id;
  };

  void report(TrayIconEvent::Kind kind, guint button, ButtonState state) {
    std::optional<MouseButton> which = button_of(button);
    if (!which || !on_icon_) return;
    on_icon_(TrayIconEvent{kind, *which, state});
  }

  void popup(guint button, guint32 time) {
    gtk_menu_popup(GTK_MENU(menu_), nullptr, nullptr, gtk_status_icon_position_menu, icon_, button, time);
  }

  static void on_item_activate(GtkMenuItem*, gpointer data) {
    auto* entry = static_cast<Entry*>(data);
    if (entry->tray->on_menu_) entry->tray->on_menu_(entry->id);
  }

  // Menus open when the button comes up, as tray menus do elsewhere: a menu
  // opened on the press would take the release, and the Up would be lost.
  // So GTK's own handling of the press (activate, popup-menu) is stopped.
  static gboolean on_button_press(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
    auto* self = static_cast<GtkTray*>(data);
    if (event->type == GDK_BUTTON_PRESS)
      self->report(TrayIconEvent::Kind::Click, event->button, ButtonState::Down);
    else if (event->type == GDK_2BUTTON_PRESS)
      self->report(TrayIconEvent::Kind::DoubleClick, event->button, ButtonState::Down);
    return TRUE;
  }

  static gboolean on_button_release(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
    auto* self = static_cast<GtkTray*>(data);
    self->report(TrayIconEvent::Kind::Click, event->button, ButtonState::Up);
    if (event->button == 3 || (event->button == 1 && self->menu_on_left_click_))
      self->popup(event->button, event->time);
    return TRUE;
  }

  static gboolean on_embed_check(gpointer data) {
    auto* self = static_cast<GtkTray*>(data);
    self->embed_check_ = 0;
    if (!gtk_status_icon_is_embedded(self->icon_)) {
      debug_line("No system tray has taken the tray icon; its menu cannot be reached until one runs");
    }
    return G_SOURCE_REMOVE;
  }

  // The keyboard's way to the menu, when the icon has the focus.
  static void on_popup_menu(GtkStatusIcon*, guint button, guint activate_time, gpointer data) {
    static_cast<GtkTray*>(data)->popup(button, activate_time);
  }

  std::function<void(const std::string&)> on_menu_;
  std::function<void(const TrayIconEvent&)> on_icon_;
  bool menu_on_left_click_;
  GtkWidget* menu_ = nullptr;
  GtkStatusIcon* icon_ = nullptr;
  guint embed_check_ = 0;
  std::vector<std::unique_ptr<Entry>> entries_;
};

G_GNUC_END_IGNORE_DEPRECATIONS

}  // namespace

std::expected<std::unique_ptr<Tray>, std::string> make_tray(TraySpec spec) {
  if (!gdk_display_get_default()) return std::unexpected(std::string("no display for the tray icon"));
  return std::make_unique<GtkTray>(std::move(spec));
}

namespace gtk_tray {

GtkStatusIcon* status_icon(Tray& tray) {
  auto* gtk = dynamic_cast<GtkTray*>(&tray);
  return gtk ? gtk->icon() : nullptr;
}

GtkMenu* menu(Tray& tray) {
  auto* gtk = dynamic_cast<GtkTray*>(&tray);
  return gtk ? gtk->menu() : nullptr;
}

}  // namespace gtk_tray
}  // namespace ravelo::platform
