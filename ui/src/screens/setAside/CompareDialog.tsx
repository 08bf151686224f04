// Two photos of a similar set side by side: the kept one and one of the
// others, with one zoom for both (the same spot, the same level). The
// arrows step through the others, Ctrl+arrows through the sets; in a
// narrow window one photo shows at a time.
import { useEffect, useRef, useState } from "react";
import type { Item, SimilarSet } from "../../api/types";
import { Button, SegmentedControl } from "../../components/controls";
import { Close, ZoomIn } from "../../components/icons";
import { Dialog } from "../../components/overlays";
import { useAppContext } from "../../page/context";
import { messages, type Platform } from "../../page/catalogue";
import { kStartLevel, useZoomOnHover, type Point } from "../../page/images/zoom";
import { useThumbnailUrl } from "../../page/images/useThumbnail";
import { matches } from "../../page/shortcuts";
import { compareMembers, keeperText, reasonsText } from "./model";
import { useMediaQuery } from "../../page/useMediaQuery";

const t = messages.quality;
const kNarrow = "(max-width: 899px)";

export type CompareProps = {
  set: SimilarSet | null;
  chosen: string | null;
  items: Map<string, Item>;
  busy: boolean;
  platform: Platform;
  onChoose: (id: string) => void;
  onClose: () => void;
  // Steps to the previous or next set; false at either end.
  onStepSet: (by: 1 | -1) => boolean;
  onKeepInstead: (id: string) => void;
  onKeepBoth: (id: string) => void;
  onSetAside: (id: string) => void;
};

type Zoom = { on: boolean; point: Point | null; level: number };

