// The export quality, 1 to 100: dragging only moves the shown number; the
// value is sent when the pointer or key is let go, or the slider is left.
import { useEffect, useState } from "react";
import { messages } from "../../page/catalogue";
import { formatNumber } from "../../page/format";

export function RawQualitySlider({
  value,
  disabled = false,
  onCommit,
}: {
  value: number;
  disabled?: boolean;
  onCommit: (quality: number) => void;
}) {
  const [shown, setShown] = useState(value);
  useEffect(() => setShown(value), [value]);
  const commit = () => {
    if (shown !== value) onCommit(shown);
  };
  const filled = ((shown - 1) / 99) * 100;
  return (
    <span className="raw-quality">
      <input
        type="range"
        min={1}
        max={100}
        step={1}
        value={shown}
        disabled={disabled}
        aria-label={messages.rawExport.qualityLabel}
        style={{ ["--filled" as string]: `${filled}%` }}
        onChange={(e) => setShown(Number(e.target.value))}
        onPointerUp={commit}
        onKeyUp={commit}
        onBlur={commit}
      />
      <output className="raw-quality-value" aria-hidden="true">
        {formatNumber(shown)}
      </output>
    </span>
  );
}
