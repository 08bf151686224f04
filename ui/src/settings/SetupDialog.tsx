// The first-run setup in two steps (Home, then folder naming) and the
// overlay that shows the welcome before it. The choices become the setup
// record's defaults, which the next chosen folder takes; with a review open
// the Home also goes to its project.
import { useEffect, useId, useRef, useState } from "react";
import type { QualityCapabilities } from "../api/types";
import { Button, FieldError, SegmentedControl, ToggleRow } from "../components/controls";
import { Dialog } from "../components/overlays";
import { HomePicker } from "../home/HomePicker";
import { messages } from "../page/catalogue";
import {
  kFolderLanguages,
  markWelcomeSeen,
  readSetup,
  storeSetup,
  welcomeSeen,
  type FolderLanguage,
  type FolderNames,
  type Home,
  type SetupDefaults,
} from "../page/prefs";
import { FirstWelcome } from "./FirstWelcome";
import { exampleFolderName } from "./naming";
import { SelectRow } from "./parts";

type Naming = Pick<SetupDefaults, "folderLanguage" | "folderNames" | "yearFolders">;

// What the setup starts from: the project's own choices on a first run with
// a review open (an automatic Home is not a choice the user made here), else
// the setup record's.
export function openingDefaults(initial: Partial<SetupDefaults> | null | undefined): SetupDefaults {
  const setup = readSetup();
  if (setup.completed || !initial) return setup.defaults;
  const d = setup.defaults;
  const home = initial.home ?? d.home;
  return {
    home: home.mode === "automatic" ? { mode: "off" } : home,
    folderLanguage: initial.folderLanguage ?? d.folderLanguage,
    folderNames: initial.folderNames ?? d.folderNames,
    yearFolders: initial.yearFolders ?? d.yearFolders,
  };
}

export function SetupNamingFields({ naming, onChange }: { naming: Naming; onChange: (change: Partial<Naming>) => void }) {
  const t = messages.setup;
  const hintId = useId();
  return (
    <div className="setup-naming">
      <div className="setup-field">
        <SelectRow<FolderLanguage>
          label={messages.settings.folders.language}
          value={naming.folderLanguage}
          options={kFolderLanguages.map((v) => ({ value: v, label: messages.settings.languages[v] }))}
          describedBy={hintId}
          onChange={(folderLanguage) => onChange({ folderLanguage })}
        />
        <p id={hintId} className="settings-footer caption">
          {messages.settings.folders.languageFooter}
        </p>
      </div>
      <div className="setup-field">
        <span className="settings-line-label">{t.folderNames}</span>
        <SegmentedControl<FolderNames>
          label={t.folderNames}
          value={naming.folderNames}
          options={[
            { value: "dateFirst", label: t.dateFirst },
            { value: "nameFirst", label: t.nameFirst },
          ]}
          onChange={(folderNames) => onChange({ folderNames })}
        />
      </div>
      <ToggleRow
        label={messages.settings.folders.yearFolders}
        checked={naming.yearFolders}
        onChange={(yearFolders) => onChange({ yearFolders })}
      />
      <div className="example-path">
        <span className="caption">{t.exampleFolder}</span>
        <span className="example-path-text">
          NORVALE/{naming.yearFolders ? "2026/" : ""}
          {exampleFolderName(naming.folderLanguage, naming.folderNames)}
        </span>
      </div>
    </div>
  );
}

