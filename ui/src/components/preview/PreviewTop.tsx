// The preview's top row: the caption of the item shown, Zoom and Close.
import { messages } from "../../page/catalogue";
import { Close, ZoomIn } from "../icons";
import type { caption } from "./model";

const t = messages.preview;

export function PreviewTop({
  text,
  path,
  isVideo,
  zoomOn,
  onZoom,
  onClose,
}: {
  text: ReturnType<typeof caption>;
  path: string | undefined;
  isVideo: boolean;
  zoomOn: boolean;
  onZoom: () => void;
  onClose: () => void;
}) {
  return (
    <div className="preview-top">
      <div className="preview-caption">
        <p className="preview-title">{text.title}</p>
        {text.facts && <p className="preview-facts">{text.facts}</p>}
        {text.file && (
          <p className="preview-file" title={path}>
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
            onClick={onZoom}>
            <ZoomIn />
          </button>
        )}
        <button type="button" className="preview-button" aria-label={t.close} title={t.close} onClick={onClose}>
          <Close size={18} />
        </button>
      </div>
    </div>
  );
}
