#include "tray_gtk.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include "../log.h"
#include "../private_files.h"

namespace qb::gtk {
namespace {

struct MenuHandler {
  std::function<void(const std::string&)> on_menu;
  std::string id;
};

}  // namespace

Result<MenuItem> GtkTray::make_item(const std::string& id, const std::string& text, bool enabled,
                                    const std::string& accelerator) {
  if (id.empty()) return make_error("menu item id must not be empty");
  return MenuItem{id, text, enabled, accelerator};
}

Result<int> GtkTray::make_menu(const std::vector<MenuItem>& items) {
  menus_.push_back(items);
  return static_cast<int>(menus_.size() - 1);
}

Status GtkTray::create_icon(const RgbaImage& image, int menu_id, std::function<void(const std::string&)> on_menu) {
  if (menu_id < 0 || static_cast<std::size_t>(menu_id) >= menus_.size()) return make_error("unknown tray menu");
  std::filesystem::path folder = runtime_dir_;
  if (Status private_folder = make_private_folder(folder); !private_folder.ok()) {
    // The icon still shows, from a folder of this process's own.
    log::warn("[TRAY] Not using the runtime folder: {}", private_folder.error());
    g_autofree char* own = g_dir_make_tmp("quillbox-tray-XXXXXX", nullptr);
    if (!own) return make_error("cannot create a folder for the tray icon");
    folder = own;
  }
  std::filesystem::path icon_file = folder / "tray-icon.png";
  g_autoptr(GdkPixbuf) pixbuf =
      gdk_pixbuf_new_from_data(image.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, image.width, image.height,
                               image.width * 4, nullptr, nullptr);
  GError* error = nullptr;
  if (!pixbuf || !gdk_pixbuf_save(pixbuf, icon_file.c_str(), "png", &error, nullptr)) {
    std::string text = error ? error->message : "cannot write the tray icon";
    g_clear_error(&error);
    return make_error(text);
  }

  GtkWidget* menu = gtk_menu_new();
  for (const MenuItem& item : menus_[menu_id]) {
    GtkWidget* widget = gtk_menu_item_new_with_label(item.text.c_str());
    gtk_widget_set_sensitive(widget, item.enabled);
    auto* handler = new MenuHandler{on_menu, item.id};
    g_signal_connect_data(
        widget, "activate",
        G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
          auto* h = static_cast<MenuHandler*>(data);
          if (h->on_menu) h->on_menu(h->id);
        }),
        handler, [](gpointer data, GClosure*) { delete static_cast<MenuHandler*>(data); }, GConnectFlags(0));
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
    gtk_widget_show(widget);
  }
  AppIndicator* indicator =
      app_indicator_new_with_path("quillbox", "tray-icon", APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                  folder.c_str());
  app_indicator_set_icon_full(indicator, icon_file.c_str(), "");
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  app_indicator_set_menu(indicator, GTK_MENU(menu));
  // The indicator stays for the life of the process.
  return ok_status();
}

}  // namespace qb::gtk
