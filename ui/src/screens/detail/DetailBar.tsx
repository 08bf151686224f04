// The group screen's bottom bar: what to do with the selection, the hint of
// split mode, or Select All while select mode is on. In a short window the
// selection's actions show their icons in place of their words (which stay
// their names and tooltips), so the bar keeps to one slim row.
import type { ReactNode } from "react";
import { Button } from "../../components/controls";
import { ArrowLeft, Shuffle, Trash } from "../../components/icons";
import { mediaWording, messages, type Platform } from "../../page/catalogue";
import { formatNumber } from "../../page/format";
import { keyLabel } from "../../page/shortcuts";
import { useMediaQuery } from "../../page/useMediaQuery";

const t = messages.detail;
// The height below which the window is short (as in styles.css).
const kShort = "(max-height: 560px)";

export type DetailBarKind = "selection" | "split" | "select";

export function detailBarKind(selected: number, splitMode: boolean, selectMode: boolean): DetailBarKind | null {
  if (selected > 0) return "selection";
  if (splitMode) return "split";
  if (selectMode) return "select";
  return null;
}

export type DetailBarProps = {
  kind: DetailBarKind;
  platform: Platform;
  busy: boolean;
  deleted: boolean;
  random: boolean;
  selectedIds: string[];
  selectionMix: ReturnType<typeof mediaWording>["detail"];
  selectModeHint: string;
  anyAdjusted: boolean;
  canSelectAll: boolean;
  rawSelection: ReactNode;
  onClear: () => void;
  onDelete: () => void;
  onRestore: () => void;
  onRandom: () => void;
  onAddToGroup: () => void;
  onSelectAll: () => void;
  onDone: () => void;
};

export function DetailBar(props: DetailBarProps) {
  const { busy, selectionMix } = props;
  const short = useMediaQuery(kShort);
  const icon = (shown: ReactNode) => (short ? shown : undefined);
  const words = (text: string) => <span className={short ? "visually-hidden" : undefined}>{text}</span>;
  if (props.kind === "selection") {
    const n = props.selectedIds.length;
    return (
      <div className="detail-bar" role="region" aria-label={t.selected(n)}>
        <span className="detail-bar-count">
          <b>{formatNumber(n)}</b> {t.isSelected}
        </span>
        <Button variant="quiet" size="small" onClick={props.onClear}>
          {t.clear}
        </Button>
        {props.rawSelection}
        <span className="detail-bar-actions">
          {!props.deleted && (
            <Button variant="danger" size="small" disabled={busy} className="icon-when-short" icon={icon(<Trash size={16} />)}
              title={`${selectionMix.deletePhotos(n)} (${keyLabel("deleteSelection", props.platform)})`}
              onClick={props.onDelete}>
              {words(selectionMix.deletePhotos(n))}
            </Button>
          )}
          {props.anyAdjusted && (
            <Button size="small" disabled={busy} aria-label={t.returnToSuggested} title={t.returnToSuggested}
              className="icon-when-short" icon={icon(<ArrowLeft size={16} />)} onClick={props.onRestore}>
              {words(t.returnShort)}
            </Button>
          )}
          {!props.random && (
            <Button size="small" disabled={busy} title={selectionMix.moveSelectedToRandom(n)}
              className="icon-when-short" icon={icon(<Shuffle size={16} />)} onClick={props.onRandom}>
              {words(selectionMix.moveToRandom)}
            </Button>
          )}
          <Button variant="primary" size="small" disabled={busy} onClick={props.onAddToGroup}>
            {t.addToGroup}
          </Button>
        </span>
      </div>
    );
  }
  if (props.kind === "split")
    return (
      <div className="detail-bar" role="region" aria-label={t.splitGroup}>
        <span className="detail-bar-hint">{t.splitHint}</span>
        <Button size="small" onClick={props.onDone}>
          {t.doneSplitting}
        </Button>
      </div>
    );
  return (
    <div className="detail-bar" role="region" aria-label={t.selectBar}>
      <span className="detail-bar-hint">{props.selectModeHint}</span>
      <Button size="small" disabled={!props.canSelectAll} onClick={props.onSelectAll}>
        {t.selectAll}
      </Button>
      <Button size="small" onClick={props.onDone}>
        {t.done}
      </Button>
    </div>
  );
}
