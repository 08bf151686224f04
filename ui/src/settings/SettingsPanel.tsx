// The settings panel: a window over the page with a list of sections and the
// chosen section's controls. Every control saves at once (see
// settingsModel.ts); the panel also changes the page's appearance, which
// works with or without a project.
import { useEffect, useId, useRef, useState, useSyncExternalStore, type ReactNode, type RefObject } from "react";
import { errorText } from "../api/errors";
import type { QualityCapabilities } from "../api/types";
import { ProblemBanner, SavedNote, SegmentedControl, ToggleRow } from "../components/controls";
import { ConfirmDialog, useModal, usePresence } from "../components/overlays";
import { Close, Folder, House, Info, Layers, Logo, Photo, Sparkle, TextSize, Undo } from "../components/icons";
import { HomeDialog } from "../home/HomeDialog";
import { placeLabel } from "../home/HomePicker";
import { messages, visualUnavailableText } from "../page/catalogue";
import { useAppContext } from "../page/context";
import { kFolderLanguages, type Appearance, type Home, type PageSettings } from "../page/prefs";
import { keyLabel, matches } from "../page/shortcuts";
import { kAppVersion } from "../page/settingsText";
import { exampleFolderName } from "./naming";
import { NumberField } from "./NumberField";
import { NavRow, RadioList, SelectRow, SettingsGroup, SettingsTabs, SkeletonGroups } from "./parts";
import { kResetValues, SettingsModel, type Patch, type SectionId, type SettingsHooks } from "./settingsModel";

const kStepDelayMs = 400;

const kNeedsRecord: Record<SectionId, boolean> = {
  appearance: false,
  folders: true,
  grouping: true,
  home: false,
  sources: true,
  analysis: true,
  about: false,
};

const kIcons: Record<SectionId, ReactNode> = {
  appearance: <TextSize />,
  folders: <Folder />,
  grouping: <Layers />,
  home: <House />,
  sources: <Photo />,
  analysis: <Sparkle />,
  about: <Info />,
};

export function homeRowValue(home: Home): string {
  const t = messages.settings.home;
  if (home.mode === "off") return t.off;
  if (home.mode === "automatic") return t.automatic;
  return placeLabel(home)!;
}

export type SettingsPanelProps = {
  open: boolean;
  onClose: () => void;
  returnFocus?: RefObject<HTMLElement | null>;
  // The open review's id; null without a project.
  sessionKey: string | null;
  appearance: Appearance;
  onAppearance: (change: Partial<Appearance>) => void;
  onGroupingChanged: () => void;
  onRevealAppData?: () => void;
  capabilities: QualityCapabilities | null;
  onVisualComparison: (on: boolean) => void;
  onSetup: () => void;
};

