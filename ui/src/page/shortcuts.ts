// The one table of named shortcuts, how a key event matches one, and how
// their keys are written for tooltips, screen readers and the shortcuts
// sheet. "primary" is Command on the Mac and Control elsewhere.
//
// Screen history: on the Mac, Command+[ and Command+]. Elsewhere the
// window's Go menu binds Alt+Left and Alt+Right (as browsers there do), and
// Control+[ and Control+] stay with the page for the previous and next
// group: an application accelerator runs before the page sees its key.
import type { Platform } from "./catalogue";

type Binding = { key: string; primary?: boolean; shift?: boolean; alt?: boolean; platform?: "mac" | "nonMac" };

export const shortcutTable = {
  help: [{ key: "/", primary: true }, { key: "?" }],
  choose: [{ key: "o", primary: true }],
  settings: [{ key: ",", primary: true }],
  continue: [{ key: "Enter", primary: true }],
  undo: [{ key: "z", primary: true }],
  redo: [
    { key: "z", primary: true, shift: true },
    { key: "y", primary: true, platform: "nonMac" },
  ],
  undoEdit: [{ key: "z", primary: true }],
  redoEdit: [
    { key: "z", primary: true, shift: true },
    { key: "y", primary: true, platform: "nonMac" },
  ],
  back: [{ key: "Escape" }],
  historyBack: [
    { key: "[", primary: true, platform: "mac" },
    { key: "ArrowLeft", alt: true, platform: "nonMac" },
  ],
  historyForward: [
    { key: "]", primary: true, platform: "mac" },
    { key: "ArrowRight", alt: true, platform: "nonMac" },
  ],
  previous: [
    { key: "ArrowLeft", primary: true },
    { key: "[", primary: true, platform: "nonMac" },
  ],
  next: [
    { key: "ArrowRight", primary: true },
    { key: "]", primary: true, platform: "nonMac" },
  ],
  previousSet: [{ key: "ArrowLeft", primary: true }],
  nextSet: [{ key: "ArrowRight", primary: true }],
  rename: [{ key: "r", primary: true }],
  selectAll: [{ key: "a", primary: true }],
  deleteSelection: [{ key: "Backspace" }, { key: "Delete" }],
  deleteGroup: [{ key: "Backspace", primary: true }],
  keepPhoto: [{ key: "k" }],
} satisfies Record<string, Binding[]>;

export type ShortcutName = keyof typeof shortcutTable;

export type KeyLike = Pick<
  KeyboardEvent,
  "key" | "metaKey" | "ctrlKey" | "altKey" | "shiftKey" | "repeat" | "isComposing" | "keyCode" | "defaultPrevented"
>;

export function bindings(name: ShortcutName, platform: Platform): Binding[] {
  const mac = platform === "mac";
  return (shortcutTable[name] as Binding[]).filter(
    (b) => !b.platform || (b.platform === "mac" ? mac : !mac),
  );
}

const isLetter = (key: string) => key.length === 1 && key.toLowerCase() !== key.toUpperCase();

export function matches(name: ShortcutName, event: KeyLike, platform: Platform): boolean {
  if (event.defaultPrevented || event.repeat || event.isComposing || event.keyCode === 229) return false;
  const mac = platform === "mac";
  return bindings(name, platform).some((b) => {
    const sameKey = isLetter(b.key) ? event.key.toLowerCase() === b.key.toLowerCase() : event.key === b.key;
    if (!sameKey || event.altKey !== !!b.alt) return false;
    const primary = !!b.primary;
    if (event.metaKey !== (mac && primary)) return false;
    if (event.ctrlKey !== (!mac && primary)) return false;
    // Punctuation may need Shift on some keyboards.
    if (b.key.length === 1 && !isLetter(b.key)) return true;
    return event.shiftKey === !!b.shift;
  });
}

