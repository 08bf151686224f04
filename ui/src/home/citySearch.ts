// City search for the Home chooser: the places table built into the program,
// merged with the online city search (Photon by komoot, OpenStreetMap data),
// which the page asks directly. Only the typed text leaves the computer: no
// cookies, no referrer, HTTPS only, and an answer that takes longer than
// 2.5 seconds is dropped. The page's content security policy lets it reach
// this one origin besides its own.
import { useEffect, useState } from "react";
import type { PlaceResult } from "../api/types";

export const kCitySearchOrigin = "https://photon.komoot.io";
export const kCitySearchEndpoint = `${kCitySearchOrigin}/api/`;

const kOnlineLimit = 8;
const kFeaturesLooked = 20;
const kOnlineTimeoutMs = 2500;
const kMaxQuery = 200;
const kMaxLabel = 240;
const kListLimit = 12;
const kLocalDelayMs = 120;
const kOnlineDelayMs = 700;
const kCacheSize = 50;
const kNearDegrees = 0.01;

const length = (text: string) => Array.from(text).length;

const text = (v: unknown): string | null => (typeof v === "string" && v.trim() !== "" ? v.trim() : null);

function resultOf(feature: unknown): PlaceResult | null {
  if (typeof feature !== "object" || feature === null) return null;
  const { geometry, properties } = feature as { geometry?: unknown; properties?: unknown };
  if (typeof geometry !== "object" || geometry === null) return null;
  const { type, coordinates } = geometry as { type?: unknown; coordinates?: unknown };
  if (type !== "Point" || !Array.isArray(coordinates) || coordinates.length !== 2) return null;
  const [longitude, latitude] = coordinates;
  if (typeof longitude !== "number" || typeof latitude !== "number") return null;
  if (!Number.isFinite(longitude) || !Number.isFinite(latitude) || Math.abs(longitude) > 180 || Math.abs(latitude) > 90)
    return null;
  if (typeof properties !== "object" || properties === null) return null;
  const p = properties as Record<string, unknown>;
  if (typeof p.name !== "string") return null;
  const parts: string[] = [];
  for (const key of ["name", "state", "country"]) {
    const part = text(p[key]);
    if (part !== null && !parts.includes(part)) parts.push(part);
  }
  const label = parts.join(", ");
  if (label === "" || length(label) > kMaxLabel || Array.from(label).some((c) => c.codePointAt(0)! < 32)) return null;
  return { label, latitude, longitude };
}

// Up to 8 cities for the query; every failure gives an empty list.
export async function searchOnlineCities(
  query: string,
  signal: AbortSignal,
  fetcher: typeof fetch = (...args) => fetch(...args),
): Promise<PlaceResult[]> {
  const q = query.trim();
  if (length(q) < 2 || length(query) > kMaxQuery || signal.aborted) return [];
  const own = new AbortController();
  const abort = () => own.abort();
  signal.addEventListener("abort", abort);
  const timer = setTimeout(abort, kOnlineTimeoutMs);
  try {
    const url = new URL(kCitySearchEndpoint);
    url.searchParams.set("q", q);
    url.searchParams.set("limit", String(kOnlineLimit));
    url.searchParams.append("layer", "city");
    url.searchParams.append("layer", "locality");
    const response = await fetcher(url.toString(), {
      method: "GET",
      credentials: "omit",
      referrerPolicy: "no-referrer",
      cache: "no-store",
      signal: own.signal,
    });
    if (!response.ok) return [];
    const body: unknown = await response.json();
    if (typeof body !== "object" || body === null || !Array.isArray((body as { features?: unknown }).features)) return [];
    const features = (body as { features: unknown[] }).features.slice(0, kFeaturesLooked);
    const results = features.map(resultOf).filter((r): r is PlaceResult => r !== null);
    if (signal.aborted) return [];
    return results.slice(0, kOnlineLimit);
  } catch {
    return [];
  } finally {
    clearTimeout(timer);
    signal.removeEventListener("abort", abort);
  }
}

// Online answers by trimmed query, for the life of the page; the oldest
// entry goes first. Empty answers are not kept, so a failed search is tried
// again.
const onlineCache = new Map<string, PlaceResult[]>();

export function cachedOnline(query: string): PlaceResult[] | undefined {
  return onlineCache.get(query);
}

export function rememberOnline(query: string, items: PlaceResult[]): void {
  if (items.length === 0 || onlineCache.has(query)) return;
  if (onlineCache.size >= kCacheSize) onlineCache.delete(onlineCache.keys().next().value!);
  onlineCache.set(query, items);
}

export function forgetOnlineCache(): void {
  onlineCache.clear();
}

const near = (a: PlaceResult, b: PlaceResult) =>
  Math.abs(a.latitude - b.latitude) <= kNearDegrees && Math.abs(a.longitude - b.longitude) <= kNearDegrees;

// The local matches first, then each online one that is not already there
// under the same name or at nearly the same place.
export function mergeResults(local: PlaceResult[], online: PlaceResult[]): PlaceResult[] {
  const items = [...local];
  for (const candidate of online)
    if (!items.some((item) => item.label === candidate.label || near(item, candidate))) items.push(candidate);
  return items.slice(0, kListLimit);
}

type Answer = { query: string; items: PlaceResult[] };

export function useCitySearch(
  query: string,
  placesSearch: (query: string) => Promise<PlaceResult[]>,
  online: (query: string, signal: AbortSignal) => Promise<PlaceResult[]> = searchOnlineCities,
): { items: PlaceResult[]; searching: boolean } {
  const q = query.trim();
  const [localAnswer, setLocalAnswer] = useState<Answer | null>(null);
  const [onlineAnswer, setOnlineAnswer] = useState<Answer | null>(null);
  const [searched, setSearched] = useState<string | null>(null);

  useEffect(() => {
    const n = length(q);
    if (n < 2 || n > kMaxQuery) return;
    const controller = new AbortController();
    const localTimer = setTimeout(() => {
      placesSearch(q)
        .catch(() => [] as PlaceResult[])
        .then((items) => setLocalAnswer({ query: q, items: Array.isArray(items) ? items : [] }));
    }, kLocalDelayMs);
    const onlineTimer = setTimeout(async () => {
      const cached = cachedOnline(q);
      const items = cached ?? (await online(q, controller.signal));
      if (controller.signal.aborted) return;
      if (!cached) rememberOnline(q, items);
      setOnlineAnswer({ query: q, items });
      setSearched(q);
    }, kOnlineDelayMs);
    return () => {
      clearTimeout(localTimer);
      clearTimeout(onlineTimer);
      controller.abort();
    };
  }, [q, placesSearch, online]);

  if (length(q) < 2) return { items: [], searching: false };
  const items = mergeResults(
    localAnswer?.query === q ? localAnswer.items : [],
    onlineAnswer?.query === q ? onlineAnswer.items : [],
  );
  return { items, searching: q !== searched };
}
