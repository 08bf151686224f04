/*
 * Catches drags from the file manager on a GTK view before the view handles them, and turns them
 * into JSON events passed to the `send` callback. `install` gives the view one `Dropping` state,
 * which is freed with the view and shared by four signal handlers. Motion sends "enter" and then
 * "over"; leave sends "leave" only after an enter; a drop asks for the URI list; the data handler
 * sends "drop" with the parsed local paths and finishes the drag. Drags that offer no
 * "text/uri-list" return FALSE and stay with the view.
 */
#include "app/drops.hpp"

#include "common/text.hpp"

namespace app::drops {
namespace {

constexpr const char* kUriList = "text/uri-list";

// Shared by the four handlers of one view. `inside` keeps "enter" and "leave" paired. `awaiting`
// marks data that one of this code's own drops asked for, so data answering any other request
// passes on untouched.
struct Dropping {
  Send send;
  void* target;
  bool inside = false;   // an "enter" was sent for the current drag
  bool awaiting = false;  // a drop asked for the data
};

// Gives the URI list atom when the drag offers one that the view's destination accepts, else
// GDK_NONE. The single-entry target list only serves this query and is released at once.
GdkAtom uri_list_target(GtkWidget* view, GdkDragContext* context) {
  GtkTargetEntry entry{const_cast<char*>(kUriList), 0, 0};
  GtkTargetList* list = gtk_target_list_new(&entry, 1);
  GdkAtom found = gtk_drag_dest_find_target(view, context, list);
  gtk_target_list_unref(list);
  return found;
}

// Returning TRUE claims the motion from the view and reports a copy. The first motion after an
// enter-less state sends "enter"; each later one sends "over".
gboolean on_motion(GtkWidget* view, GdkDragContext* context, gint, gint, guint time, gpointer data) {
  auto* state = static_cast<Dropping*>(data);
  if (uri_list_target(view, context) == GDK_NONE) return FALSE;  // the page's own drag
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  state->send(state->target, event_payload(state->inside ? "over" : "enter", {}));
  state->inside = true;
  return TRUE;
}

void on_leave(GtkWidget*, GdkDragContext*, guint, gpointer data) {
  auto* state = static_cast<Dropping*>(data);
  if (!state->inside) return;
  state->inside = false;
  state->send(state->target, event_payload("leave", {}));
}

gboolean on_drop(GtkWidget* view, GdkDragContext* context, gint, gint, guint time, gpointer data) {
  auto* state = static_cast<Dropping*>(data);
  GdkAtom target = uri_list_target(view, context);
  if (target == GDK_NONE) return FALSE;
  // Set before the request, so that on_data can tell that the data answers this drop.
  state->awaiting = true;
  gtk_drag_get_data(view, context, target, time);
  return TRUE;
}

void on_data(GtkWidget* view, GdkDragContext* context, gint, gint, GtkSelectionData* selection, guint, guint time,
             gpointer data) {
  auto* state = static_cast<Dropping*>(data);
  if (!state->awaiting) return;
  state->awaiting = false;
  state->inside = false;
  // The view must not also treat this as a drop into the page.
  g_signal_stop_emission_by_name(view, "drag-data-received");
  std::vector<std::string> paths;
  if (gtk_selection_data_get_length(selection) > 0) {
    const auto* bytes = reinterpret_cast<const char*>(gtk_selection_data_get_data(selection));
    paths = paths_from_uri_list(std::string_view(bytes, static_cast<size_t>(gtk_selection_data_get_length(selection))));
  }
  state->send(state->target, event_payload("drop", paths));
  // The drag counts as a success only when at least one path came through; delete is FALSE, so the
  // source keeps its files.
  gtk_drag_finish(context, !paths.empty(), FALSE, time);
}

}  // namespace

std::vector<std::string> paths_from_uri_list(std::string_view text) {
  std::vector<std::string> paths;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
    while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
    if (line.empty() || line.front() == '#') continue;
    std::string uri(line);
    gchar* host = nullptr;
    gchar* path = g_filename_from_uri(uri.c_str(), &host, nullptr);
    const bool local = host == nullptr || std::string_view(host) == "localhost";
    if (path && local && common::is_valid_utf8(path)) paths.emplace_back(path);
    g_free(host);
    g_free(path);
  }
  return paths;
}

// "paths" is always present and is an empty array for every event other than "drop".
common::json::Value event_payload(std::string_view type, const std::vector<std::string>& paths) {
  common::json::Value payload = common::json::Value::object();
  payload["type"] = std::string(type);
  common::json::Value list = common::json::Value::array();
  for (const auto& path : paths) list.push_back(path);
  payload["paths"] = std::move(list);
  return payload;
}

void install(GtkWidget* view, Send send, void* target) {
  // The state belongs to the view's object data and is deleted when the view is finalized. The
  // handlers get the same pointer, so it lives exactly as long as they can fire.
  auto* state = new Dropping{send, target};
  g_object_set_data_full(G_OBJECT(view), "norvale-dropping", state,
                         +[](gpointer data) { delete static_cast<Dropping*>(data); });
  g_signal_connect(view, "drag-motion", G_CALLBACK(on_motion), state);
  g_signal_connect(view, "drag-leave", G_CALLBACK(on_leave), state);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drop), state);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_data), state);
}

}  // namespace app::drops
