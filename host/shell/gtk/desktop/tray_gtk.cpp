#include "gtk/desktop/tray_gtk.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <algorithm>

#include "ground/log.h"
#include "ground/private_files.h"

namespace qb::gtk {
namespace {

struct MenuHandler {
  std::function<void(const std::string&)> on_menu;
  std::string id;
};

// The indicator with a plain tray icon of our own for a desktop without an indicator panel. The
// library's own sets the icon's name right after making it, which unrealizes and maps it again while
// the tray embeds it: GDK then logs a critical assertion (update_and_descendants_freeze_count) at
// every start. Its icon would be the symbolic one too, which a plain tray shows unrecoloured.
struct QuillboxIndicator {
  AppIndicator parent;
};
struct QuillboxIndicatorClass {
  AppIndicatorClass parent_class;
};

constexpr char kFallbackIconKey[] = "quillbox-fallback-icon";

void pop_up_menu(GtkStatusIcon*, gpointer indicator) {
  if (GtkMenu* menu = app_indicator_get_menu(APP_INDICATOR(indicator))) gtk_menu_popup_at_pointer(menu, nullptr);
}

void pop_up_menu_for_button(GtkStatusIcon* icon, guint, guint, gpointer indicator) { pop_up_menu(icon, indicator); }

// The plain tray's picture at the size the tray gives its icon, in device pixels: the picture whole
// and centred, at a whole multiple of its own size when there is room (crisp), shrunk to fit when there
// is not. GtkStatusIcon rounds the size it draws at to the nearest stock icon size (16 at least), in
// logical pixels: at GDK_SCALE=2 a tray icon 26 pixels high got 32 of them, cut at the top and right.
GdkPixbuf* picture_at(GdkPixbuf* source, int size) {
  const int own = std::max(gdk_pixbuf_get_width(source), gdk_pixbuf_get_height(source));
  const int drawn = size >= own ? size / own * own : size;
  GdkPixbuf* picture = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, size, size);
  gdk_pixbuf_fill(picture, 0);
  const int at = (size - drawn) / 2;
  const double factor = static_cast<double>(drawn) / own;
  gdk_pixbuf_scale(source, picture, at, at, drawn, drawn, at, at, factor, factor,
                   drawn >= own ? GDK_INTERP_NEAREST : GDK_INTERP_BILINEAR);
  return picture;
}

// GtkStatusIcon's own image: the child of its tray window (a plug, the one of the process that a plain tray
// embeds).
GtkImage* plain_tray_image() {
  GtkImage* found = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* at = windows; at && !found; at = at->next) {
    if (g_strcmp0(G_OBJECT_TYPE_NAME(at->data), "GtkTrayIcon") != 0 || !GTK_IS_BIN(at->data)) continue;
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(at->data));
    if (child && GTK_IS_IMAGE(child)) found = GTK_IMAGE(child);
  }
  g_list_free(windows);
  return found;
}

// Draws the picture itself at the tray's size and scale; TRUE keeps GtkStatusIcon from redrawing it.
gboolean draw_at_tray_size(GtkStatusIcon*, gint size, gpointer source) {
  GtkImage* image = plain_tray_image();
  if (!image || size <= 0) return FALSE;
  const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(image));
  g_autoptr(GdkPixbuf) picture = picture_at(GDK_PIXBUF(source), size * scale);
  cairo_surface_t* surface = gdk_cairo_surface_create_from_pixbuf(picture, scale, nullptr);
  gtk_image_set_from_surface(image, surface);
  cairo_surface_destroy(surface);
  return TRUE;
}

G_GNUC_BEGIN_IGNORE_DEPRECATIONS  // GtkStatusIcon is the plain tray's icon in GTK 3
GtkStatusIcon* make_plain_tray_icon(AppIndicator* indicator) {
  auto* file = static_cast<const char*>(g_object_get_data(G_OBJECT(indicator), kFallbackIconKey));
  GdkPixbuf* source = gdk_pixbuf_new_from_file(file, nullptr);
  GtkStatusIcon* icon = source ? gtk_status_icon_new_from_pixbuf(source) : gtk_status_icon_new_from_file(file);
  if (source) {
    g_signal_connect_data(icon, "size-changed", G_CALLBACK(draw_at_tray_size), source,
                          [](gpointer data, GClosure*) { g_object_unref(data); }, GConnectFlags(0));
  }
  // A left click opens the menu as well, as on an indicator panel.
  g_signal_connect(icon, "activate", G_CALLBACK(pop_up_menu), indicator);
  g_signal_connect(icon, "popup-menu", G_CALLBACK(pop_up_menu_for_button), indicator);
  return icon;
}

void drop_plain_tray_icon(AppIndicator*, GtkStatusIcon* icon) {
  gtk_status_icon_set_visible(icon, FALSE);
  g_object_unref(icon);
}
G_GNUC_END_IGNORE_DEPRECATIONS

G_DEFINE_TYPE(QuillboxIndicator, quillbox_indicator, APP_INDICATOR_TYPE)

void quillbox_indicator_class_init(QuillboxIndicatorClass* klass) {
  klass->parent_class.fallback = make_plain_tray_icon;
  klass->parent_class.unfallback = drop_plain_tray_icon;
}

void quillbox_indicator_init(QuillboxIndicator*) {}

Status write_file(const std::filesystem::path& file, std::string_view bytes) {
  GError* error = nullptr;
  if (g_file_set_contents(file.c_str(), bytes.data(), static_cast<gssize>(bytes.size()), &error)) return ok_status();
  std::string text = error ? error->message : "cannot write " + file.string();
  g_clear_error(&error);
  return make_error(text);
}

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

Status GtkTray::create_icon(const RgbaImage& image, const SymbolicIcon& symbolic, int menu_id,
                            std::function<void(const std::string&)> on_menu) {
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
  // Found by its name in the folder given to the panel, as in the icon theme where it is installed.
  if (Status written = write_file(folder / (symbolic.name + ".svg"), symbolic.svg); !written.ok()) return written;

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
  auto* indicator = APP_INDICATOR(g_object_new(quillbox_indicator_get_type(), "id", "quillbox", "category",
                                               "ApplicationStatus", "icon-name", symbolic.name.c_str(),
                                               "icon-theme-path", folder.c_str(), nullptr));
  g_object_set_data_full(G_OBJECT(indicator), kFallbackIconKey, g_strdup(icon_file.c_str()), g_free);
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  app_indicator_set_menu(indicator, GTK_MENU(menu));
  // The indicator stays for the life of the process.
  return ok_status();
}

}  // namespace qb::gtk
