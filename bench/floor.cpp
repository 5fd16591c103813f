// Benchmark floor: a bare WebKitGTK window (same size, same sandbox) showing the same loader
// page, for bench-startup to compare the program against. Not part of the program.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstddef>

namespace zuna::resources {
extern const unsigned char floor_index_html[];
extern const std::size_t floor_index_html_size;
}  // namespace zuna::resources

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    WebKitWebContext* context = webkit_web_context_get_default();
    webkit_web_context_set_sandbox_enabled(context, TRUE);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1400, 900);
    GtkWidget* view = webkit_web_view_new();
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view),
                              reinterpret_cast<const char*>(zuna::resources::floor_index_html),
                              "http://localhost/");
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
