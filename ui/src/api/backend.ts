// The page's only road to the program: one method per command. Project
// commands get the open review's project folder as their first argument and
// fail at once, without a round trip, while no folder is open.
import * as bridge from "../bridge";
import type {
  AvailableUpdate,
  ChooseDefaults,
  Execution,
  GroupPlan,
  ItemPage,
  MovePreview,
  MoveProgress,
  PlaceResult,
  QualityCapabilities,
  RawCapabilities,
  RawChange,
  RawOverview,
  ScanRun,
  Session,
  ThumbnailResult,
  Workspace,
} from "./types";

export type Invoke = <T>(command: string, args?: Record<string, unknown>) => Promise<T>;
export type Listen = <T>(event: string, handler: (payload: T) => void) => Promise<bridge.Unlisten>;
export type Transport = {
  invoke: Invoke;
  listen: Listen;
  fileUrl: (path: string) => string;
  // A granted video's URL, where it differs from fileUrl's.
  videoUrl?: (path: string) => Promise<string>;
};

export const kNoProject = "Choose a photo folder first.";
export const kScanNotRunning = "Scan is no longer running.";

export const bridgeTransport: Transport = {
  invoke: bridge.invoke,
  listen: bridge.listen,
  fileUrl: bridge.convertFileSrc,
  videoUrl: bridge.videoFileSrc,
};

export class BackendApi {
  projectPath: string | null = null;
  lastScan: ScanRun | null = null;
  readonly transport: Transport;

  constructor(transport: Transport = bridgeTransport) {
    this.transport = transport;
  }

