// A proposed folder on the review list: its photo stack, headline, meta and
// folder, the device and set-aside marks, and the viewed check. The whole
// card opens the group; the viewed check is a button of its own beside it.
import { memo, useEffect, useRef, useState } from "react";
import type { PlanGroup } from "../../api/types";
import { Thumbnail } from "../../components/Thumbnail";
import { Camera, Chat, Check, ChevronRight, Device, Folder, Phone, Sparkle } from "../../components/icons";
import { reducedMotion } from "../../page/appearance";
import { messages } from "../../page/catalogue";
import { useNearViewport } from "../../page/images/nearViewport";
import { cardLabel, deviceMarks, groupHeadline, sampleItems, setAsideOf, type DeviceKind } from "./model";

const t = messages.review;

// Resting offsets of the four photos: x, y, depth (px) and rotation (deg).
const kRest = [
  [0, 0, 0, 0],
  [5, -6, -14, -3],
  [-5, -10, -28, 4],
  [7, -14, -42, -5],
];
const kFanDelay = 120;
const kFoldDelay = 140;
const kFanTilt: Record<number, number> = { 2: 6, 3: 8, 4: 10 };

// Where photo i of k sits: resting, or fanned out with h hovered.
export function stackPose(i: number, k: number, fanned: boolean, hovered: number | null) {
  if (!fanned) {
    const [x, y, z, r] = kRest[i];
    return { x, y, z, r, order: k - i };
  }
  const h = hovered ?? 0;
  const order = 2 * (k - Math.abs(i - h)) + (i < h ? 1 : 0);
  if (k === 1) return { x: 0, y: -4, z: 0, r: 0, order };
  return { x: 8 + 58 * i, y: 0, z: 0, r: ((2 * i) / (k - 1) - 1) * kFanTilt[k], order };
}

// The resting depth is drawn as the scale a 600 px perspective would give it,
// about the stack's centre, with 2D transforms only: a 3D transform makes
// every photo of every card a compositor layer of its own, and a long list
// then pays for hundreds of layers on each scrolled frame.
const kPerspective = 600;
// The stack's centre less a photo's centre (120 × 88 px stack, 80 × 72 px
// photos 10 px in).
const kOrigin = [10, -2];

export function stackTransform({ x, y, z, r }: { x: number; y: number; z: number; r: number }): string {
  const s = kPerspective / (kPerspective - z);
  const round = (n: number) => Math.round(n * 1000) / 1000;
  const tx = round(kOrigin[0] * (1 - s) + x * s);
  const ty = round(kOrigin[1] * (1 - s) + y * s);
  return `translate(${tx}px, ${ty}px) scale(${round(s)}) rotate(${r}deg)`;
}

export const fannedWidth = (k: number) => (k === 1 ? 96 : 10 + (8 + 58 * (k - 1)) + 80);

function PhotoStack({ group }: { group: PlanGroup }) {
  const ref = useRef<HTMLDivElement>(null);
  const near = useNearViewport(ref);
  const samples = sampleItems(group.itemIds);
  const rest = group.itemIds.length - samples.length;
  const [fanned, setFanned] = useState(false);
  const [hovered, setHovered] = useState<number | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);
  const later = (on: boolean, ms: number) => {
    clearTimeout(timer.current);
    timer.current = setTimeout(() => setFanned(on), ms);
  };
  const k = samples.length;
  const videoOnly = (group.photoCount ?? 0) === 0 && (group.videoCount ?? 0) > 0;
  return (
    <div
      ref={ref}
      className="photo-stack"
      data-fanned={fanned || undefined}
      data-reduced={reducedMotion() || undefined}
      style={{ ["--fanned-width" as string]: `${fannedWidth(k)}px` }}
      onMouseEnter={() => later(true, kFanDelay)}
      onMouseLeave={() => {
        later(false, kFoldDelay);
        setHovered(null);
      }}
      aria-hidden="true"
    >
      {samples.map((id, i) => {
        const pose = stackPose(i, k, fanned, hovered);
        return (
          <span
            key={id}
            className="stack-photo"
            onMouseEnter={() => setHovered(i)}
            style={{
              transform: stackTransform(pose),
              zIndex: pose.order,
            }}
          >
            <Thumbnail id={id} enabled={near} video={videoOnly} />
            {rest > 0 && i === (fanned ? k - 1 : 0) && <span className="stack-rest">+{rest}</span>}
          </span>
        );
      })}
    </div>
  );
}

const kDeviceIcon: Record<DeviceKind, () => React.ReactNode> = {
  phone: () => <Phone />,
  camera: () => <Camera />,
  whatsApp: () => <Chat />,
  unknown: () => <Device />,
};

