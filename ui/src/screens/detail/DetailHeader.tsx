// The group screen's header parts: the subtitle with its counts, note and
// device marks, the rename form that takes the title's place, and the
// toolbar with the neighbour groups, review Undo and Redo, Select, Split,
// Rename and Delete.
import type { ReactNode } from "react";
import type { PlanGroup } from "../../api/types";
import { Button } from "../../components/controls";
import { ToolDivider, Toolbar } from "../../components/ScreenHeader";
import { HistoryActions } from "../../components/TopBar";
import { ArrowLeft, ArrowRight, Camera, Chat, Device, Folder, Phone, Scissors } from "../../components/icons";
import { mediaWording, messages, type Platform } from "../../page/catalogue";
import { dateRange } from "../../page/format";
import { ariaKeys, keyLabel } from "../../page/shortcuts";
import { deviceMarks, groupHeadline, countsOf, isDateTitle, type DeviceKind } from "../review/model";
import { folderTip } from "./model";

const t = messages.detail;

const kDeviceIcon: Record<DeviceKind, () => ReactNode> = {
  phone: () => <Phone />,
  camera: () => <Camera />,
  whatsApp: () => <Chat />,
  unknown: () => <Device />,
};

export function DetailSubtitle({
  group,
  title,
  special,
  wording,
  typedProblem,
}: {
  group: PlanGroup;
  title: string;
  special: boolean;
  wording: ReturnType<typeof mediaWording>;
  typedProblem: string | null;
}) {
  const marks = deviceMarks(group.devices);
  const note = special
    ? (group.kind === "screenshots" ? t.screenshotsNote : wording.detail.specialNote[group.kind as keyof typeof wording.detail.specialNote])
    : !isDateTitle(group.title) && group.start && dateRange(group.start, group.end) !== title
      ? dateRange(group.start, group.end)
      : null;
  const folderText = folderTip(group);
  const glyphTips = [...marks.map((m) => m.tooltip), folderText].join(". ");
  return typedProblem ? (
    <p className="detail-problem" role="alert">
      {typedProblem}
    </p>
  ) : (
    <p className="detail-subtitle">
      <span>{countsOf(group)}</span>
      {note && (
        <>
          <span aria-hidden="true">{messages.separator}</span>
          <span>{note}</span>
        </>
      )}
      <span className="detail-glyphs" aria-hidden="true">
        {marks.map((m) => (
          <span key={m.kind} className="device-mark" title={m.tooltip} data-device={m.kind}>
            {kDeviceIcon[m.kind]()}
          </span>
        ))}
        <span className="device-mark" title={folderText}>
          <Folder size={15} />
        </span>
      </span>
      <span className="visually-hidden">{glyphTips}</span>
    </p>
  );
}

export function RenameForm({
  typed,
  typedProblem,
  renamed,
  onType,
  onSave,
  onAutomatic,
  onCancel,
}: {
  typed: string;
  typedProblem: string | null;
  renamed: boolean;
  onType: (value: string) => void;
  onSave: () => void;
  onAutomatic: () => void;
  onCancel: () => void;
}) {
  return (
    <form
      className="rename-form"
      onSubmit={(e) => {
        e.preventDefault();
        onSave();
      }}
    >
      <input
        className="rename-field"
        aria-label={t.folderName}
        maxLength={200}
        spellCheck={false}
        autoFocus
        value={typed}
        size={Math.max(8, typed.length + 1)}
        aria-invalid={!!typedProblem}
        data-escape-owner=""
        onFocus={(e) => e.currentTarget.select()}
        onChange={(e) => onType(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === "Escape") {
            e.preventDefault();
            e.stopPropagation();
            onCancel();
          }
        }}
      />
      <Button type="submit" variant="primary" size="small" disabled={typed.trim() === "" || !!typedProblem}>
        {messages.save}
      </Button>
      {renamed && (
        <Button size="small" onClick={onAutomatic}>
          {t.useAutomaticName}
        </Button>
      )}
      <Button variant="quiet" size="small" onClick={onCancel}>
        {messages.cancel}
      </Button>
    </form>
  );
}

export type DetailToolsProps = {
  platform: Platform;
  special: boolean;
  deleted: boolean;
  busy: boolean;
  loaded: boolean;
  loading: boolean;
  anySplittable: boolean;
  previous: PlanGroup | null;
  next: PlanGroup | null;
  undo: (() => void) | undefined;
  redo: (() => void) | undefined;
  selectMode: boolean;
  splitMode: boolean;
  onOpenGroup: (groupId: string, direction: 1 | -1) => void;
  onSelect: () => void;
  onSplit: () => void;
  onRename: () => void;
  onDeleteGroup: () => void;
};

export function DetailTools(props: DetailToolsProps) {
  const { platform, special, deleted, busy, splitMode } = props;
  const neighbour = (g: PlanGroup | null, direction: 1 | -1) => {
    const name = g ? groupHeadline(g).headline : "";
    const shortcut = direction === -1 ? "previous" : "next";
    return (
      <button
        type="button"
        className="icon-button"
        disabled={!g}
        aria-label={g ? (direction === -1 ? t.previousGroup(name) : t.nextGroup(name)) : direction === -1 ? t.noPreviousGroup : t.noNextGroup}
        title={g ? (direction === -1 ? t.previousTip(name, keyLabel(shortcut, platform)) : t.nextTip(name, keyLabel(shortcut, platform))) : undefined}
        aria-keyshortcuts={ariaKeys(shortcut, platform)}
        onClick={() => g && props.onOpenGroup(g.id, direction)}
      >
        {direction === -1 ? <ArrowLeft /> : <ArrowRight />}
      </button>
    );
  };
  return (
    <Toolbar label={t.tools}>
      {!special && (props.previous || props.next) && (
        <>
          {neighbour(props.previous, -1)}
          {neighbour(props.next, 1)}
          <ToolDivider />
        </>
      )}
      <HistoryActions platform={platform} review disabled={busy} undo={props.undo} redo={props.redo} />
      <ToolDivider />
      <Button variant="quiet" size="small" aria-pressed={props.selectMode} onClick={props.onSelect}>
        {props.selectMode ? t.done : t.select}
      </Button>
      {!special && (
        <>
          <Button
            variant="quiet"
            size="small"
            icon={<Scissors size={16} />}
            aria-pressed={splitMode}
            aria-label={splitMode ? t.doneSplitting : t.splitGroup}
            title={props.loaded && !props.anySplittable ? t.userMadeNoSplit : undefined}
            disabled={busy || props.loading || !props.anySplittable}
            onClick={props.onSplit}
          >
            {splitMode ? t.done : t.split}
          </Button>
          <Button
            variant="quiet"
            size="small"
            title={t.renameTip(keyLabel("rename", platform))}
            aria-keyshortcuts={ariaKeys("rename", platform)}
            disabled={busy}
            onClick={props.onRename}
          >
            {t.rename}
          </Button>
        </>
      )}
      {!deleted && (
        <>
          <ToolDivider />
          <Button
            variant="quiet"
            size="small"
            aria-label={t.deleteGroup}
            title={t.deleteGroupTip(keyLabel("deleteGroup", platform))}
            aria-keyshortcuts={ariaKeys("deleteGroup", platform)}
            disabled={busy}
            onClick={props.onDeleteGroup}
          >
            {t.delete}
          </Button>
        </>
      )}
    </Toolbar>
  );
}