  protected call<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
    return this.transport.invoke<T>(command, args);
  }

  protected project<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
    if (this.projectPath === null) return Promise.reject(new Error(kNoProject));
    return this.transport.invoke<T>(command, { projectPath: this.projectPath, ...args });
  }

  private takeSession(session: Session | null): Session | null {
    this.projectPath = session ? session.projectPath : null;
    this.lastScan = null;
    return session;
  }

  async sessionRestore(): Promise<Session | null> {
    const session = await this.call<Session | null>("session_restore");
    if (session) return this.takeSession(session);
    this.takeSession(null);
    // Recovery and move history of the last project still work without an
    // active review.
    const workspace = await this.call<Workspace | null>("restore_workspace");
    this.projectPath = workspace ? workspace.path : null;
    return null;
  }
  sessionsRecent() {
    return this.call<Session[]>("sessions_recent");
  }
  async sessionForget(sessionId: string): Promise<void> {
    await this.call("session_forget", { sessionId });
  }
  sessionDeleteHistory(sessionId: string) {
    return this.call<{ deletedSessionIds: string[] }>("session_delete_history", { sessionId });
  }
  async sessionResume(sessionId: string): Promise<Session> {
    return this.takeSession(await this.call<Session>("session_resume", { sessionId }))!;
  }
  async sessionChooseSource(
    path: string,
    checkDuplicates = true,
    visualComparison?: boolean,
    defaults?: ChooseDefaults,
  ): Promise<Session> {
    const args: Record<string, unknown> = { path, checkDuplicates };
    if (visualComparison !== undefined) args.visualComparison = visualComparison;
    if (defaults !== undefined) args.defaults = defaults;
    return this.takeSession(await this.call<Session>("session_choose_source", args))!;
  }
  pickFolder() {
    return this.call<string | null>("source_pick_folder");
  }
  scanStatus() {
    return this.project<ScanRun | null>("scan_status");
  }
  async scanCancel(): Promise<void> {
    const run = this.lastScan ?? (await this.scanStatus());
    if (!run || (run.state !== "running" && run.state !== "stopping")) throw new Error(kScanNotRunning);
    await this.project("scan_cancel", { runId: run.id });
  }
  onScanProgress(handler: (run: ScanRun) => void) {
    return this.transport.listen<ScanRun>("scan-progress", (run) => {
      this.projectPath = run.projectPath;
      this.lastScan = run;
      handler(run);
    });
  }

  groupsGet() {
    return this.project<GroupPlan>("groups_get");
  }
  groupsSetPreset(preset: string) {
    return this.project<GroupPlan>("groups_set_preset", { preset });
  }
  groupsSplit(groupId: string, beforeItemId: string) {
    return this.project<GroupPlan>("groups_split", { groupId, beforeItemId });
  }
  groupsCombine(groupA: string, groupB: string) {
    return this.project<GroupPlan>("groups_combine", { groupA, groupB });
  }
  groupsRename(groupId: string, name: string | null) {
    return this.project<GroupPlan>("groups_rename", { groupId, name });
  }
  groupsSendToRandom(itemIds: string[]) {
    return this.project<GroupPlan>("groups_send_to_random", { itemIds });
  }
  groupsSendToDeleted(itemIds: string[]) {
    return this.project<GroupPlan>("groups_send_to_deleted", { itemIds });
  }
  groupsDelete(groupId: string) {
    return this.project<GroupPlan>("groups_delete", { groupId });
  }
  groupsMoveToGroup(itemIds: string[], groupId: string) {
    return this.project<GroupPlan>("groups_move_to_group", { itemIds, groupId });
  }
  groupsResetAdjustments() {
    return this.project<GroupPlan>("groups_reset_adjustments");
  }
  groupsUndoEdit() {
    return this.project<GroupPlan>("groups_undo_edit");
  }
  groupsRedoEdit() {
    return this.project<GroupPlan>("groups_redo_edit");
  }
  groupsRestoreItems(itemIds: string[]) {
    return this.project<GroupPlan>("groups_restore_items", { itemIds });
  }
  groupsNewGroup(itemIds: string[], name: string | null) {
    return this.project<GroupPlan>("groups_new_group", { itemIds, name });
  }
  duplicatesKeep(unitId: string) {
    return this.project<GroupPlan>("duplicates_keep", { unitId });
  }
  keepPhoto(itemIds: string[]) {
    return this.project<GroupPlan>("keep_photo", { itemIds });
  }
  setAsidePhoto(itemIds: string[]) {
    return this.project<GroupPlan>("set_aside_photo", { itemIds });
  }
  keepInstead(itemId: string) {
    return this.project<GroupPlan>("keep_instead", { itemId });
  }
  groupItems(groupId: string, offset: number, limit: number) {
    return this.project<ItemPage>("group_items", { groupId, offset, limit });
  }
  qualityCapabilities() {
    return this.call<QualityCapabilities>("quality_capabilities");
  }

  assetThumbnail(assetId: string) {
    return this.project<string | null>("asset_thumbnail", { assetId });
  }
  assetThumbnailResult(assetId: string, retryErrors = true) {
    return this.project<ThumbnailResult>("asset_thumbnail_result", { assetId, retryErrors });
  }
  private async fileUrl(command: string, args: Record<string, unknown>): Promise<string | null> {
    const path = await this.project<string | null>(command, args);
    return path === null ? null : this.transport.fileUrl(path);
  }
  assetPreview(assetId: string, edge?: number) {
    return this.fileUrl("asset_preview", edge ? { assetId, edge } : { assetId });
  }
  assetOriginal(assetId: string, edge?: number) {
    return this.fileUrl("asset_original", edge ? { assetId, edge } : { assetId });
  }
  async assetVideoUrl(assetId: string): Promise<string | null> {
    const path = await this.project<string | null>("asset_video_url", { assetId });
    if (path === null) return null;
    return this.transport.videoUrl ? this.transport.videoUrl(path) : this.transport.fileUrl(path);
  }

  rawExportCapabilities() {
    return this.project<RawCapabilities>("raw_export_capabilities");
  }
  rawExportOverview() {
    return this.project<RawOverview>("raw_export_overview");
  }
  rawExportUpdate(change: RawChange) {
    return this.project<RawOverview>("raw_export_update", { change });
  }
  rawExportPreview(itemId: string, look: string) {
    return this.project<string>("raw_export_preview", { itemId, look });
  }
  rawExportStart(moveExecutionId: string) {
    return this.project<unknown>("raw_export_start", { moveExecutionId });
  }
  rawExportStatus(jobId: string) {
    return this.project<unknown>("raw_export_status", { jobId });
  }
  rawExportCancel(jobId: string) {
    return this.project<unknown>("raw_export_cancel", { jobId });
  }
  rawExportResume(jobId: string) {
    return this.project<unknown>("raw_export_resume", { jobId });
  }
  rawExportRestore() {
    return this.project<unknown>("raw_export_restore");
  }
  onRawExportProgress(handler: (job: unknown) => void) {
    return this.transport.listen<unknown>("raw-export-progress", handler);
  }

  movePreview() {
    return this.project<MovePreview>("move_preview");
  }
  moveApply(previewId: string) {
    return this.project<Execution>("move_apply", { previewId });
  }
  moveRecover(): Promise<Execution[]> {
    if (this.projectPath === null) return Promise.resolve([]);
    return this.project<Execution[]>("move_recover");
  }
  moveResume(executionId: string) {
    return this.project<Execution>("move_resume", { executionId });
  }
  undoPreview(executionId: string) {
    return this.project<Execution>("undo_preview", { executionId });
  }
  undoApply(previewId: string) {
    return this.project<Execution>("undo_apply", { previewId });
  }
  redoPreview(executionId: string) {
    return this.project<Execution>("redo_preview", { executionId });
  }
  lastMove(): Promise<Execution | null> {
    if (this.projectPath === null) return Promise.resolve(null);
    return this.project<Execution | null>("last_move");
  }
  lastRedo(): Promise<Execution | null> {
    if (this.projectPath === null) return Promise.resolve(null);
    return this.project<Execution | null>("last_redo");
  }
  onMoveProgress(handler: (progress: MoveProgress) => void) {
    return this.transport.listen<MoveProgress>("move-progress", handler);
  }

  settingsGet() {
    return this.project<Record<string, unknown>>("settings_get");
  }
  settingsSet(patch: Record<string, unknown>) {
    return this.project<Record<string, unknown>>("settings_set", { patch });
  }
  async revealInFileManager(path: string): Promise<void> {
    await this.project("reveal_in_file_manager", { path });
  }
  placesSearch(query: string) {
    return this.call<PlaceResult[]>("places_search", { query });
  }
  updateCheck() {
    return this.call<AvailableUpdate | null>("update_check");
  }
  async updateInstall(): Promise<void> {
    await this.call("update_install");
  }
  async releaseNotesOpen(version: string): Promise<void> {
    await this.call("release_notes_open", { version });
  }
  async supportOpen(): Promise<void> {
    await this.call("support_open");
  }
}
