// One item full-window: it flies out of its tile, steps through the list
// with the arrow keys, zooms on hover and plays videos. Screens open it by
// giving an index and close it by giving none.
//
// Layers in the frame, bottom to top: the tile's thumbnail (there at once),
// the large preview from the page's cache (once decoded and the flight is
// over, or at once when the cache had decoded it ahead), and the original
// while zoom is on. A video plays over its still image, or keeps the still
// image with a note when the web view cannot play it.
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type CSSProperties } from "react";
import { reducedMotion } from "../../page/appearance";
import { messages } from "../../page/catalogue";
import { useAppContext } from "../../page/context";
import { fades, springs, springTiming } from "../../page/motion";
import { isTextField } from "../../page/shortcuts";
import { kStartLevel, useZoomOnHover, type Point } from "../../page/images/zoom";
import { focusFromCode } from "../focus";
import { ChevronLeft, ChevronRight, Close, Pause, Play, ZoomIn } from "../icons";
import {
  betterAspect,
  caption,
  clockText,
  flightFrom,
  frameSize,
  kDefaultAspect,
  neighbours,
  wording,
  type PreviewItem,
  type Travel,
} from "./model";
import "./preview.css";

const t = messages.preview;
const kTileRadius = 8;
const kFrameRadius = 12;
const kStepShift = 24;

export type { PreviewItem };

type Large = { id: string; url: string | null; ready: boolean; early: boolean; done: boolean };
type Original = { id: string; url: string | null; ready: boolean };
type VideoState = { id: string; url: string | null; playing: boolean; duration: number; elapsed: number; failed: boolean };

function findTile(root: HTMLElement | null | undefined, id: string): HTMLElement | null {
  if (!root) return null;
  const found = root.querySelector<HTMLElement>(`[data-item-id="${CSS.escape(id)}"]`);
  if (!found) return null;
  return found.closest<HTMLElement>("button, [tabindex]") ?? found;
}

function onScreen(rect: DOMRect): boolean {
  return rect.width > 0 && rect.bottom > 0 && rect.right > 0 && rect.top < window.innerHeight && rect.left < window.innerWidth;
}

function radiusOf(element: HTMLElement): number {
  const value = parseFloat(getComputedStyle(element).borderTopLeftRadius);
  return Number.isFinite(value) && value > 0 ? value : kTileRadius;
}

// Waits until the browser has decoded the image; a failure only means it is
// drawn when it arrives instead.
async function decodeQuietly(url: string): Promise<void> {
  const image = new Image();
  image.decoding = "async";
  image.src = url;
  try {
    await image.decode();
  } catch {
    // Shown normally once loaded.
  }
}

// Asks the video to play: refused as not supported, the web view cannot
// play it; refused for autoplay, it waits for Play.
function playOrFail(element: HTMLVideoElement, fail: () => void): void {
  let played: Promise<void> | undefined;
  try {
    played = element.play();
  } catch {
    return;
  }
  played?.catch((failure: unknown) => {
    if ((failure as { name?: string })?.name === "NotSupportedError") fail();
  });
}

function useWindowSize() {
  const [size, setSize] = useState(() => ({ width: window.innerWidth, height: window.innerHeight }));
  useEffect(() => {
    const onResize = () => setSize({ width: window.innerWidth, height: window.innerHeight });
    window.addEventListener("resize", onResize);
    return () => window.removeEventListener("resize", onResize);
  }, []);
  return size;
}

export function PhotoPreview({
  items,
  index,
  total,
  root,
  onIndex,
  onClose,
}: {
  items: PreviewItem[];
  index: number | null;
  total?: number;
  // Where the items' tiles are: the preview flies from them and back.
  root?: HTMLElement | null;
  onIndex: (index: number) => void;
  onClose: () => void;
}) {
  // The index drawn: it stays while the preview flies back after closing.
  const [shown, setShown] = useState<number | null>(index);
  const [closing, setClosing] = useState(false);
  const [travel, setTravel] = useState<Travel>(1);
  if (index !== null && index !== shown) {
    if (shown !== null) setTravel(index > shown ? 1 : -1);
    setShown(index);
    if (closing) setClosing(false);
  } else if (index === null && shown !== null && !closing) {
    setClosing(true);
  }
  const item = shown !== null ? items[shown] : undefined;
  if (shown === null || !item) return null;
  return (
    <PreviewBody
      key="preview"
      items={items}
      index={shown}
      item={item}
      total={total ?? items.length}
      travel={travel}
      closing={closing}
      root={root ?? null}
      onIndex={onIndex}
      onClose={onClose}
      onClosed={() => {
        setClosing(false);
        setShown(null);
      }}
    />
  );
}

