import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ThumbnailResult } from "../../api/types";
import { PreviewCache } from "./previewCache";
import { kInFlight, ThumbnailQueue } from "./thumbnailQueue";

// A program whose thumbnail answers the test gives one by one.
function thumbnailProgram() {
  const asked: { id: string; retryErrors: boolean; answer: (r: ThumbnailResult | Error) => void }[] = [];
  const queue = new ThumbnailQueue(
    (id, retryErrors) =>
      new Promise<ThumbnailResult>((resolve, reject) =>
        asked.push({ id, retryErrors, answer: (r) => (r instanceof Error ? reject(r) : resolve(r)) }),
      ),
  );
  const answer = async (index: number, result: ThumbnailResult | Error) => {
    asked[index].answer(result);
    await vi.advanceTimersByTimeAsync(0);
  };
  return { queue, asked, answer };
}

const ready = (id: string): ThumbnailResult => ({ status: "ready", url: `data:${id}` });
const pending: ThumbnailResult = { status: "pending", url: null };
const error: ThumbnailResult = { status: "error", url: null };

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("thumbnail queue", () => {
  it("runs at most six requests at once, the tile that asked last first", async () => {
    const { queue, asked, answer } = thumbnailProgram();
    const got: string[] = [];
    for (let i = 0; i < 20; i++) queue.subscribe(`t${i}`, (url) => url && got.push(url));
    // The first six asked as they came; the rest wait on the stack.
    expect(asked.map((a) => a.id)).toEqual(["t0", "t1", "t2", "t3", "t4", "t5"]);
    await answer(0, ready("t0"));
    expect(asked.length).toBe(kInFlight + 1);
    expect(asked[6].id).toBe("t19");
    await answer(1, ready("t1"));
    expect(asked[7].id).toBe("t18");
    expect(got).toEqual(["data:t0", "data:t1"]);
  });

  it("drops an id whose last tile left before it was sent", async () => {
    const { queue, asked, answer } = thumbnailProgram();
    for (let i = 0; i < 6; i++) queue.subscribe(`t${i}`, () => undefined);
    const leave = queue.subscribe("gone", () => undefined);
    queue.subscribe("stays", () => undefined);
    leave();
    await answer(0, ready("t0"));
    await answer(1, ready("t1"));
    expect(asked.map((a) => a.id).slice(6)).toEqual(["stays"]);
  });

  it("asks a pending thumbnail again 1,500 ms later while a tile shows it", async () => {
    const { queue, asked, answer } = thumbnailProgram();
    const leave = queue.subscribe("p", () => undefined);
    await answer(0, pending);
    expect(queue.status("p")).toBe("loading");
    await vi.advanceTimersByTimeAsync(1499);
    expect(asked.length).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(asked.length).toBe(2);
    await answer(1, pending);
    leave();
    await vi.advanceTimersByTimeAsync(5000);
    expect(asked.length).toBe(2);
  });

  it("asks an erroring thumbnail six times, once more without retrying errors, then shows it failed", async () => {
    const { queue, asked, answer } = thumbnailProgram();
    const leave = queue.subscribe("e", () => undefined);
    for (let i = 0; i < 7; i++) {
      await answer(i, i % 2 ? error : new Error("no connection"));
      await vi.advanceTimersByTimeAsync(1500);
    }
    expect(asked.map((a) => a.retryErrors)).toEqual([true, true, true, true, true, true, false]);
    expect(queue.status("e")).toBe("failed");
    await vi.advanceTimersByTimeAsync(10_000);
    expect(asked.length).toBe(7);
    // Scrolled away and back: a new first listener starts from nothing.
    leave();
    queue.subscribe("e", () => undefined);
    expect(asked.length).toBe(8);
    expect(asked[7].retryErrors).toBe(true);
  });

  it("never asks an unavailable thumbnail again until reset", async () => {
    const { queue, asked, answer } = thumbnailProgram();
    const leave = queue.subscribe("raw", () => undefined);
    await answer(0, { status: "unavailable", url: null });
    expect(queue.status("raw")).toBe("unavailable");
    leave();
    queue.subscribe("raw", () => undefined);
    await vi.advanceTimersByTimeAsync(5000);
    expect(asked.length).toBe(1);
    queue.reset();
    expect(asked.length).toBe(2);
  });

  it("a reset ignores answers under way and asks the listened ids again", async () => {
    const { queue, asked, answer } = thumbnailProgram();
    const seen: (string | null)[] = [];
    queue.subscribe("a", (url) => seen.push(url));
    queue.reset();
    expect(seen).toEqual([null]);
    // The old request still completes, unseen; the new one is asked at once.
    expect(asked.map((a) => a.id)).toEqual(["a", "a"]);
    await answer(0, ready("old"));
    expect(queue.peek("a")).toBeNull();
    await answer(1, ready("new"));
    expect(queue.peek("a")).toBe("data:new");
    expect(seen).toEqual([null, "data:new"]);
  });

  it("gives a ready thumbnail to a new tile at once, without asking", async () => {
    const { queue, asked, answer } = thumbnailProgram();
    queue.subscribe("a", () => undefined);
    await answer(0, ready("a"));
    const seen: (string | null)[] = [];
    queue.subscribe("a", (url) => seen.push(url));
    expect(seen).toEqual(["data:a"]);
    expect(asked.length).toBe(1);
  });
});