export function isTextField(element: Element | null): boolean {
  if (!element) return false;
  const tag = element.tagName;
  if (tag === "INPUT" || tag === "TEXTAREA" || tag === "SELECT") return true;
  if (element.getAttribute("role") === "textbox") return true;
  const editable = element.getAttribute("contenteditable");
  return editable !== null && editable !== "false";
}

// Whether a key event is none of the page's business.
export function ignoredForShortcuts(event: KeyboardEvent): boolean {
  if (event.defaultPrevented || event.repeat || event.isComposing || event.keyCode === 229) return true;
  const target = event.target instanceof Element ? event.target : null;
  const focused = document.activeElement;
  if (isTextField(target) || isTextField(focused)) return true;
  if (target?.closest("[inert]") || focused?.closest("[inert]")) return true;
  return overlayShown();
}

// Whether a dialog (or a menu) holds the keyboard. One that is fading out,
// or that goes with a leaving screen, holds nothing: a key pressed just
// after a confirmation closes is the user's next step.
export function overlayShown(selector = '[aria-modal="true"], [role="menu"]'): boolean {
  for (const overlay of document.querySelectorAll(selector)) if (!overlay.closest(".overlay.leaving, [data-leaving]")) return true;
  return false;
}

const keyName = (key: string): string => {
  switch (key) {
    case "ArrowLeft":
      return "←";
    case "ArrowRight":
      return "→";
    case " ":
      return "Space";
    case "Escape":
      return "Esc";
    case "Enter":
    case "Backspace":
    case "Delete":
      return key;
    default:
      return key.toUpperCase();
  }
};

// For tooltips: "⌘Z", "Ctrl+Shift+Z / Ctrl+Y".
export function keyLabel(name: ShortcutName, platform: Platform): string {
  const mac = platform === "mac";
  const labels = bindings(name, platform).map(
    (b) => `${b.primary ? (mac ? "⌘" : "Ctrl+") : ""}${b.alt ? (mac ? "⌥" : "Alt+") : ""}${b.shift ? "Shift+" : ""}${keyName(b.key)}`,
  );
  return [...new Set(labels)].join(" / ");
}

// For aria-keyshortcuts.
export function ariaKeys(name: ShortcutName, platform: Platform): string {
  const mac = platform === "mac";
  return bindings(name, platform)
    .map((b) => `${b.primary ? (mac ? "Meta+" : "Control+") : ""}${b.alt ? "Alt+" : ""}${b.shift ? "Shift+" : ""}${b.key}`)
    .join(" ");
}

// The caps of one binding as the shortcuts sheet draws them.
export function keyCaps(binding: Binding, platform: Platform): string[] {
  const mac = platform === "mac";
  const caps: string[] = [];
  if (binding.primary) caps.push(mac ? "⌘" : "Ctrl");
  if (binding.alt) caps.push(mac ? "⌥" : "Alt");
  if (binding.shift) caps.push(mac ? "⇧" : "Shift");
  caps.push(capOf(binding.key, mac));
  return caps;
}

function capOf(key: string, mac: boolean): string {
  if (mac) {
    const macCap: Record<string, string> = { Enter: "↩", Backspace: "⌫", Delete: "⌦", Escape: "esc" };
    if (macCap[key]) return macCap[key];
  }
  if (key === "ArrowLeft") return "←";
  if (key === "ArrowRight") return "→";
  if (key === " ") return "Space";
  if (key === "Escape") return "Esc";
  if (Array.from(key).length === 1) return key.toUpperCase();
  return key;
}

export type Chord = string[];

// The chords of a sheet row: the bindings of one shortcut, or of a pair
// interleaved (first of each, then second of each).
export function rowChords(names: ShortcutName[], platform: Platform): Chord[] {
  const lists = names.map((n) => bindings(n, platform));
  const longest = Math.max(0, ...lists.map((l) => l.length));
  const chords: Chord[] = [];
  for (let i = 0; i < longest; i++) for (const list of lists) if (list[i]) chords.push(keyCaps(list[i], platform));
  return chords;
}
