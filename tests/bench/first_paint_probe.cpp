// Two sides of the first-paint benchmark, one executable.
//
// "view ADDRESS": a bare GTK window with a WebKitGTK web view, 420 x 640, that
// loads the page at ADDRESS while hidden. Once the load has finished it prints
// {"window": <X window id>} on standard output; each line "show" on standard
// input then shows, restores and focuses the window, as the program does on a
// tray click. It ends when standard input closes. With RURI_PROBE_SETTINGS=program
// the view takes the program's web view settings; without it, WebKit's defaults.
//
// "watch WINDOW": reads the X window's pixels until the dashboard's violet (the
// status light, the brand mark) shows, then prints the CLOCK_MONOTONIC time in
// seconds on standard output. It prints "ready" once it watches; a window that is
// not yet mapped reads as unpainted.

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <time.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

double monotonic_seconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// --- view ---

struct View {
  GtkWidget* window = nullptr;
  WebKitWebView* web_view = nullptr;
};

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  auto* view = static_cast<View*>(data);
  Window window = gdk_x11_window_get_xid(gtk_widget_get_window(view->window));
  std::printf("{\"window\": %lu}\n", static_cast<unsigned long>(window));
  std::fflush(stdout);
}

gboolean on_input(GIOChannel* channel, GIOCondition, gpointer data) {
  auto* view = static_cast<View*>(data);
  gchar* line = nullptr;
  GIOStatus status = g_io_channel_read_line(channel, &line, nullptr, nullptr, nullptr);
  if (status == G_IO_STATUS_AGAIN) return G_SOURCE_CONTINUE;
  if (status != G_IO_STATUS_NORMAL) {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }
  if (std::strncmp(line, "show", 4) == 0) {
    gtk_widget_show(view->window);
    gtk_window_deiconify(GTK_WINDOW(view->window));
    gtk_window_present_with_time(GTK_WINDOW(view->window), GDK_CURRENT_TIME);
  }
  g_free(line);
  return G_SOURCE_CONTINUE;
}

int run_view(const char* address) {
  gtk_init(nullptr, nullptr);
  View view;
  view.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(view.window), "first paint probe");
  gtk_window_set_default_size(GTK_WINDOW(view.window), 420, 640);
  gtk_window_set_resizable(GTK_WINDOW(view.window), FALSE);
  gtk_window_set_position(GTK_WINDOW(view.window), GTK_WIN_POS_CENTER);
  view.web_view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  const char* settings = std::getenv("RURI_PROBE_SETTINGS");
  if (settings && std::strcmp(settings, "program") == 0) {
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view.web_view),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  gtk_container_add(GTK_CONTAINER(view.window), GTK_WIDGET(view.web_view));
  gtk_widget_show(GTK_WIDGET(view.web_view));
  g_signal_connect(view.web_view, "load-changed", G_CALLBACK(on_load_changed), &view);
  webkit_web_view_load_uri(view.web_view, address);
  gtk_widget_realize(view.window);

  GIOChannel* input = g_io_channel_unix_new(0);
  g_io_add_watch(input, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), on_input, &view);
  gtk_main();
  return 0;
}

// --- watch ---

int ignore_x_error(Display*, XErrorEvent*) { return 0; }

bool near(unsigned value, unsigned wanted) { return value + 14 >= wanted && value <= wanted + 14; }

// Pixels of the brand violet #5c2af7: the status light alone has about 150.
constexpr long kPaintedPixels = 60;

long violet_pixels(XImage* image) {
  long found = 0;
  for (int y = 0; y < image->height; ++y) {
    for (int x = 0; x < image->width; ++x) {
      unsigned long pixel = XGetPixel(image, x, y);
      unsigned red = (pixel & image->red_mask) >> __builtin_ctzl(image->red_mask);
      unsigned green = (pixel & image->green_mask) >> __builtin_ctzl(image->green_mask);
      unsigned blue = (pixel & image->blue_mask) >> __builtin_ctzl(image->blue_mask);
      if (near(red, 0x5c) && near(green, 0x2a) && near(blue, 0xf7)) ++found;
    }
  }
  return found;
}

int run_watch(const char* window_text) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "cannot open the display\n");
    return 2;
  }
  XSetErrorHandler(ignore_x_error);
  Window window = std::strtoul(window_text, nullptr, 0);
  std::puts("ready");
  std::fflush(stdout);
  // A page that never paints ends the watch; the benchmark then fails.
  double deadline = monotonic_seconds() + 120;
  while (monotonic_seconds() < deadline) {
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable) {
      XImage* image = XGetImage(display, window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
      double read_at = monotonic_seconds();
      if (image) {
        long found = violet_pixels(image);
        XDestroyImage(image);
        if (found >= kPaintedPixels) {
          std::printf("%.6f\n", read_at);
          return 0;
        }
      }
    }
    timespec pause{0, 5'000'000};
    nanosleep(&pause, nullptr);
  }
  std::fprintf(stderr, "the page did not paint within 120 s\n");
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "view") == 0) return run_view(argv[2]);
  if (argc == 3 && std::strcmp(argv[1], "watch") == 0) return run_watch(argv[2]);
  std::fprintf(stderr, "usage: %s view ADDRESS | watch WINDOW\n", argv[0]);
  return 2;
}
