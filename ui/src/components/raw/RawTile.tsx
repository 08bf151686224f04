// The small "RAW" tile that marks every RAW export control (and brings
// their styles).
import "./raw.css";

export function RawTile() {
  return (
    <span className="raw-tile" aria-hidden="true">
      RAW
    </span>
  );
}
