import { describe, expect, it } from "vitest";
import type { Screen } from "./appState";
import { attentionFor } from "./attention";

describe("attention", () => {
  it.each<[Screen, Screen, string | null, string, string]>([
    ["scanning", "review", "/home/ann/Pictures/Holidays/", "Scan complete", "“Holidays” is ready to review."],
    ["moving", "done", "/home/ann/Holidays", "Move complete", "The photos in “Holidays” are sorted."],
    ["moving", "recovery", "/home/ann/Holidays", "The move didn't finish", "Open Norvale to finish the move in “Holidays”."],
    ["undoing", "undone", null, "Undo complete", "Your photos are back where they were."],
  ])("%s to %s says what ended", (from, to, folder, title, body) => {
    expect(attentionFor(from, to, folder)).toEqual({ title, body });
  });

  it.each<[Screen, Screen]>([
    ["welcome", "scanning"],
    ["scanning", "welcome"],
    ["review", "move"],
    ["move", "moving"],
    ["loading", "recovery"],
    ["undoing", "recovery"],
    ["review", "review"],
  ])("%s to %s ends no long work", (from, to) => {
    expect(attentionFor(from, to, "/x")).toBeNull();
  });
});
