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
import { useAppContext } from "../../page/context";
import { fades, springs, springTiming } from "../../page/motion";
import { isTextField } from "../../page/shortcuts";
import { kStartLevel, useZoomOnHover, type Point } from "../../page/images/zoom";
import { focusFromCode } from "../focus";
import { ChevronLeft, ChevronRight } from "../icons";
import {
  betterAspect,
  caption,
  flightFrom,
  frameSize,
  kDefaultAspect,
  neighbours,
  wording,
  type PreviewItem,
  type Travel,
} from "./model";
import { decodeQuietly, findTile, onScreen, PreviewStage, radiusOf } from "./PreviewStage";
import { PreviewTop } from "./PreviewTop";
import { PreviewVideoBar, PreviewVideoLayer, usePreviewVideo } from "./PreviewVideo";
import { useOriginal } from "./PreviewZoom";
import "./preview.css";

const kFrameRadius = 12;

export type { PreviewItem };

type Large = { id: string; url: string | null; ready: boolean; early: boolean; done: boolean };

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
  const originalUrl = useOriginal(zoomOn, isVideo, item.id, api, previews);

  // The video.
  const { videoNow, setVideo, failVideo } = usePreviewVideo(isVideo, item.id, api, videoRef);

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
      <PreviewStage
        frameRef={frameRef}
        frameStyle={frameStyle}
        zoom={zoom}
        itemId={item.id}
        travel={travel}
        stepped={stepped.current}
        thumbnail={thumbnail}
        largeUrl={largeShown ? large!.url : null}
        originalUrl={originalUrl}
        nothing={nothing}
        onClick={onFrameClick}
        onThumbnailLoad={(e) => {
          zoom.onImageLoad(e);
          if (!measured || measured.id !== item.id) {
            const image = e.currentTarget;
            if (image.naturalHeight > 0 && !tileAspect) measure(image.naturalWidth / image.naturalHeight);
          }
        }}
        onLargeLoad={(e) => {
          const image = e.currentTarget;
          if (image.naturalHeight > 0) measure(image.naturalWidth / image.naturalHeight);
        }}
        video={
          isVideo &&
          videoNow?.url &&
          !videoNow.failed && (
            <PreviewVideoLayer
              videoRef={videoRef}
              id={item.id}
              url={videoNow.url}
              poster={still}
              measure={measure}
              setVideo={setVideo}
              failVideo={failVideo}
            />
          )
        }
      />

      <div className="preview-chrome" data-closing={closing || undefined}>
        <PreviewTop text={text} path={item.path} isVideo={isVideo} zoomOn={zoomOn} onZoom={toggleZoom} onClose={onClose} />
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
        {isVideo && <PreviewVideoBar videoRef={videoRef} id={item.id} videoNow={videoNow} setVideo={setVideo} failVideo={failVideo} />}
      </div>
    </div>
  );
}