export function CompareDialog(props: CompareProps) {
  const { set, chosen, busy, platform } = props;
  const members = set ? compareMembers(set) : { keeper: null, candidates: [] };
  const open = !!set && !!members.keeper && !!chosen && members.candidates.includes(chosen);
  const narrow = useMediaQuery(kNarrow);
  const [pane, setPane] = useState<"kept" | "chosen">("chosen");
  const [zoom, setZoom] = useState<Zoom>({ on: false, point: null, level: kStartLevel });
  useEffect(() => {
    if (!open) setZoom({ on: false, point: null, level: kStartLevel });
  }, [open]);
  useEffect(() => setPane("chosen"), [chosen]);

  const at = chosen ? members.candidates.indexOf(chosen) : -1;
  const chosenKept = !!set && !!chosen && set.keptItemIds.includes(chosen);
  const keeper = set ? keeperText(set) : "";
  const chosenState = chosenKept ? t.alsoKept : t.setAsideState;
  const chosenDetail = chosenKept ? keeper : reasonsText(set?.reasons?.[chosen ?? ""]);

  // Keys while open, page-wide.
  const keys = useRef({ open, at, members, props, platform });
  keys.current = { open, at, members, props, platform };
  useEffect(() => {
    if (!open) return;
    const onKey = (e: KeyboardEvent) => {
      const k = keys.current;
      // Decided before preventDefault: a prevented event matches nothing.
      const step = matches("previousSet", e, k.platform) ? -1 : matches("nextSet", e, k.platform) ? 1 : 0;
      if (step !== 0) {
        e.preventDefault();
        k.props.onStepSet(step);
        return;
      }
      if (e.defaultPrevented || e.metaKey || e.ctrlKey || e.altKey) return;
      const target = e.target instanceof HTMLElement ? e.target : null;
      if (target?.matches('[role="radio"], input, textarea, select')) return;
      if ((e.key === "z" || e.key === "Z") && !e.shiftKey) {
        e.preventDefault();
        if (!e.repeat) setZoom((z) => ({ ...z, on: !z.on, point: null }));
      } else if (e.key === "ArrowLeft" || e.key === "ArrowRight") {
        const next = k.members.candidates[k.at + (e.key === "ArrowLeft" ? -1 : 1)];
        if (next) {
          e.preventDefault();
          k.props.onChoose(next);
        }
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [open]);

  const shared = {
    zoom,
    setPoint: (point: Point | null) => setZoom((z) => ({ ...z, point })),
    setLevel: (level: number) => setZoom((z) => ({ ...z, level })),
  };
  const showKept = !narrow || pane === "kept";
  const showChosen = !narrow || pane === "chosen";
  const count = members.candidates.length;

  return (
    <Dialog
      open={open}
      title={t.compareTitle}
      role="dialog"
      className="compare-dialog"
      onClose={props.onClose}
      headerActions={
        <span className="compare-header-actions">
          <button
            type="button"
            className="icon-button"
            aria-pressed={zoom.on}
            aria-label={messages.preview.zoom}
            title={messages.preview.zoomTip}
            aria-keyshortcuts="z"
            onClick={() => setZoom((z) => ({ ...z, on: !z.on, point: null }))}
          >
            <ZoomIn />
          </button>
          <button type="button" className="icon-button" aria-label={messages.preview.close} title={messages.preview.close} onClick={props.onClose}>
            <Close />
          </button>
        </span>
      }
      actions={
        open && (
          <>
            <Button variant="quiet" onClick={props.onClose} data-autofocus>
              {messages.close}
            </Button>
            {chosenKept ? (
              <Button disabled={busy} onClick={() => props.onSetAside(chosen!)}>
                {t.setAside}
              </Button>
            ) : (
              <>
                <Button disabled={busy} onClick={() => props.onKeepBoth(chosen!)}>
                  {t.keepBoth}
                </Button>
                <Button disabled={busy} onClick={() => props.onKeepInstead(chosen!)}>
                  {narrow ? t.keepSetAsideInstead : t.keepRight}
                </Button>
              </>
            )}
          </>
        )
      }
    >
      {open && (
        <>
          {narrow && (
            <SegmentedControl
              label={t.photoSegment}
              value={pane}
              options={[
                { value: "chosen", label: chosenState },
                { value: "kept", label: t.kept },
              ]}
              onChange={setPane}
            />
          )}
          <div className="compare-panes" data-narrow={narrow || undefined}>
            {showKept && <ComparePane id={members.keeper!} item={props.items.get(members.keeper!)} state={t.kept} detail={keeper} {...shared} />}
            {showChosen && (
              <ComparePane id={chosen!} item={props.items.get(chosen!)} state={chosenState} detail={chosenDetail} kept={chosenKept} {...shared} />
            )}
          </div>
          <p className="compare-hint">{t.zoomHint}</p>
          {!chosenKept && <p className="compare-hint">{t.keepInsteadNote}</p>}
          {count > 1 && (
            <div className="compare-steps">
              <Button size="small" disabled={at <= 0} aria-keyshortcuts="ArrowLeft" onClick={() => props.onChoose(members.candidates[at - 1])}>
                {t.previousPhoto}
              </Button>
              <span aria-live="polite">{t.position(at + 1, count)}</span>
              <Button
                size="small"
                disabled={at >= count - 1}
                aria-keyshortcuts="ArrowRight"
                onClick={() => props.onChoose(members.candidates[at + 1])}
              >
                {t.nextPhoto}
              </Button>
            </div>
          )}
        </>
      )}
    </Dialog>
  );
}

function ComparePane({
  id,
  item,
  state,
  detail,
  kept = true,
  zoom,
  setPoint,
  setLevel,
}: {
  id: string;
  item: Item | undefined;
  state: string;
  detail: string;
  kept?: boolean;
  zoom: Zoom;
  setPoint: (point: Point | null) => void;
  setLevel: (level: number) => void;
}) {
  const { api, previews, showRawThumbnails } = useAppContext();
  const frame = useRef<HTMLDivElement>(null);
  const thumbnail = useThumbnailUrl(item?.rawOnly && !showRawThumbnails ? null : id);
  const [large, setLarge] = useState<{ id: string; url: string | null } | null>(null);
  const [original, setOriginal] = useState<{ id: string; url: string } | null>(null);
  const z = useZoomOnHover({ enabled: zoom.on, container: frame, point: zoom.point, level: zoom.level, setPoint, setLevel });

  useEffect(() => {
    let live = true;
    setLarge({ id, url: previews.peek(id) });
    void previews.load(id).then((url) => {
      if (live) setLarge({ id, url });
    });
    return () => {
      live = false;
    };
  }, [id, previews]);
  // Once zoomed, and while zoom stays on, the original is drawn over.
  const wantsOriginal = zoom.on && z.zoomed;
  const [asked, setAsked] = useState<string | null>(null);
  useEffect(() => {
    if (wantsOriginal) setAsked(id);
    else if (!zoom.on) setAsked(null);
  }, [wantsOriginal, zoom.on, id]);
  useEffect(() => {
    if (asked !== id) return;
    let live = true;
    api
      .assetOriginal(id, previews.edge > 0 ? previews.edge : undefined)
      .catch(() => null)
      .then(async (url) => {
        if (!url || !live) return;
        const image = new Image();
        image.src = url;
        await image.decode().catch(() => undefined);
        if (live) setOriginal({ id, url });
      });
    return () => {
      live = false;
    };
  }, [asked, id, api, previews]);

  const still = (large?.id === id && large.url) || thumbnail;
  const over = zoom.on && original?.id === id ? original.url : null;
  return (
    <figure className="compare-pane" data-kept={kept || undefined} aria-label={t.paneLabel(state, detail)}>
      <figcaption className="compare-state">{state}</figcaption>
      <div ref={frame} className="compare-frame" data-zoom={zoom.on || undefined} {...z.handlers}>
        {still ? (
          <img className="compare-image" src={still} alt="" draggable={false} style={z.imageStyle} onLoad={z.onImageLoad} />
        ) : item?.rawOnly ? (
          <span className="thumbnail-raw" aria-hidden="true">
            RAW
          </span>
        ) : null}
        {over && <img className="compare-image" src={over} alt="" draggable={false} style={z.imageStyle} />}
      </div>
      <p className="compare-detail">{detail}</p>
    </figure>
  );
}
