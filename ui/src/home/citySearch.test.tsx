// @vitest-environment jsdom
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { PlaceResult } from "../api/types";
import { forgetOnlineCache, mergeResults, rememberOnline, cachedOnline, searchOnlineCities, useCitySearch } from "./citySearch";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const feature = (name: unknown, lon: unknown, lat: unknown, more: Record<string, unknown> = {}, type = "Point") => ({
  type: "Feature",
  geometry: { type, coordinates: [lon, lat] },
  properties: { name, ...more },
});

function answering(body: unknown, status = 200) {
  const seen: { url: string; init: RequestInit }[] = [];
  const fetcher = (async (url: string, init: RequestInit) => {
    seen.push({ url, init });
    return new Response(typeof body === "string" ? body : JSON.stringify(body), { status });
  }) as unknown as typeof fetch;
  return { fetcher, seen };
}

describe("searchOnlineCities", () => {
  it("asks for cities and localities with the trimmed text only, without cookies or referrer", async () => {
    const { fetcher, seen } = answering({ features: [] });
    await searchOnlineCities("  Brno ", new AbortController().signal, fetcher);
    const url = new URL(seen[0].url);
    expect(url.origin + url.pathname).toBe("https://photon.komoot.io/api/");
    expect([...url.searchParams]).toEqual([
      ["q", "Brno"],
      ["limit", "8"],
      ["layer", "city"],
      ["layer", "locality"],
    ]);
    expect(seen[0].init).toMatchObject({ method: "GET", credentials: "omit", referrerPolicy: "no-referrer" });
  });

  it("keeps only well-formed points and labels them with the distinct name, state and country", async () => {
    const { fetcher } = answering({
      features: [
        feature("Praha", 14.42, 50.08, { state: "Praha", country: "Česko" }),
        feature("Lyon", 4.83, 45.76, { state: "Auvergne-Rhône-Alpes", country: "France" }),
        feature("Nowhere", 200, 10),
        feature("Pole", 0, 91),
        feature("Line", 1, 1, {}, "LineString"),
        feature(42, 1, 1),
        feature("Bad\u0007Name", 1, 1),
        feature("x".repeat(241), 1, 1),
        feature("Nan", "1", 1),
        { type: "Feature" },
        feature("  ", 3, 3, { state: " ", country: "  " }),
      ],
    });
    expect(await searchOnlineCities("pr", new AbortController().signal, fetcher)).toEqual([
      { label: "Praha, Česko", latitude: 50.08, longitude: 14.42 },
      { label: "Lyon, Auvergne-Rhône-Alpes, France", latitude: 45.76, longitude: 4.83 },
    ]);
  });

  it("looks at the first 20 features and gives at most 8", async () => {
    const features = Array.from({ length: 30 }, (_, i) => feature(i < 15 ? `Bad\n${i}` : `Town ${i}`, 1, i));
    const { fetcher } = answering({ features });
    const found = await searchOnlineCities("town", new AbortController().signal, fetcher);
    expect(found.map((r) => r.label)).toEqual(["Town 15", "Town 16", "Town 17", "Town 18", "Town 19"]);
  });

  it.each([
    ["a server error", answering({ features: [feature("A", 1, 1)] }, 503).fetcher],
    ["a body that is not JSON", answering("<html>").fetcher],
    ["a body without features", answering({ type: "FeatureCollection" }).fetcher],
    ["a network failure", (async () => Promise.reject(new TypeError("Failed to fetch"))) as unknown as typeof fetch],
  ])("gives nothing for %s", async (_, fetcher) => {
    expect(await searchOnlineCities("Paris", new AbortController().signal, fetcher)).toEqual([]);
  });

  it.each([["a"], [" b "], ["x".repeat(201)]])("asks nothing for the query %j", async (query) => {
    const { fetcher, seen } = answering({ features: [] });
    expect(await searchOnlineCities(query, new AbortController().signal, fetcher)).toEqual([]);
    expect(seen).toEqual([]);
  });

  it("gives up after 2.5 seconds and when the caller aborts", async () => {
    vi.useFakeTimers();
    try {
      const signals: AbortSignal[] = [];
      const hanging = ((_: string, init: RequestInit) =>
        new Promise((_resolve, reject) => {
          signals.push(init.signal!);
          init.signal!.addEventListener("abort", () => reject(new DOMException("aborted", "AbortError")));
        })) as unknown as typeof fetch;
      const slow = searchOnlineCities("Rome", new AbortController().signal, hanging);
      await vi.advanceTimersByTimeAsync(2499);
      expect(signals[0].aborted).toBe(false);
      await vi.advanceTimersByTimeAsync(1);
      expect(await slow).toEqual([]);

      const outer = new AbortController();
      const aborted = searchOnlineCities("Rome", outer.signal, hanging);
      outer.abort();
      expect(await aborted).toEqual([]);
      expect(signals[1].aborted).toBe(true);
    } finally {
      vi.useRealTimers();
    }
  });
});