export const GroupCard = memo(function GroupCard({
  group,
  viewed,
  highlighted,
  accessory,
  onOpen,
  onUnview,
}: {
  group: PlanGroup;
  viewed: boolean;
  highlighted: boolean;
  accessory?: React.ReactNode;
  onOpen: (groupId: string) => void;
  onUnview: (anchorItemId: string) => void;
}) {
  const { headline, meta, folder } = groupHeadline(group);
  const marks = deviceMarks(group.devices);
  const aside = setAsideOf(group);
  // The content cross-fades when what it shows changes.
  const contentKey = [headline, meta, folder, marks.map((m) => m.tooltip).join(), aside?.caption, group.renamed,
    group.itemIds[0], group.itemIds.length, group.itemIds.at(-1)].join("|");
  // Only a change fades; a card scrolled into view does not.
  const [firstKey] = useState(contentKey);
  return (
    <div className="group-card" data-highlighted={highlighted || undefined} data-group-id={group.id}>
      {/* The name is the whole sentence below; what is drawn stays out of it. */}
      <button type="button" className="group-card-open" onClick={() => onOpen(group.id)}>
        <span className="visually-hidden">{cardLabel(group, viewed)}</span>
        <PhotoStack group={group} />
        <span className="group-card-text" key={contentKey} data-changed={contentKey !== firstKey || undefined} aria-hidden="true">
          <span className={`group-card-headline${group.renamed ? " renamed" : ""}`}>{headline}</span>
          <span className="group-card-meta">{meta}</span>
          {folder && (
            <span className="group-card-folder">
              <Folder size={14} />
              {folder.split("/").map((part, i) => (
                <span key={i} className="folder-part">
                  {i > 0 && <span className="folder-slash">/</span>}
                  {part}
                </span>
              ))}
            </span>
          )}
          {aside && <span className="group-card-caption">{aside.caption}</span>}
        </span>
        <span className="group-card-marks" aria-hidden="true">
          {marks.length > 0 && (
            <span className="mark-set">
              {marks.map((m) => (
                <span key={m.kind} className="device-mark" title={m.tooltip} data-device={m.kind}>
                  {kDeviceIcon[m.kind]()}
                </span>
              ))}
            </span>
          )}
          {aside && (
            <span className="mark-set quality-mark" title={aside.tooltip}>
              <Sparkle />
              <span>{aside.similar + aside.bad}</span>
            </span>
          )}
          <ChevronRight />
        </span>
      </button>
      {viewed && (
        <button
          type="button"
          className="viewed-check"
          aria-label={t.unview(headline)}
          title={t.unviewTip}
          onClick={() => group.anchorItemId && onUnview(group.anchorItemId)}
        >
          <Check size={14} />
        </button>
      )}
      {accessory}
    </div>
  );
});

// The gap between two neighbouring groups, with Combine.
export function CombineGap({
  a,
  b,
  text,
  disabled,
  onCombine,
}: {
  a: PlanGroup;
  b: PlanGroup;
  text: string | null;
  disabled: boolean;
  onCombine: () => void;
}) {
  return (
    <div className="combine-gap" role="group" aria-label={text ?? t.combine}>
      <span className="gap-line" aria-hidden="true" />
      {text && <span className="gap-text">{text}</span>}
      <button type="button" className="button button-plain button-small" aria-label={t.combineLabel(a.title ?? "", b.title ?? "")} disabled={disabled} onClick={onCombine}>
        {t.combine}
      </button>
      <span className="gap-line" aria-hidden="true" />
    </div>
  );
}

// A folder that is not an event: one thumbnail, title, note and count.
export function FolderRow({
  title,
  note,
  count,
  thumbnail,
  label,
  onOpen,
}: {
  title: string;
  note: string;
  count: string;
  thumbnail: string | null;
  label: string;
  onOpen: () => void;
}) {
  const ref = useRef<HTMLSpanElement>(null);
  const near = useNearViewport(ref);
  return (
    <button type="button" className="folder-row" onClick={onOpen}>
      <span className="visually-hidden">{label}</span>
      <span ref={ref} className="folder-row-thumb" aria-hidden="true">
        <Thumbnail id={thumbnail} enabled={near} />
      </span>
      <span className="folder-row-text" aria-hidden="true">
        <span className="folder-row-title">{title}</span>
        <span className="folder-row-note">{note}</span>
      </span>
      <span className="folder-row-count" aria-hidden="true">
        {count}
      </span>
      <ChevronRight />
    </button>
  );
}
