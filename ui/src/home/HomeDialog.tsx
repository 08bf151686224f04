// "Where is home?": the Home chooser in a dialog, from the settings panel's
// Home row and from the review.
import { useEffect, useState } from "react";
import { Button } from "../components/controls";
import { Dialog } from "../components/overlays";
import { messages } from "../page/catalogue";
import type { Home } from "../page/prefs";
import { HomePicker, type HomeCandidate } from "./HomePicker";

// What the dialog needs of a plan: the detected Home (with its label), the
// Home setting and the candidate places.
export type HomeRecord = {
  preset?: string;
  home: { label?: string | null } | null;
  homeSetting: Home | null;
  homeCandidates: HomeCandidate[];
};

function startingValue(record: HomeRecord): Home | null {
  const setting = record.homeSetting;
  if (!setting || setting.mode === "off") return null;
  if (setting.mode === "place" && setting.label === undefined && record.home?.label)
    return { ...setting, label: record.home.label };
  return setting;
}

export function HomeDialog({
  open,
  record,
  busy = false,
  onClose,
  onChoose,
}: {
  open: boolean;
  record: HomeRecord;
  busy?: boolean;
  onClose: () => void;
  onChoose: (home: Home) => void;
}) {
  const t = messages.home;
  const [value, setValue] = useState<Home | null>(() => startingValue(record));
  // Each opening starts from the record again.
  const [opening, setOpening] = useState(0);
  useEffect(() => {
    if (!open) return;
    setValue(startingValue(record));
    setOpening((n) => n + 1);
    // The record is read when the dialog opens, not while it is shown.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [open]);
  const setting = record.homeSetting;
  const detected = !setting || setting.mode === "automatic" ? (record.home?.label ?? null) : null;
  return (
    <Dialog
      open={open}
      title={t.dialogTitle}
      onClose={onClose}
      className="home-dialog"
      actions={
        <>
          <Button variant="quiet" onClick={onClose}>
            {messages.cancel}
          </Button>
          <Button variant="primary" disabled={busy || value === null} onClick={() => value && onChoose(value)}>
            {messages.save}
          </Button>
        </>
      }
    >
      <p className="dialog-text">{t.dialogBody}</p>
      <HomePicker
        key={opening}
        value={value}
        onChange={setValue}
        candidates={record.homeCandidates}
        detected={detected}
        disabled={busy}
      />
    </Dialog>
  );
}
