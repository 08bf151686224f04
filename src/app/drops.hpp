// Files and folders dragged onto the window from the file manager.
//
// The web view itself sees only what a drop inside the page carries, which
// holds no native paths. The shell therefore catches drags that offer
// "text/uri-list" before the view does and tells the page as "drag-drop"
// events: {"type": "enter" | "over" | "leave" | "drop", "paths": [...]}; the
// paths travel with "drop" only. Drags without a URI list (text or images
// dragged within the page) go on to the view unchanged.
#pragma once

#include <gtk/gtk.h>

#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"

namespace app::drops {

// The local paths of a "text/uri-list" text: one URI per line (CRLF or LF),
// "#" lines are comments. Only file URIs of this computer (no host, or
// "localhost") count; each is decoded once. Paths that are not UTF-8 are
// left out: the page and the commands speak UTF-8 text only.
std::vector<std::string> paths_from_uri_list(std::string_view text);

common::json::Value event_payload(std::string_view type, const std::vector<std::string>& paths);

// Connects the drag signals of `view`; `send` gets each event's payload on
// the main thread.
using Send = void (*)(void* target, const common::json::Value& payload);
void install(GtkWidget* view, Send send, void* target);

}  // namespace app::drops
