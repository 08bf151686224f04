// The preview's stage: the frame the item flies in, and its layers, bottom
// to top: the tile's thumbnail, the large preview, the original while zoom
// is on, and a video over its still image.
import type { CSSProperties, ReactNode, RefObject, SyntheticEvent } from "react";
import { messages } from "../../page/catalogue";
import type { Zoom } from "../../page/images/zoom";
import type { Travel } from "./model";

const t = messages.preview;
const kTileRadius = 8;
const kStepShift = 24;

export function findTile(root: HTMLElement | null | undefined, id: string): HTMLElement | null {
  if (!root) return null;
  const found = root.querySelector<HTMLElement>(`[data-item-id="${CSS.escape(id)}"]`);
  if (!found) return null;
  return found.closest<HTMLElement>("button, [tabindex]") ?? found;
}

export function onScreen(rect: DOMRect): boolean {
  return rect.width > 0 && rect.bottom > 0 && rect.right > 0 && rect.top < window.innerHeight && rect.left < window.innerWidth;
}

export function radiusOf(element: HTMLElement): number {
  const value = parseFloat(getComputedStyle(element).borderTopLeftRadius);
  return Number.isFinite(value) && value > 0 ? value : kTileRadius;
}

// Waits until the browser has decoded the image; a failure only means it is
// drawn when it arrives instead.
export async function decodeQuietly(url: string): Promise<void> {
  const image = new Image();
  image.decoding = "async";
  image.src = url;
  try {
    await image.decode();
  } catch {
    // Shown normally once loaded.
  }
}

export function PreviewStage({
  frameRef,
  frameStyle,
  zoom,
  itemId,
  travel,
  stepped,
  thumbnail,
  largeUrl,
  originalUrl,
  video,
  nothing,
  onClick,
  onThumbnailLoad,
  onLargeLoad,
}: {
  frameRef: RefObject<HTMLDivElement | null>;
  frameStyle: CSSProperties;
  zoom: Zoom;
  itemId: string;
  travel: Travel;
  stepped: boolean;
  thumbnail: string | null | undefined;
  largeUrl: string | null;
  originalUrl: string | null;
  video: ReactNode;
  nothing: boolean;
  onClick: (event: React.MouseEvent) => void;
  onThumbnailLoad: (event: SyntheticEvent<HTMLImageElement>) => void;
  onLargeLoad: (event: SyntheticEvent<HTMLImageElement>) => void;
}) {
  const layerStyle = zoom.imageStyle;
  return (
    <div
      ref={frameRef}
      className="preview-frame"
      style={frameStyle}
      data-zoomed={zoom.zoomed || undefined}
      data-zoomable={zoom.zoomable || undefined}
      onClick={onClick}
      onPointerMove={zoom.handlers.onPointerMove}
      onPointerLeave={zoom.handlers.onPointerLeave}>
      <div
        key={itemId}
        className="preview-layers"
        style={{ "--preview-shift": `${travel * kStepShift}px` } as CSSProperties}
        data-stepped={stepped || undefined}>
        {thumbnail && (
          <img className="preview-layer preview-thumbnail" src={thumbnail} alt="" draggable={false} style={layerStyle} onLoad={onThumbnailLoad} />
        )}
        {largeUrl && (
          <img className="preview-layer preview-large" src={largeUrl} alt="" draggable={false} style={layerStyle} onLoad={onLargeLoad} />
        )}
        {originalUrl && <img className="preview-layer preview-original" src={originalUrl} alt="" draggable={false} style={layerStyle} />}
        {video}
        {nothing && <p className="preview-unavailable">{t.unavailable}</p>}
      </div>
    </div>
  );
}
