// The sheet that lists the page's keys.
import { Fragment } from "react";
import { messages, type Platform } from "../page/catalogue";
import { bindings, matches, rowChords, isTextField, type ShortcutName } from "../page/shortcuts";
import { Sheet } from "./overlays";

type Row = { label: string; detail?: string; keys: ShortcutName[] | string[][] };

function sections(platform: Platform): { heading: string; caption: string; rows: Row[] }[] {
  const primary = platform === "mac" ? "⌘" : "Ctrl";
  const shift = platform === "mac" ? "⇧" : "Shift";
  return [
    {
      heading: "Everywhere",
      caption: "On any screen",
      rows: [
        { label: "Show keyboard shortcuts", keys: ["help"] },
        { label: "Choose a folder", keys: ["choose"] },
        { label: "Settings", keys: ["settings"] },
        { label: "Go back, close, or clear selection", keys: ["back"] },
        { label: "Back / forward in screen history", keys: ["historyBack", "historyForward"] },
        { label: "Undo", detail: "Your last review change, or the last move", keys: ["undo"] },
        { label: "Redo", keys: ["redo"] },
      ],
    },
    {
      heading: "Review",
      caption: "While you check groups",
      rows: [
        { label: "Continue to move review", keys: ["continue"] },
        { label: "Previous / next group", keys: ["previous", "next"] },
        { label: "Rename group", keys: ["rename"] },
        { label: "Delete group", keys: ["deleteGroup"] },
      ],
    },
    {
      heading: "Photos and Videos",
      caption: "In a group or Set Aside",
      rows: [
        { label: "Move focus", keys: [["←\u2009↑\u2009↓\u2009→"], ["Home"], ["End"]] },
        { label: "Open focused item", detail: "Similar shots in Set Aside open in Compare", keys: [["Enter"], ["Space"]] },
        { label: "Add or remove from selection", keys: [[primary, "click"]] },
        { label: "Select a range", keys: [[shift, "click"]] },
        { label: "Select all", keys: ["selectAll"] },
        { label: "Delete selected items", detail: "In a group", keys: ["deleteSelection"] },
        { label: "Keep focused item", detail: "In Set Aside", keys: ["keepPhoto"] },
        { label: "Item actions menu", keys: [[shift, "F10"]] },
      ],
    },
    {
      heading: "Preview and Compare",
      caption: "While a photo or video is open",
      rows: [
        { label: "Previous / next item", keys: [["←"], ["→"]] },
        { label: "Previous / next similar set", detail: "In Compare", keys: ["previousSet", "nextSet"] },
        { label: "Zoom on hover, on or off", keys: [["Z"]] },
        { label: "Close preview", keys: [[platform === "mac" ? "esc" : "Esc"], ["Space"]] },
      ],
    },
  ];
}

function chordsOf(row: Row, platform: Platform): string[][] {
  if (row.keys.length > 0 && typeof row.keys[0] === "string") return rowChords(row.keys as ShortcutName[], platform);
  return row.keys as string[][];
}

export function ShortcutsSheet({ open, platform, onClose }: { open: boolean; platform: Platform; onClose: () => void }) {
  const t = messages.shortcuts;
  return (
    <Sheet
      open={open}
      title={t.title}
      onClose={onClose}
      closeKey={(e) =>
        matches("help", e, platform) && (e.metaKey || e.ctrlKey || !isTextField(e.target instanceof Element ? e.target : null))
      }
    >
      <p className="sheet-hint">{t.hint}</p>
      {sections(platform).map((section) => (
        <section key={section.heading} className="shortcut-section">
          <h3>{section.heading}</h3>
          <p className="caption">{section.caption}</p>
          <dl>
            {section.rows.map((row) => {
              const chords = chordsOf(row, platform);
              if (chords.length === 0) return null;
              return (
                <div className="shortcut-row" key={row.label}>
                  <dt>
                    {row.label}
                    {row.detail && <span className="shortcut-detail">{row.detail}</span>}
                  </dt>
                  <dd aria-label={chords.map((c) => c.join(" ")).join(t.or)}>
                    {chords.map((chord, i) => (
                      <Fragment key={i}>
                        {i > 0 && <span className="chord-or" aria-hidden="true">/</span>}
                        <span className="chord" aria-hidden="true">
                          {chord.map((cap, j) => (
                            <kbd key={j}>{cap}</kbd>
                          ))}
                        </span>
                      </Fragment>
                    ))}
                  </dd>
                </div>
              );
            })}
          </dl>
        </section>
      ))}
      <p className="sheet-note">{t.note}</p>
    </Sheet>
  );
}

export const hasBindings = (name: ShortcutName, platform: Platform) => bindings(name, platform).length > 0;
