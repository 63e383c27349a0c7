#define G_LOG_DOMAIN "brenso"
#include "gtk/app.hpp"

#include <libayatana-appindicator/app-indicator.h>

namespace brenso::host::gtk {

namespace {

struct TrayItem {
    Platform* platform;
    const char* id;
};

// Ids are compared as whole strings; anything else does nothing.
void on_item(GtkMenuItem*, gpointer data) {
    auto* item = static_cast<TrayItem*>(data);
    auto* host = item->platform->host();
    if (!host) return;
    std::string id = item->id;
    if (id == "show")
        host->show_main();
    else if (id == "hide")
        host->hide_main();
    else if (id == "quit")
        host->quit(0);
}

// A left click on the icon: the StatusNotifierItem host calls the item's Activate method. The
// indicator library does not export that method (hosts would answer the click with the menu), so
// the call is taken off the bus here, answered, and shows the main window.
GDBusMessage* on_bus_message(GDBusConnection* connection, GDBusMessage* message, gboolean incoming, gpointer data) {
    if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL ||
        g_strcmp0(g_dbus_message_get_interface(message), "org.kde.StatusNotifierItem") != 0 ||
        g_strcmp0(g_dbus_message_get_member(message), "Activate") != 0)
        return message;
    const char* path = g_dbus_message_get_path(message);
    if (!path || !g_str_has_prefix(path, "/org/ayatana/NotificationItem/")) return message;
    GDBusMessage* reply = g_dbus_message_new_method_reply(message);
    g_dbus_connection_send_message(connection, reply, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, nullptr);
    g_object_unref(reply);
    g_object_unref(message);
    // This runs on the bus's own thread; the window is the UI thread's.
    auto* platform = static_cast<Platform*>(data);
    platform->post([platform] {
        if (auto* host = platform->host()) host->show_main();
    });
    return nullptr;
}

}  // namespace

void* create_tray(Platform& platform, const std::string& icon_file, std::string& error) {
    if (icon_file.empty()) {
        error = "the default window icon is missing";
        return nullptr;
    }
    GtkWidget* menu = gtk_menu_new();
    struct Entry {
        const char* id;
        const char* text;
    } entries[] = {{"show", "Show Brenso"}, {"hide", "Hide"}, {nullptr, nullptr}, {"quit", "Quit"}};
    for (const auto& e : entries) {
        GtkWidget* item = e.id ? gtk_menu_item_new_with_label(e.text) : gtk_separator_menu_item_new();
        if (e.id) {
            auto* data = new TrayItem{&platform, e.id};
            g_signal_connect_data(
                item, "activate", G_CALLBACK(on_item), data,
                [](gpointer d, GClosure*) { delete static_cast<TrayItem*>(d); }, GConnectFlags(0));
        }
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    }
    gtk_widget_show_all(menu);
    AppIndicator* indicator = app_indicator_new(std::string(kIdentifier).c_str(), icon_file.c_str(),
                                                APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    if (!indicator) {
        error = "the tray icon could not be created";
        return nullptr;
    }
    app_indicator_set_title(indicator, "Brenso");
    app_indicator_set_menu(indicator, GTK_MENU(menu));
    app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
    if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
        platform.watch_bus(bus, g_dbus_connection_add_filter(bus, on_bus_message, &platform, nullptr));
        g_object_unref(bus);
    }
    return indicator;
}

}  // namespace brenso::host::gtk