describe("preview cache", () => {
  function cacheProgram() {
    const loaded: string[] = [];
    const decoded: string[] = [];
    const cache = new PreviewCache(
      async (id, edge) => {
        loaded.push(`${id}@${edge}`);
        return id === "none" ? null : `url:${id}`;
      },
      2048,
      async (url) => {
        decoded.push(url);
        return {} as HTMLImageElement;
      },
    );
    return { cache, loaded, decoded };
  }

  it("keeps eight previews and drops the least recently used with its decoded image", async () => {
    const { cache, loaded } = cacheProgram();
    for (let i = 1; i <= 8; i++) await cache.load(`p${i}`);
    cache.warm(["p1"]);
    await vi.advanceTimersByTimeAsync(0);
    expect(cache.decoded("p1")).toBe(true);
    // Opening the others again leaves p1, decoded, the least recently used.
    for (let i = 2; i <= 8; i++) await cache.load(`p${i}`);
    await cache.load("p9");
    expect(cache.peek("p1")).toBeNull();
    expect(cache.decoded("p1")).toBe(false);
    expect(cache.peek("p2")).toBe("url:p2");
    expect(loaded[0]).toBe("p1@2048");
    // Cached previews are never asked again.
    expect(loaded.filter((l) => l.startsWith("p2@")).length).toBe(1);
  });

  it("shares a pending load and stores nothing it did not get", async () => {
    const { cache, loaded } = cacheProgram();
    const [a, b] = await Promise.all([cache.load("x"), cache.load("x")]);
    expect([a, b]).toEqual(["url:x", "url:x"]);
    expect(loaded).toEqual(["x@2048"]);
    expect(await cache.load("none")).toBeNull();
    expect(cache.peek("none")).toBeNull();
  });

  it.each([
    ["forward from 10", 1, ["11", "9", "12", "13"]],
    ["back from 10", -1, ["9", "11", "8", "7"]],
  ])("warms the neighbours %s in order, two at a time", async (_, step, order) => {
    const { cache, decoded } = cacheProgram();
    const at = 10;
    cache.warm([at + step, at - step, at + 2 * step, at + 3 * step].map(String));
    await vi.advanceTimersByTimeAsync(0);
    expect(decoded).toEqual(order.map((id) => `url:${id}`));
  });

  it("a clear drops everything and ignores a load under way", async () => {
    let give!: (url: string) => void;
    const cache = new PreviewCache(() => new Promise((resolve) => (give = resolve)), 0);
    const loading = cache.load("a");
    cache.clear();
    give("url:a");
    expect(await loading).toBeNull();
    expect(cache.peek("a")).toBeNull();
  });
});
