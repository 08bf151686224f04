#pragma once

// Driving the real window's page from C++: scripts run in the web view while
// the main loop goes on (so commands are answered meanwhile), and keys given
// to the window as the X server would give them. Shared by the window tests
// and the window's benchmark.
#include <gtk/gtk.h>
#include <jsc/jsc.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string>

namespace test_support {

inline void run_until(const std::function<bool()>& done) {
  while (!done()) g_main_context_iteration(nullptr, TRUE);
}

// The main loop run for `seconds`, as a user who waits.
inline void run_for(double seconds) {
  bool done = false;
  g_timeout_add(
      static_cast<guint>(seconds * 1000), +[](gpointer d) -> gboolean { return *static_cast<bool*>(d) = true, G_SOURCE_REMOVE; },
      &done);
  run_until([&] { return done; });
}

// Runs an async function body in the page and gives its result as text
// (promises are awaited).
inline std::string page_value(WebKitWebView* view, const char* body) {
  struct Out {
    bool done = false;
    std::string text;
  } out;
  webkit_web_view_call_async_javascript_function(
      view, body, -1, nullptr, nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        auto* o = static_cast<Out*>(data);
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (error) {
          o->text = std::string("error: ") + error->message;
          g_error_free(error);
        } else {
          char* s = jsc_value_to_string(value);
          o->text = s ? s : "";
          g_free(s);
          g_object_unref(value);
        }
        o->done = true;
      },
      &out);
  run_until([&] { return out.done; });
  return out.text;
}

// Runs the page's script until it gives a non-empty text.
inline std::string wait_for_text(WebKitWebView* view, const std::string& body) {
  std::string text;
  run_until([&] {
    text = page_value(view, body.c_str());
    return !text.empty();
  });
  return text;
}

// A key pressed and released on the window as the X server would send it,
// so GTK's accelerators see it before the web view does. False when the
// keyboard has no key for `keyval`.
inline bool press_key(GtkWindow* window, guint keyval, GdkModifierType state) {
  GtkWidget* widget = GTK_WIDGET(window);
  GdkDisplay* display = gtk_widget_get_display(widget);
  GdkKeymapKey* keys = nullptr;
  gint count = 0;
  if (!gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &keys, &count)) return false;
  const guint16 code = static_cast<guint16>(keys[0].keycode);
  g_free(keys);
  for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
    GdkEvent* event = gdk_event_new(type);
    event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(widget)));
    event->key.send_event = TRUE;
    event->key.time = GDK_CURRENT_TIME;
    event->key.state = state;
    event->key.keyval = keyval;
    event->key.hardware_keycode = code;
    gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(display)));
    gtk_main_do_event(event);
    gdk_event_free(event);
  }
  return true;
}

}  // namespace test_support
