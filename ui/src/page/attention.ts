// The page asks for the user's attention when long work ends while the
// window is in the background, and says what ended: where the window
// cannot be marked (Wayland), these words become a desktop notification.
import type { Screen } from "./appState";
import { messages } from "./catalogue";
import { basename } from "./format";

export type AttentionWords = { title: string; body: string };

// The words for a change of screen, or null when the change ends no long
// work. `folder` is the review's source folder, when known.
export function attentionFor(from: Screen, to: Screen, folder: string | null): AttentionWords | null {
  const t = messages.attention;
  const name = folder ? basename(folder) : null;
  if (from === "scanning" && to === "review") return { title: t.scanned, body: t.scannedBody(name) };
  if (from === "moving" && to === "done") return { title: t.moved, body: t.movedBody(name) };
  if (from === "moving" && to === "recovery") return { title: t.stopped, body: t.stoppedBody(name) };
  if (from === "undoing" && to === "undone") return { title: t.undone, body: t.undoneBody(name) };
  return null;
}
