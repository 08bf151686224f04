// The update offer: the page asks once whether a newer version exists; the
// top bar's pill opens a dialog that installs it in place (the program
// downloads, checks the signature and restarts) or, where it cannot,
// opens the download page in the browser.
import { useEffect, useRef, useState, type ReactNode, type Ref } from "react";
import { errorText } from "../api/errors";
import type { AvailableUpdate } from "../api/types";
import { Button, ProblemBanner } from "../components/controls";
import { DownloadArrow, ExternalLink } from "../components/icons";
import { ConfirmDialog } from "../components/overlays";
import { messages } from "./catalogue";

export type UpdateApi = {
  updateCheck?: () => Promise<AvailableUpdate | null>;
  updateInstall?: () => Promise<void>;
  releaseNotesOpen?: (version: string) => Promise<void>;
};

// The top bar's offer of a newer version; a click opens the update dialog.
export function UpdatePill({
  ref,
  version,
  expanded,
  onOpen,
}: {
  ref?: Ref<HTMLButtonElement>;
  version: string;
  expanded: boolean;
  onOpen: () => void;
}) {
  const t = messages.update;
  return (
    // Opens a dialog, yet carries no aria-haspopup: WebKitGTK tells screen
    // readers that such a button is a combo box.
    <button
      ref={ref}
      type="button"
      className="update-pill"
      title={t.pillName(version)}
      aria-expanded={expanded}
      onClick={onOpen}
    >
      <DownloadArrow size={14} />
      {/* Read as "Update to Norvale 1.0.3", shown as "Update to 1.0.3": the
          name holds the visible words, as speech control needs. */}
      <span>
        {t.pillLead}
        <span className="visually-hidden">{t.pillProduct}</span>
        {version}
      </span>
    </button>
  );
}

export function useUpdateOffer(api: UpdateApi): { pill: ReactNode; dialog: ReactNode; open: boolean } {
  const [update, setUpdate] = useState<AvailableUpdate | null>(null);
  const [open, setOpen] = useState(false);
  const [installing, setInstalling] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const pillRef = useRef<HTMLButtonElement>(null);

  useEffect(() => {
    if (!api.updateCheck) return;
    let live = true;
    api.updateCheck().then(
      (answer) => live && setUpdate(answer ?? null),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [api]);

  const close = () => {
    setOpen(false);
    setError(null);
    pillRef.current?.focus();
  };
  const confirm = async () => {
    if (!api.updateInstall) return;
    setInstalling(true);
    setError(null);
    try {
      await api.updateInstall();
      setOpen(false);
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      setInstalling(false);
    }
  };

  if (!update) return { pill: null, dialog: null, open: false };
  const t = messages.update;
  const pill = (
    <UpdatePill
      ref={pillRef}
      version={update.version}
      expanded={open}
      onOpen={() => {
        setError(null);
        setOpen(true);
      }}
    />
  );
  const dialog = (
    <ConfirmDialog
      open={open}
      title={t.title(update.version)}
      body={update.installable ? t.installBody : t.downloadBody}
      safe={t.safe}
      confirmLabel={update.installable ? t.install : t.download}
      confirmIcon={update.installable ? undefined : <ExternalLink size={16} />}
      pendingLabel={t.installing}
      pending={installing}
      cancelLabel={t.notNow}
      onConfirm={() => void confirm()}
      onClose={close}
      extra={
        api.releaseNotesOpen && (
          <Button
            variant="plain"
            className="update-notes"
            icon={<ExternalLink size={16} />}
            // Called as a method: the page's api is a class whose methods
            // use `this`.
            onClick={() => api.releaseNotesOpen?.(update.version).catch((failure) => setError(errorText(failure)))}
          >
            {t.whatsNew(update.version)}
          </Button>
        )
      }
      error={error ? <ProblemBanner inline message={error} /> : undefined}
    />
  );
  return { pill, dialog, open };
}