function PreviewBody({
  items,
  index,
  item,
  total,
  travel,
  closing,
  root,
  onIndex,
  onClose,
  onClosed,
}: {
  items: PreviewItem[];
  index: number;
  item: PreviewItem;
  total: number;
  travel: Travel;
  closing: boolean;
  root: HTMLElement | null;
  onIndex: (index: number) => void;
  onClose: () => void;
  onClosed: () => void;
}) {
  const { api, previews, thumbnails } = useAppContext();
  const windowSize = useWindowSize();
  const isVideo = item.kind === "video";
  const words = wording(item);

  const dialogRef = useRef<HTMLDivElement>(null);
  const frameRef = useRef<HTMLDivElement>(null);
  const videoRef = useRef<HTMLVideoElement>(null);
  const [opened, setOpened] = useState(false);
  // Stepping slides the new item in; the first one flies in instead.
  const firstIndex = useRef(index);
  const stepped = useRef(false);
  if (index !== firstIndex.current) stepped.current = true;

  // Zoom.
  const [zoomOn, setZoomOn] = useState(false);
  const [point, setPoint] = useState<Point | null>(null);
  const [level, setLevel] = useState(kStartLevel);

  // The tile of the item shown, and its thumbnail for the bottom layer.
  const tile = findTile(root, item.id);
  const tileImage = tile?.querySelector("img") ?? null;
  const thumbnail = (tileImage?.currentSrc || tileImage?.src) ?? thumbnails.peek(item.id);
  const tileAspect = tileImage && tileImage.naturalHeight > 0 ? tileImage.naturalWidth / tileImage.naturalHeight : null;

  // Aspect: measured for this item, else the tile's picture, else 3:2.
  const [measured, setMeasured] = useState<{ id: string; aspect: number } | null>(null);
  const aspect = (measured?.id === item.id ? measured.aspect : null) ?? tileAspect ?? kDefaultAspect;
  const measure = useCallback(
    (aspectNow: number | null) => {
      setMeasured((m) => {
        const current = m?.id === item.id ? m.aspect : null;
        const next = betterAspect(current, aspectNow);
        return next === current || next === null ? m : { id: item.id, aspect: next };
      });
    },
    [item.id],
  );
  const frame = frameSize(windowSize.width, windowSize.height, aspect);
  const frameStyle: CSSProperties = {
    width: frame.width,
    height: frame.height,
    left: (windowSize.width - frame.width) / 2,
    top: (windowSize.height - frame.height) / 2,
  };

  const zoom = useZoomOnHover({
    enabled: zoomOn && !isVideo,
    container: frameRef,
    point,
    level,
    setPoint,
    setLevel,
    aspect,
  });

  // The large preview, and the neighbours decoded ahead.
  const [large, setLarge] = useState<Large | null>(null);
  useEffect(() => {
    let live = true;
    const id = item.id;
    const early = previews.decoded(id);
    setLarge({ id, url: previews.peek(id), ready: early, early, done: early });
    void previews.load(id).then(async (url) => {
      if (!live) return;
      if (!url) {
        setLarge({ id, url: null, ready: false, early: false, done: true });
        return;
      }
      if (!previews.decoded(id)) {
        await decodeQuietly(url);
        if (!live) return;
      }
      setLarge((l) => ({ id, url, ready: true, early: l?.id === id && l.early, done: true }));
    });
    const ahead = neighbours(items.length, index, travel).map((i) => items[i].id);
    previews.warm(ahead);
    return () => {
      live = false;
    };
    // The neighbours follow the item shown; the list itself is read as is.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [item.id, previews]);
  const largeShown = large?.id === item.id && large.ready && large.url !== null && (opened || large.early);

  // The original, only while zoom is on.
  const [original, setOriginal] = useState<Original | null>(null);
  useEffect(() => {
    if (!zoomOn || isVideo) return;
    let live = true;
    const id = item.id;
    setOriginal({ id, url: null, ready: false });
    api
      .assetOriginal(id, previews.edge > 0 ? previews.edge : undefined)
      .catch(() => null)
      .then(async (url) => {
        if (!live || !url) return;
        await decodeQuietly(url);
        if (live) setOriginal({ id, url, ready: true });
      });
    return () => {
      live = false;
    };
  }, [zoomOn, isVideo, item.id, api, previews]);
  const originalShown = zoomOn && original?.id === item.id && original.ready && original.url !== null;

  // The video: its URL, its state, and stopping and unloading on leaving.
  const [video, setVideo] = useState<VideoState | null>(null);
  useEffect(() => {
    if (!isVideo) {
      setVideo(null);
      return;
    }
    let live = true;
    const id = item.id;
    setVideo({ id, url: null, playing: false, duration: 0, elapsed: 0, failed: false });
    api.assetVideoUrl(id).then(
      (url) => live && setVideo((v) => (v && v.id === id ? { ...v, url, failed: !url } : v)),
      () => live && setVideo((v) => (v && v.id === id ? { ...v, failed: true } : v)),
    );
    return () => {
      live = false;
      const element = videoRef.current;
      if (element) {
        element.pause();
        element.removeAttribute("src");
        element.load();
      }
    };
  }, [isVideo, item.id, api]);
  const videoNow = video?.id === item.id ? video : null;
  const failVideo = useCallback(() => setVideo((v) => (v && v.id === item.id ? { ...v, failed: true, playing: false } : v)), [item.id]);
  useEffect(() => {
    const element = videoRef.current;
    if (!element || !videoNow?.url || videoNow.failed) return;
    playOrFail(element, failVideo);
    // Only when the URL arrives.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [videoNow?.url]);

  // The tile is brought into view and marked while it is being previewed.
  useEffect(() => {
    if (!tile) return;
    tile.scrollIntoView({ block: "nearest", inline: "nearest" });
    tile.setAttribute("data-previewing", "");
    return () => tile.removeAttribute("data-previewing");
  }, [tile]);

  // Flight out of the tile.
  useLayoutEffect(() => {
    const element = frameRef.current;
    if (!element) return;
    const box = element.getBoundingClientRect();
    const tileBox = tile?.getBoundingClientRect();
    const sizeUnknown = isVideo && !tileAspect;
    let animation: Animation;
    if (reducedMotion() || !tile || !tileBox || !onScreen(tileBox) || sizeUnknown || typeof element.animate !== "function") {
      animation = element.animate?.([{ opacity: 0 }, { opacity: 1 }], { duration: fades.enter, easing: "ease-out" });
    } else {
      const from = flightFrom(tileBox, box, radiusOf(tile));
      const timing = springTiming(springs.preview);
      animation = element.animate(
        [
          { transform: from.transform, clipPath: from.clipPath },
          { transform: "none", clipPath: `inset(0px 0px round ${kFrameRadius}px)` },
        ],
        timing,
      );
    }
    if (!animation) {
      setOpened(true);
      return;
    }
    animation.finished.then(
      () => setOpened(true),
      () => setOpened(true),
    );
    // Once, when the preview opens.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  // Flight back, or a fade where the tile is out of sight.
  const closedRef = useRef(onClosed);
  closedRef.current = onClosed;
  useLayoutEffect(() => {
    if (!closing) return;
    const element = frameRef.current;
    const backdrop = dialogRef.current;
    const done = () => {
      // The focus goes back to the tile of the item last shown.
      const back = findTile(root, item.id);
      back?.removeAttribute("data-previewing");
      if (back && dialogRef.current?.contains(document.activeElement)) focusFromCode(back);
      else if (back && (document.activeElement === document.body || document.activeElement === null)) focusFromCode(back);
      closedRef.current();
    };
    if (!element || typeof element.animate !== "function") {
      done();
      return;
    }
    backdrop?.setAttribute("data-closing", "");
    const reopen = () => backdrop?.removeAttribute("data-closing");
    const box = element.getBoundingClientRect();
    const back = findTile(root, item.id);
    const tileBox = back?.getBoundingClientRect();
    let animation: Animation;
    if (!reducedMotion() && back && tileBox && onScreen(tileBox)) {
      const to = flightFrom(tileBox, box, radiusOf(back));
      animation = element.animate(
        [
          { transform: "none", clipPath: `inset(0px 0px round ${kFrameRadius}px)` },
          { transform: to.transform, clipPath: to.clipPath },
        ],
        { ...springTiming(springs.preview), fill: "forwards" },
      );
    } else {
      animation = element.animate(
        [
          { opacity: 1, transform: "none" },
          { opacity: 0, transform: reducedMotion() ? "none" : "scale(0.94)" },
        ],
        { duration: fades.fade, easing: "ease-out", fill: "forwards" },
      );
    }
    let finished = false;
    const finish = () => {
      if (finished) return;
      finished = true;
      done();
    };
    animation.finished.then(finish, () => undefined);
    return () => {
      // Opened again while flying back: it stays.
      if (finished) return;
      finished = true;
      animation.cancel();
      reopen();
    };
    // Once, when the preview starts closing.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [closing]);

  // Closing forgets the zoom.
  useEffect(() => {
    if (!closing) return;
    setZoomOn(false);
    setPoint(null);
  }, [closing]);

  // Focus: the preview takes it when it opens.
  useEffect(() => {
    const element = dialogRef.current;
    if (element && !element.contains(document.activeElement)) focusFromCode(element);
  }, []);

  const hasPrevious = index > 0;
  const hasNext = index < items.length - 1;
  const step = useCallback(
    (by: Travel) => {
      const next = index + by;
      if (next >= 0 && next < items.length) onIndex(next);
    },
    [index, items.length, onIndex],
  );
  const toggleZoom = useCallback(() => {
    setZoomOn((on) => !on);
    setPoint(null);
  }, []);

  // Keys come here first while the preview is open.
  const keys = useRef({ closing, isVideo, hasNext, hasPrevious, step, onClose, toggleZoom });
  keys.current = { closing, isVideo, hasNext, hasPrevious, step, onClose, toggleZoom };
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      const now = keys.current;
      if (now.closing) return;
      const target = event.target instanceof HTMLElement ? event.target : null;
      const plain = !event.ctrlKey && !event.metaKey && !event.altKey;
      let handled = false;
      if (event.key === "Escape") {
        now.onClose();
        handled = true;
      } else if (event.key === " " && plain) {
        const ownKey = target?.closest("button") || target?.matches("input[type=range]");
        if (!ownKey) {
          now.onClose();
          handled = true;
        }
      } else if ((event.key === "ArrowRight" || event.key === "ArrowLeft") && plain && !isTextField(target) && !target?.matches("input")) {
        const by: Travel = event.key === "ArrowRight" ? 1 : -1;
        if (by === 1 ? now.hasNext : now.hasPrevious) {
          now.step(by);
          handled = true;
        }
      } else if ((event.key === "z" || event.key === "Z") && plain && !event.shiftKey && !event.repeat && !now.isVideo) {
        if (!isTextField(target)) {
          now.toggleZoom();
          handled = true;
        }
      }
      if (handled) {
        event.preventDefault();
        event.stopImmediatePropagation();
      }
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, []);

  const onFrameClick = (event: React.MouseEvent) => {
    event.stopPropagation();
    if (isVideo || closing) return;
    if (zoomOn) {
      setZoomOn(false);
      setPoint(null);
    } else {
      onClose();
    }
  };

  const text = caption(item, index + 1, total);
  const previous = hasPrevious ? items[index - 1] : item;
  const next = hasNext ? items[index + 1] : item;
  const largeDone = large?.id === item.id && large.done;
  const playable = isVideo && !!videoNow?.url && !videoNow.failed;
  const nothing = !thumbnail && largeDone && !large?.url && !playable;
  const still = largeShown ? large!.url : thumbnail;

  const layerStyle = zoom.imageStyle;
  const videoControlsOff = !videoNow?.url || videoNow.failed;

  return (
    <div
      ref={dialogRef}
      className="photo-preview"
      role="dialog"
      aria-label={words.preview.label}
      tabIndex={-1}
      data-opened={opened || undefined}
      data-kind={item.kind}>
      <div className="preview-backdrop" onClick={() => !closing && onClose()} />
      <div
        ref={frameRef}
        className="preview-frame"
        style={frameStyle}
        data-zoomed={zoom.zoomed || undefined}
        data-zoomable={zoom.zoomable || undefined}
        onClick={onFrameClick}
        onPointerMove={zoom.handlers.onPointerMove}
        onPointerLeave={zoom.handlers.onPointerLeave}>
        <div
          key={item.id}
          className="preview-layers"
          style={{ "--preview-shift": `${travel * kStepShift}px` } as CSSProperties}
          data-stepped={stepped.current || undefined}>
          {thumbnail && (
            <img
              className="preview-layer preview-thumbnail"
              src={thumbnail}
              alt=""
              draggable={false}
              style={layerStyle}
              onLoad={(e) => {
                zoom.onImageLoad(e);
                if (!measured || measured.id !== item.id) {
                  const image = e.currentTarget;
                  if (image.naturalHeight > 0 && !tileAspect) measure(image.naturalWidth / image.naturalHeight);
                }
              }}
            />
          )}
          {largeShown && (
            <img
              className="preview-layer preview-large"
              src={large!.url!}
              alt=""
              draggable={false}
              style={layerStyle}
              onLoad={(e) => {
                const image = e.currentTarget;
                if (image.naturalHeight > 0) measure(image.naturalWidth / image.naturalHeight);
              }}
            />
          )}
          {originalShown && (
            <img className="preview-layer preview-original" src={original!.url!} alt="" draggable={false} style={layerStyle} />
          )}
          {isVideo && videoNow?.url && !videoNow.failed && (
            <video
              ref={videoRef}
              className="preview-layer preview-video"
              src={videoNow.url}
              poster={still ?? undefined}
              preload="metadata"
              playsInline
              aria-label={t.video}
              onLoadedMetadata={(e) => {
                const element = e.currentTarget;
                if (element.videoHeight > 0) measure(element.videoWidth / element.videoHeight);
                setVideo((v) => (v && v.id === item.id ? { ...v, duration: Number.isFinite(element.duration) ? element.duration : 0 } : v));
              }}
              onDurationChange={(e) => {
                const d = e.currentTarget.duration;
                setVideo((v) => (v && v.id === item.id ? { ...v, duration: Number.isFinite(d) ? d : 0 } : v));
              }}
              onTimeUpdate={(e) => {
                const at = e.currentTarget.currentTime;
                setVideo((v) => (v && v.id === item.id ? { ...v, elapsed: at } : v));
              }}
              onPlay={() => setVideo((v) => (v && v.id === item.id ? { ...v, playing: true } : v))}
              onPause={() => setVideo((v) => (v && v.id === item.id ? { ...v, playing: false } : v))}
              onError={failVideo}
            />
          )}
          {nothing && <p className="preview-unavailable">{t.unavailable}</p>}
        </div>
      </div>

      <div className="preview-chrome" data-closing={closing || undefined}>
        <div className="preview-top">
          <div className="preview-caption">
            <p className="preview-title">{text.title}</p>
            {text.facts && <p className="preview-facts">{text.facts}</p>}
            {text.file && (
              <p className="preview-file" title={item.path}>
                {text.file}
              </p>
            )}
          </div>
          <div className="preview-tools">
            {!isVideo && (
              <button
                type="button"
                className="preview-button"
                aria-pressed={zoomOn}
                aria-label={t.zoom}
                title={t.zoomTip}
                onClick={toggleZoom}>
                <ZoomIn />
              </button>
            )}
            <button type="button" className="preview-button" aria-label={t.close} title={t.close} onClick={onClose}>
              <Close size={18} />
            </button>
          </div>
        </div>
        <button
          type="button"
          className="preview-button preview-step preview-previous"
          aria-label={wording(previous).preview.previous}
          title={wording(previous).preview.previous}
          disabled={!hasPrevious}
          onClick={() => step(-1)}>
          <ChevronLeft size={22} />
        </button>
        <button
          type="button"
          className="preview-button preview-step preview-next"
          aria-label={wording(next).preview.next}
          title={wording(next).preview.next}
          disabled={!hasNext}
          onClick={() => step(1)}>
          <ChevronRight size={22} />
        </button>
        {isVideo && (
          <div className="preview-video-bar">
            {videoNow?.failed && <p className="preview-video-note">{t.videoFailed}</p>}
            <div className="preview-video-controls">
              <button
                type="button"
                className="preview-button"
                aria-label={videoNow?.playing ? t.pause : t.play}
                title={videoNow?.playing ? t.pause : t.play}
                disabled={videoControlsOff}
                onClick={() => {
                  const element = videoRef.current;
                  if (!element) return;
                  if (element.paused) playOrFail(element, failVideo);
                  else element.pause();
                }}>
                {videoNow?.playing ? <Pause /> : <Play />}
              </button>
              <input
                type="range"
                className="preview-seek"
                aria-label={t.seek}
                min={0}
                max={videoNow?.duration || 0}
                step={0.1}
                value={videoNow?.elapsed ?? 0}
                aria-valuetext={t.seekValue(clockText(videoNow?.elapsed ?? 0), clockText(videoNow?.duration || null))}
                disabled={videoControlsOff || !videoNow?.duration}
                onChange={(e) => {
                  const element = videoRef.current;
                  const at = Number(e.currentTarget.value);
                  if (element) element.currentTime = at;
                  setVideo((v) => (v && v.id === item.id ? { ...v, elapsed: at } : v));
                }}
              />
              <span className="preview-clock">
                {t.clock(clockText(videoNow?.elapsed ?? 0), clockText(videoNow?.duration || null))}
              </span>
            </div>
          </div>
        )}
      </div>
    </div>
  );
}
