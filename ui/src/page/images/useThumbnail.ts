// A tile's thumbnail from the page's queue: subscribed while the tile wants
// it (near the viewport), with the status the tile draws.
import { useEffect, useState } from "react";
import { useAppContext } from "../context";
import type { ThumbnailStatus } from "./thumbnailQueue";

type Seen = { id: string; url: string | null; status: ThumbnailStatus };

export function useThumbnail(id: string | null | undefined, enabled: boolean): { url: string | null; status: ThumbnailStatus } {
  const { thumbnails } = useAppContext();
  const [seen, setSeen] = useState<Seen | null>(null);
  useEffect(() => {
    if (!id || !enabled) return;
    return thumbnails.subscribe(id, (url) => setSeen({ id, url, status: thumbnails.status(id) }));
  }, [id, enabled, thumbnails]);
  if (!id) return { url: null, status: "idle" };
  if (enabled && seen?.id === id) return { url: seen.url, status: seen.status };
  const cached = thumbnails.peek(id);
  if (cached) return { url: cached, status: "ready" };
  const status = thumbnails.status(id);
  if (enabled && status === "idle") return { url: null, status: "loading" };
  if (!enabled && status === "loading") return { url: null, status: "idle" };
  return { url: null, status };
}

export function useThumbnailUrl(id: string | null | undefined): string | null {
  return useThumbnail(id, true).url;
}
