import { describe, expect, it } from "vitest";
import { keyCaps, keyLabel, matches, rowChords, type KeyLike, type ShortcutName } from "./shortcuts";
import type { Platform } from "./catalogue";

const key = (k: string, mods: Partial<KeyLike> = {}): KeyLike => ({
  key: k,
  metaKey: false,
  ctrlKey: false,
  altKey: false,
  shiftKey: false,
  repeat: false,
  isComposing: false,
  keyCode: 0,
  defaultPrevented: false,
  ...mods,
});

describe("matching", () => {
  it.each<[ShortcutName, KeyLike, Platform, boolean]>([
    ["help", key("?", { shiftKey: true }), "linux", true],
    ["help", key("/", { ctrlKey: true }), "linux", true],
    ["help", key("/", { metaKey: true }), "linux", false],
    ["choose", key("O", { ctrlKey: true, shiftKey: false }), "linux", true],
    ["choose", key("o", { metaKey: true }), "mac", true],
    ["choose", key("o", { metaKey: true, ctrlKey: true }), "mac", false],
    ["choose", key("o", { ctrlKey: true, altKey: true }), "linux", false],
    ["undoEdit", key("z", { ctrlKey: true }), "linux", true],
    ["undoEdit", key("z", { ctrlKey: true, shiftKey: true }), "linux", false],
    ["redoEdit", key("Z", { ctrlKey: true, shiftKey: true }), "linux", true],
    ["redoEdit", key("y", { ctrlKey: true }), "linux", true],
    ["redoEdit", key("y", { metaKey: true }), "mac", false],
    ["historyBack", key("[", { metaKey: true }), "mac", true],
    ["historyBack", key("[", { ctrlKey: true }), "linux", false],
    ["historyBack", key("ArrowLeft", { altKey: true }), "linux", true],
    ["historyForward", key("ArrowRight", { altKey: true }), "linux", true],
    ["historyBack", key("ArrowLeft", { altKey: true }), "mac", false],
    ["historyBack", key("ArrowLeft", { altKey: true, ctrlKey: true }), "linux", false],
    ["previous", key("ArrowLeft", { altKey: true }), "linux", false],
    ["next", key("]", { ctrlKey: true }), "linux", true],
    ["previous", key("[", { ctrlKey: true }), "linux", true],
    ["back", key("Escape"), "linux", true],
    ["back", key("Escape", { repeat: true }), "linux", false],
    ["back", key("Escape", { defaultPrevented: true }), "linux", false],
    ["keepPhoto", key("k", { isComposing: true }), "linux", false],
    ["keepPhoto", key("k", { keyCode: 229 }), "linux", false],
    ["keepPhoto", key("K"), "linux", true],
  ])("%s against %j on %s: %s", (name, event, platform, expected) => {
    expect(matches(name, event, platform)).toBe(expected);
  });
});

describe("labels", () => {
  it.each<[ShortcutName, Platform, string]>([
    ["undo", "mac", "⌘Z"],
    ["undo", "linux", "Ctrl+Z"],
    ["redo", "linux", "Ctrl+Shift+Z / Ctrl+Y"],
    ["redo", "mac", "⌘Shift+Z"],
    ["help", "linux", "Ctrl+/ / ?"],
    ["back", "linux", "Esc"],
    ["previous", "mac", "⌘←"],
    ["deleteSelection", "linux", "Backspace / Delete"],
    ["historyBack", "linux", "Alt+←"],
    ["historyForward", "mac", "⌘]"],
  ])("%s on %s reads %s", (name, platform, label) => {
    expect(keyLabel(name, platform)).toBe(label);
  });

  it("key caps follow the platform", () => {
    expect(keyCaps({ key: "Enter", primary: true }, "mac")).toEqual(["⌘", "↩"]);
    expect(keyCaps({ key: "Enter", primary: true }, "linux")).toEqual(["Ctrl", "Enter"]);
    expect(keyCaps({ key: "z", primary: true, shift: true }, "linux")).toEqual(["Ctrl", "Shift", "Z"]);
    expect(keyCaps({ key: "Escape" }, "mac")).toEqual(["esc"]);
    expect(keyCaps({ key: "Escape" }, "linux")).toEqual(["Esc"]);
  });

  it("a pair's chords interleave; screen history is Alt+arrows off the Mac", () => {
    expect(rowChords(["previous", "next"], "linux")).toEqual([["Ctrl", "←"], ["Ctrl", "→"], ["Ctrl", "["], ["Ctrl", "]"]]);
    expect(rowChords(["historyBack", "historyForward"], "linux")).toEqual([["Alt", "←"], ["Alt", "→"]]);
    expect(rowChords(["historyBack", "historyForward"], "mac")).toEqual([["⌘", "["], ["⌘", "]"]]);
  });
});
