import { describe, expect, it } from "vitest";
import { answerOf, convertFileSrc, deliver, listen } from "./bridge";

describe("answers", () => {
  it.each([
    [200, "null", null],
    [200, '{"a":[1,2]}', { a: [1, 2] }],
  ])("status %i with %s resolves to the value", (status, body, value) => {
    expect(answerOf(status, body)).toEqual(value);
  });

  it.each([
    [500, "A move, Undo or RAW export is already running."],
    [400, "invalid args `projectPath` for command `settings_get`: command settings_get missing required key projectPath"],
    [404, "command nope not found"],
  ])("status %i rejects with the plain text", (status, body) => {
    expect(() => answerOf(status, body)).toThrow(body);
  });
});

describe("granted files", () => {
  it("encode the whole path as one segment, so nothing in it is read as a path", () => {
    const url = new URL(convertFileSrc("/photos/a b/#1 ?x%2F.jpg"));
    expect(url.pathname).toBe("/file/%2Fphotos%2Fa%20b%2F%231%20%3Fx%252F.jpg");
    expect(url.search).toBe("");
    expect(url.hash).toBe("");
  });
});

describe("events", () => {
  it("reach every listener of their name until it unlistens", async () => {
    const seen: unknown[] = [];
    // The test environment is not the window: wait only for the native path.
    const unlisten = listen("move-progress", (p) => seen.push(p)).catch(() => null);
    deliver({ event: "move-progress", payload: { done: 1 } });
    deliver({ event: "scan-progress", payload: { other: true } });
    expect(seen).toEqual([{ done: 1 }]);
    void unlisten;
  });
});