export function SettingsPanel(props: SettingsPanelProps) {
  const { open, onClose, returnFocus, sessionKey, capabilities } = props;
  const { api, platform, thumbnails, setShowRawThumbnails } = useAppContext();
  const t = messages.settings;

  const hooks: SettingsHooks = {
    settingsGet: () => api.settingsGet(),
    settingsSet: (patch) => api.settingsSet(patch as Record<string, unknown>),
    onShowRawThumbnails: (on, fromSave) => {
      setShowRawThumbnails(on);
      if (fromSave) thumbnails.reset();
    },
    onVisualComparison: props.onVisualComparison,
    onGroupingChanged: props.onGroupingChanged,
  };
  const [model] = useState(() => new SettingsModel(hooks));
  model.setHooks(hooks);
  const { record, error, saved, home } = useSyncExternalStore(model.subscribe, model.getSnapshot);

  useEffect(() => model.setProject(sessionKey), [model, sessionKey]);
  useEffect(() => {
    if (!open) return;
    model.opened();
    return () => model.closed();
  }, [model, open]);

  const [section, setSection] = useState<SectionId>("appearance");
  const [homeDialogOpen, setHomeDialogOpen] = useState(false);
  const [resetConfirmOpen, setResetConfirmOpen] = useState(false);
  const [aboutError, setAboutError] = useState<string | null>(null);
  useEffect(() => setAboutError(null), [open, section]);

  const ref = useRef<HTMLDivElement>(null);
  const titleId = useId();
  const panelId = useId();
  useModal(ref, open, onClose, { closeKey: (e) => matches("settings", e, platform), returnFocus });
  const { shown, leaving } = usePresence(open);
  if (!shown) return null;

  const save = (patch: Patch, delay = 0) => model.save(patch, delay, section);
  const commitNumber = (patch: Patch, fromStepper: boolean) => save(patch, fromStepper ? kStepDelayMs : 0);
  const external = (run: () => Promise<void>) => {
    setAboutError(null);
    run().catch((failure) => setAboutError(errorText(failure)));
  };

  // Text size and theme change the page at once and are saved like the rest.
  const appearanceLine = <K extends keyof Appearance>(key: K, label: string, labels: Record<Appearance[K], string>) => (
    <div className="settings-line">
      <span className="settings-line-label">{label}</span>
      <SegmentedControl<Appearance[K]>
        label={label}
        value={props.appearance[key]}
        options={(Object.keys(labels) as Appearance[K][]).map((v) => ({ value: v, label: labels[v] }))}
        onChange={(v) => {
          props.onAppearance({ [key]: v });
          save({ [key]: v });
        }}
      />
    </div>
  );

  const content = (r: PageSettings | null): ReactNode => {
    switch (section) {
      case "appearance":
        return (
          <>
            <SettingsGroup>
              {appearanceLine("textSize", t.appearance.textSize, t.appearance.textSizes)}
              {appearanceLine("theme", t.appearance.theme, t.appearance.themes)}
            </SettingsGroup>
            {r && (
              <SettingsGroup title={t.appearance.rawGroup}>
                <ToggleRow
                  label={t.appearance.rawToggle}
                  hint={t.appearance.rawHint}
                  checked={r.showRawThumbnails}
                  onChange={(on) => save({ showRawThumbnails: on })}
                />
              </SettingsGroup>
            )}
          </>
        );
      case "folders": {
        if (!r) return null;
        const example = exampleFolderName(r.folderLanguage, r.folderNames);
        return (
          <>
            <SettingsGroup title={t.folders.namesGroup} footer={t.folders.namesFooter(platform)}>
              <RadioList
                label={t.folders.namesGroup}
                value={r.folderNames}
                options={(["dateFirst", "nameFirst"] as const).map((v) => ({
                  value: v,
                  label: exampleFolderName(r.folderLanguage, v),
                }))}
                onChange={(folderNames) => save({ folderNames })}
              />
            </SettingsGroup>
            <SettingsGroup footer={<span id={`${panelId}-language-hint`}>{t.folders.languageFooter}</span>}>
              <SelectRow
                label={t.folders.language}
                value={r.folderLanguage}
                options={kFolderLanguages.map((v) => ({ value: v, label: t.languages[v] }))}
                describedBy={`${panelId}-language-hint`}
                onChange={(folderLanguage) => save({ folderLanguage })}
              />
            </SettingsGroup>
            <SettingsGroup>
              <ToggleRow
                label={t.folders.yearFolders}
                hint={t.folders.yearFoldersHint(example)}
                checked={r.yearFolders}
                onChange={(yearFolders) => save({ yearFolders })}
              />
            </SettingsGroup>
            <SettingsGroup title={t.folders.devicesGroup} footer={t.folders.devicesFooter}>
              <RadioList
                label={t.folders.devicesGroup}
                value={r.deviceFolders}
                options={(["whenMixed", "always", "never"] as const).map((v) => ({ value: v, label: t.folders.devices[v] }))}
                onChange={(deviceFolders) => save({ deviceFolders })}
              />
            </SettingsGroup>
          </>
        );
      }
      case "grouping":
        if (!r) return null;
        return (
          <>
            <SettingsGroup title={t.grouping.smallGroup} footer={t.grouping.smallFooter}>
              <NumberField
                label={t.grouping.minGroupSize}
                value={r.minGroupSize}
                min={2}
                max={10}
                onCommit={(minGroupSize, fromStepper) => commitNumber({ minGroupSize }, fromStepper)}
              />
            </SettingsGroup>
            <SettingsGroup title={t.grouping.gapsGroup} footer={t.grouping.gapsFooter}>
              {t.grouping.gaps.map((label, i) => (
                <NumberField
                  key={label}
                  label={label}
                  value={r.eventGapHours[i]}
                  min={1}
                  max={168}
                  unit={t.grouping.hoursUnit}
                  onCommit={(hours, fromStepper) => {
                    const gaps = [...model.getSnapshot().record!.eventGapHours] as [number, number, number];
                    gaps[i] = hours;
                    commitNumber({ eventGapHours: gaps }, fromStepper);
                  }}
                />
              ))}
            </SettingsGroup>
            <SettingsGroup title={t.grouping.separateGroup}>
              <ToggleRow
                label={t.grouping.screenshots}
                checked={r.screenshotsFolder}
                onChange={(screenshotsFolder) => save({ screenshotsFolder })}
              />
              <ToggleRow
                label={t.grouping.whatsapp}
                hint={t.grouping.whatsappHint}
                checked={r.whatsappFolder}
                onChange={(whatsappFolder) => save({ whatsappFolder })}
              />
            </SettingsGroup>
          </>
        );
      case "home":
        return (
          <>
            <SettingsGroup>
              <NavRow label={t.home.row} value={homeRowValue(home)} onClick={() => setHomeDialogOpen(true)} />
            </SettingsGroup>
            {r && (
              <SettingsGroup footer={t.home.distanceFooter}>
                <NumberField
                  label={t.home.distance}
                  value={r.awayDistanceKm}
                  min={1}
                  max={1000}
                  unit={t.home.kmUnit}
                  onCommit={(awayDistanceKm, fromStepper) => commitNumber({ awayDistanceKm }, fromStepper)}
                />
              </SettingsGroup>
            )}
          </>
        );
      case "sources":
        if (!r) return null;
        return (
          <>
            <SettingsGroup title={t.sources.subfoldersGroup}>
              <ToggleRow
                label={t.sources.subfolders}
                hint={t.sources.subfoldersHint}
                checked={r.includeSubfolders}
                onChange={(includeSubfolders) => save({ includeSubfolders })}
              />
            </SettingsGroup>
            <SettingsGroup title={t.sources.whatsappGroup}>
              <ToggleRow
                label={t.sources.whatsappSent}
                hint={t.sources.whatsappSentHint}
                checked={r.excludeWhatsappSent}
                onChange={(excludeWhatsappSent) => save({ excludeWhatsappSent })}
              />
            </SettingsGroup>
          </>
        );
      case "analysis": {
        if (!r) return null;
        const available = capabilities?.visualComparison !== false;
        const on = r.visualComparison && available;
        return (
          <SettingsGroup title={t.analysis.group} footer={t.analysis.footer(platform, available)}>
            <ToggleRow
              label={t.analysis.compare}
              hint={available ? t.analysis.compareHint : visualUnavailableText(capabilities)}
              checked={on}
              disabled={!available}
              onChange={(visualComparison) => save({ visualComparison })}
            />
            <ToggleRow
              label={t.analysis.similar}
              checked={r.similarPhotos}
              disabled={!on}
              onChange={(similarPhotos) => save({ similarPhotos })}
            />
            <ToggleRow label={t.analysis.badShots} checked={r.badShots} disabled={!on} onChange={(badShots) => save({ badShots })} />
          </SettingsGroup>
        );
      }
      case "about":
        return (
          <>
            <div className="about-head">
              <Logo size={56} />
              <p>{t.about.version}</p>
            </div>
            {aboutError && <ProblemBanner message={aboutError} onDismiss={() => setAboutError(null)} />}
            <SettingsGroup>
              <NavRow label={t.about.whatsNew} haspopup={false} onClick={() => external(() => api.releaseNotesOpen(kAppVersion))} />
              <NavRow label={t.about.support} haspopup={false} onClick={() => external(() => api.supportOpen())} />
              {sessionKey !== null && props.onRevealAppData && (
                <NavRow label={t.about.appData} haspopup={false} onClick={props.onRevealAppData} />
              )}
              <NavRow label={t.about.setupAgain} onClick={() => model.reopenSetup() && props.onSetup()} />
            </SettingsGroup>
            {r && (
              <SettingsGroup footer={t.about.resetFooter}>
                <NavRow label={t.about.reset} danger onClick={() => setResetConfirmOpen(true)} />
              </SettingsGroup>
            )}
            <p className="settings-credits caption">
              {t.about.credits}{" "}
              <a href={t.about.geonamesUrl} target="_blank" rel="noreferrer noopener">
                {t.about.geonamesUrl}
              </a>
              {messages.separator}
              <a href={t.about.licenceUrl} target="_blank" rel="noreferrer noopener">
                {t.about.licenceUrl}
              </a>
            </p>
          </>
        );
    }
  };

  const retryShown = !!error?.retry;
  const waiting = kNeedsRecord[section] && record === null && !retryShown;
  return (
    <>
      <div className={`overlay centred settings-layer${leaving ? " leaving" : ""}`}>
        <div className="scrim" onClick={onClose} />
        <div ref={ref} className="settings-panel" role="dialog" aria-modal="true" aria-labelledby={titleId} tabIndex={-1}>
          <nav className="settings-sidebar" aria-labelledby={titleId}>
            <h2 id={titleId} className="settings-title" tabIndex={-1} data-autofocus>
              {t.title}
            </h2>
            <SettingsTabs
              label={t.sectionsLabel}
              panelId={panelId}
              selected={section}
              onSelect={setSection}
              tabs={(Object.keys(kIcons) as SectionId[]).map((id) => ({ id, label: t.sections[id], icon: kIcons[id] }))}
            />
          </nav>
          <div className="settings-content" role="tabpanel" id={panelId} aria-labelledby={`${panelId}-tab-${section}`}>
            <header className="settings-content-header">
              <h3>{t.sections[section]}</h3>
              {saved === section && <SavedNote />}
              <button
                type="button"
                className="icon-button settings-close"
                aria-label={messages.close}
                title={`${messages.close} (${keyLabel("settings", platform)})`}
                onClick={onClose}
              >
                <Close />
              </button>
            </header>
            <div className="settings-scroll">
              {error && (
                <ProblemBanner
                  message={error.message}
                  details={error.details}
                  action={error.retry ? { label: messages.tryAgain, run: () => void model.load() } : undefined}
                  inline
                />
              )}
              {waiting ? (
                <>
                  <span className="visually-hidden" role="status">
                    {t.loading}
                  </span>
                  <SkeletonGroups />
                </>
              ) : (
                content(record)
              )}
            </div>
          </div>
        </div>
      </div>
      <HomeDialog
        open={homeDialogOpen}
        record={{ home: null, homeSetting: home, homeCandidates: [] }}
        onClose={() => setHomeDialogOpen(false)}
        onChoose={(chosen) => {
          setHomeDialogOpen(false);
          model.chooseHome(chosen);
        }}
      />
      <ConfirmDialog
        open={resetConfirmOpen}
        title={t.reset.title}
        body={t.about.resetFooter}
        safe={messages.filesUntouched}
        confirmLabel={t.reset.confirm}
        confirmIcon={<Undo size={16} />}
        onConfirm={() => {
          setResetConfirmOpen(false);
          model.save(kResetValues, 0, "about");
        }}
        onClose={() => setResetConfirmOpen(false)}
        confirmShortcut={{ matches: (e) => matches("continue", e, platform), label: keyLabel("continue", platform) }}
      />
    </>
  );
}
