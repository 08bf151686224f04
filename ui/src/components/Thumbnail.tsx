// One item's small picture from the page's thumbnail queue, with the marks
// for videos and RAW files and the placeholders while it loads or when it
// cannot be had.
import { useState } from "react";
import { useThumbnail } from "../page/images/useThumbnail";
import { Photo, Play } from "./icons";

export function Thumbnail({
  id,
  enabled,
  video = false,
  rawOnly = false,
  hasRaw = false,
  rawLook,
  className,
}: {
  id: string | null | undefined;
  enabled: boolean;
  video?: boolean;
  rawOnly?: boolean;
  hasRaw?: boolean;
  rawLook?: string | null;
  className?: string;
}) {
  const { url, status } = useThumbnail(id, enabled);
  // An image already cached when the element was made shows without the
  // fade-in.
  const [cachedAtStart] = useState(() => url !== null);
  return (
    <span className={`thumbnail thumbnail-${status}${className ? ` ${className}` : ""}`} data-item-id={id ?? undefined}>
      {url ? (
        <img src={url} alt="" draggable={false} decoding="async" className={cachedAtStart ? "" : "thumbnail-fade"} />
      ) : rawOnly ? (
        <span className="thumbnail-raw" aria-hidden="true" data-mark="RAW" />
      ) : status === "failed" || status === "unavailable" ? (
        <span className="thumbnail-glyph" aria-hidden="true">
          <Photo />
        </span>
      ) : null}
      {/* The marks are drawn, not written: the name of the tile around them
          already says "RAW photo" and its export look, and marks written as
          text would read as a label that its name doesn't start with. */}
      {hasRaw && (
        <span
          className={`thumbnail-badge${rawLook ? " thumbnail-badge-look" : ""}`}
          aria-hidden="true"
          data-mark={rawLook ? `RAW · ${rawLook}` : "RAW"}
        />
      )}
      {video && (
        <span className="thumbnail-play" aria-hidden="true">
          <Play />
        </span>
      )}
    </span>
  );
}