const place = (label: string, latitude: number, longitude: number): PlaceResult => ({ label, latitude, longitude });

describe("merging local and online results", () => {
  it("drops online places near a local one or with its name, and keeps the rest after the local ones", () => {
    const local = [place("Prague, Prague, Czechia", 50.088, 14.421)];
    const online = [
      place("Praha, Česko", 50.093, 14.426),
      place("Prague, Prague, Czechia", 10, 10),
      place("Prague, Oklahoma, United States", 35.49, -96.68),
      place("Praha, Other", 50.108, 14.401),
    ];
    expect(mergeResults(local, online).map((r) => r.label)).toEqual([
      "Prague, Prague, Czechia",
      "Prague, Oklahoma, United States",
      "Praha, Other",
    ]);
  });

  it("cuts the list to 12", () => {
    const local = Array.from({ length: 8 }, (_, i) => place(`L${i}`, i, 0));
    const online = Array.from({ length: 8 }, (_, i) => place(`O${i}`, i, 50));
    expect(mergeResults(local, online)).toHaveLength(12);
  });
});

describe("the online cache", () => {
  beforeEach(() => forgetOnlineCache());

  it("keeps 50 queries, forgetting the oldest first, and never an empty answer", () => {
    for (let i = 0; i < 51; i++) rememberOnline(`q${i}`, [place(`P${i}`, 0, 0)]);
    expect(cachedOnline("q0")).toBeUndefined();
    expect(cachedOnline("q1")).toBeDefined();
    expect(cachedOnline("q50")).toBeDefined();
    rememberOnline("empty", []);
    expect(cachedOnline("empty")).toBeUndefined();
  });
});

describe("useCitySearch", () => {
  let host: HTMLDivElement;
  let root: Root;
  let shown: { items: PlaceResult[]; searching: boolean };
  const local = vi.fn(async (q: string) => [place(`${q} local`, 1, 1)]);
  const online = vi.fn(async (q: string) => [place(`${q} online`, 9, 9)]);

  function Probe({ query }: { query: string }) {
    shown = useCitySearch(query, local, online);
    return null;
  }
  const show = (query: string) => act(() => root.render(<Probe query={query} />));

  beforeEach(() => {
    vi.useFakeTimers();
    forgetOnlineCache();
    local.mockClear();
    online.mockClear();
    host = document.createElement("div");
    root = createRoot(host);
  });
  afterEach(() => {
    act(() => root.unmount());
    vi.useRealTimers();
  });

  it("shows local matches after 120 ms and merges the online ones after 700 ms", async () => {
    show("Br");
    expect(shown).toEqual({ items: [], searching: true });
    await act(() => vi.advanceTimersByTimeAsync(120));
    expect(shown.items.map((r) => r.label)).toEqual(["Br local"]);
    expect(shown.searching).toBe(true);
    await act(() => vi.advanceTimersByTimeAsync(580));
    expect(shown.items.map((r) => r.label)).toEqual(["Br local", "Br online"]);
    expect(shown.searching).toBe(false);
  });

  it("answers a query typed again from the cache, and drops the answers of an older query", async () => {
    show("Br");
    await act(() => vi.advanceTimersByTimeAsync(700));
    show("Brn");
    await act(() => vi.advanceTimersByTimeAsync(300));
    show("Br");
    // The online answer for "Br" is still the newest one; local answers are
    // asked again.
    expect(shown.items.map((r) => r.label)).toEqual(["Br online"]);
    await act(() => vi.advanceTimersByTimeAsync(120));
    expect(shown.items.map((r) => r.label)).toEqual(["Br local", "Br online"]);
    await act(() => vi.advanceTimersByTimeAsync(580));
    expect(online.mock.calls.map((c) => c[0])).toEqual(["Br"]);
    expect(local.mock.calls.map((c) => c[0])).toEqual(["Br", "Brn", "Br"]);
  });

  it("gives nothing and does not search for fewer than two characters", async () => {
    show(" B ");
    await act(() => vi.advanceTimersByTimeAsync(1000));
    expect(shown).toEqual({ items: [], searching: false });
    expect(local).not.toHaveBeenCalled();
  });

  it("keeps the local matches when the places search fails", async () => {
    local.mockRejectedValueOnce(new Error("gone"));
    show("Oslo");
    await act(() => vi.advanceTimersByTimeAsync(700));
    expect(shown.items.map((r) => r.label)).toEqual(["Oslo online"]);
  });
});