export function SetupDialog({
  initialDefaults,
  firstRun = false,
  onSave,
  onDone,
}: {
  initialDefaults?: Partial<SetupDefaults> | null;
  // On the first run the setup follows the full-window welcome and hides
  // the screen behind it as the welcome did.
  firstRun?: boolean;
  onSave: (defaults: SetupDefaults) => Promise<void>;
  onDone: () => void;
}) {
  const t = messages.setup;
  const [opening] = useState(() => openingDefaults(initialDefaults));
  const [home, setHome] = useState<Home | null>(opening.home.mode === "off" ? null : opening.home);
  const [naming, setNaming] = useState<Naming>({
    folderLanguage: opening.folderLanguage,
    folderNames: opening.folderNames,
    yearFolders: opening.yearFolders,
  });
  const [step, setStep] = useState<0 | 1>(0);
  const [saving, setSaving] = useState(false);
  const [failed, setFailed] = useState(false);
  const finishing = useRef(false);
  const hintId = useId();

  // Each step starts at the top.
  useEffect(() => {
    document.querySelector(".setup-dialog .dialog-body")?.scrollTo?.({ top: 0 });
  }, [step]);

  const finish = async (skip: boolean) => {
    if (finishing.current || (!skip && home === null)) return;
    finishing.current = true;
    setSaving(true);
    setFailed(false);
    const defaults: SetupDefaults = skip ? opening : { ...naming, home: home! };
    try {
      if (!skip) await onSave(defaults);
      storeSetup({ completed: true, defaults });
    } catch {
      if (!skip) {
        finishing.current = false;
        setSaving(false);
        setFailed(true);
        return;
      }
    }
    onDone();
  };

  return (
    <Dialog
      open
      title={step === 0 ? t.homeTitle : t.namingTitle}
      onClose={() => void finish(true)}
      contentKey={String(step)}
      className={firstRun ? "setup-dialog first-run" : "setup-dialog"}
      headerActions={
        <div className="setup-progress">
          <span className="setup-bars" aria-hidden="true">
            <span className="setup-bar reached" />
            <span className={`setup-bar${step === 1 ? " reached" : ""}`} />
          </span>
          <span className="setup-step caption">{t.step(step + 1)}</span>
        </div>
      }
      actions={
        <>
          <Button variant="quiet" className="setup-skip" disabled={saving} onClick={() => void finish(true)}>
            {t.skip}
          </Button>
          {step === 1 && (
            <Button disabled={saving} onClick={() => setStep(0)}>
              {messages.back}
            </Button>
          )}
          {step === 0 ? (
            <>
              <Button variant="primary" disabled={saving || home === null} aria-describedby={hintId} onClick={() => setStep(1)}>
                {t.next}
              </Button>
              <span id={hintId} className="visually-hidden">
                {t.nextHint}
              </span>
            </>
          ) : (
            <Button variant="primary" disabled={saving} onClick={() => void finish(false)}>
              {t.finish}
            </Button>
          )}
        </>
      }
    >
      {step === 0 ? (
        <>
          <p className="dialog-text">{t.homeBody}</p>
          <HomePicker value={home} onChange={setHome} disabled={saving} />
        </>
      ) : (
        <>
          <p className="dialog-text">{t.namingBody}</p>
          <SetupNamingFields naming={naming} onChange={(change) => setNaming((n) => ({ ...n, ...change }))} />
        </>
      )}
      {failed && <FieldError>{t.saveFailed}</FieldError>}
    </Dialog>
  );
}

// The welcome (unless seen, or the setup was reopened from the settings) and
// then the setup.
export function FirstRunOverlay({
  reopened,
  capabilities,
  initialDefaults,
  onSave,
  onDone,
}: {
  reopened: boolean;
  capabilities: QualityCapabilities | null;
  initialDefaults?: Partial<SetupDefaults> | null;
  onSave: (defaults: SetupDefaults) => Promise<void>;
  onDone: () => void;
}) {
  const [page, setPage] = useState<"welcome" | "setup">(() => (!reopened && !welcomeSeen() ? "welcome" : "setup"));
  useEffect(() => {
    if (reopened) markWelcomeSeen();
  }, [reopened]);
  if (page === "welcome")
    return (
      <FirstWelcome
        capabilities={capabilities}
        onGetStarted={() => {
          markWelcomeSeen();
          setPage("setup");
        }}
      />
    );
  return (
    <SetupDialog initialDefaults={reopened ? null : initialDefaults} firstRun={!reopened} onSave={onSave} onDone={onDone} />
  );
}
