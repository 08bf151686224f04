// The records the program answers with, as far as the page reads them.
import type { Home, Theme, TextSize } from "../page/prefs";
import type { CaptureTime } from "../page/format";

export type Session = {
  id: string;
  projectPath: string;
  rootId?: string;
  sourcePath: string;
  checkDuplicates?: boolean;
  settings?: ProjectSettings & Record<string, unknown>;
  createdAt: string | null;
  cloudProvider?: string | null;
};

export type ProjectSettings = {
  home?: Home;
  theme?: Theme;
  textSize?: TextSize;
  showRawThumbnails?: boolean;
  [key: string]: unknown;
};

export type Workspace = { path: string; schemaVersion?: number; sidecar?: { ok: boolean; sidecarVersion?: string; error?: string } };

export type ScanState = "running" | "stopping" | "cancelled" | "partial" | "completed" | "interrupted";
export type ScanStage = "scan" | "duplicates" | "visual" | "group";

export type ScanIssue = { kind?: string; message: string; [key: string]: unknown };

export type ScanRun = {
  id: string;
  projectPath: string;
  state: ScanState;
  stage: ScanStage;
  rootId?: string | null;
  filesFound: number;
  filesTotal: number;
  duplicateFilesChecked: number;
  visualFilesChecked: number;
  visualFilesTotal: number;
  issues: ScanIssue[];
  updatedAt?: string;
};

export type GroupKind = "event" | "trip" | "dayTrip" | "random" | "noDate" | "whatsApp" | "screenshots" | "deleted";

export type DeviceCount = { label: string; count: number };

// A set of near-identical photos: members best first, the kept ones, the
// reason codes of each member, and whether the user changed the choice.
export type SimilarSet = {
  id?: string;
  itemIds: string[];
  keptItemIds: string[];
  reasons?: Record<string, string[]>;
  adjusted?: boolean;
  [key: string]: unknown;
};

export type GroupQuality = {
  similarSets: SimilarSet[];
  badShots: { itemId: string; reasons?: string[] }[];
  similarFolder: string | null;
  badShotsFolder: string | null;
  setAsideBytes?: number;
  [key: string]: unknown;
};

export type PlanGroup = {
  id: string;
  itemIds: string[];
  photoCount?: number;
  videoCount?: number;
  name?: string;
  anchorItemId?: string;
  kind?: GroupKind;
  title?: string;
  folderName?: string;
  parentFolder?: string | null;
  renamed?: boolean;
  // Local capture date-times as written ("2024-06-01T10:00:00"), or none.
  start?: string | null;
  end?: string | null;
  devices?: DeviceCount[];
  quality?: GroupQuality | null;
  [key: string]: unknown;
};

export type DuplicateFile = { id: string; relativePath?: string; absolutePath?: string; role?: string; [key: string]: unknown };
export type DuplicateUnit = { id: string; files: DuplicateFile[] };
export type DuplicatesReport = {
  sets?: { retained: DuplicateUnit; copies: DuplicateUnit[] }[];
  extraFiles?: number;
  // Groups of matching files whose companions differ: they stay together.
  partialMatches?: DuplicateFile[][];
  [key: string]: unknown;
};

export type PlanQuality = {
  state: "off" | "ready" | "unavailable";
  coverage?: { analyzed: number; skipped: number; failed: number } | null;
  similarSetAside: number;
  badShotsSetAside: number;
  [key: string]: unknown;
};

export type GroupPlan = {
  preset?: string;
  groups: PlanGroup[];
  special: PlanGroup[];
  duplicates?: DuplicatesReport | null;
  hasAdjustments?: boolean;
  canUndoEdit?: boolean;
  canRedoEdit?: boolean;
  quality?: PlanQuality | null;
  [key: string]: unknown;
};

export type ExecutionStatus =
  | "PREVIEW"
  | "APPLYING"
  | "APPLIED"
  | "INTERRUPTED"
  | "RECOVERY_REQUIRED"
  | "UNDONE"
  | "INVALIDATED"
  | (string & {});

export type Operation = {
  ordinal?: number;
  itemId?: string;
  source?: string;
  destination?: string;
  sizeBytes?: number;
  sha256?: string;
  sourceRoot?: string;
  destinationRoot?: string;
  state?: "NOT_COMMITTED" | "COMMITTED" | "CONFLICTED" | (string & {});
  [key: string]: unknown;
};

// One destination folder of a move.
export type PreviewGroup = {
  groupId: string;
  name: string;
  destinationPath: string;
  sourceSubfolders?: string[];
  logicalItems: number;
  physicalFiles: number;
  operationOrdinals?: number[];
};

export type Execution = {
  id: string;
  status: ExecutionStatus;
  planId?: string | null;
  undoOf?: string | null;
  redoOf?: string | null;
  undoStatus?: "UNDONE" | "PARTIALLY_UNDONE" | "UNDO_PENDING" | null;
  operations?: Operation[];
  previewGroups?: PreviewGroup[];
  logicalItems?: number;
  physicalFiles?: number;
  untouchedFiles?: number;
  removedSourceFolders?: number;
  cleanupWarnings?: string[];
  sourceDirectories?: unknown[];
  conflicts?: string[];
  error?: string | null;
  // On a Redo preview: whether the move it repeats had RAW exports planned.
  rawExportPlanned?: boolean;
  [key: string]: unknown;
};

// The RAW export frozen with a move preview: the files it will export once
// the move is applied.
export type RawExportPlan = {
  moveExecutionId: string;
  format: string;
  quality: number;
  files: { mediaFileId: string; groupId: string; movedRawPath: string; outputPath: string; look: string }[];
};

export type MovePreview = {
  execution: Execution;
  problems: string[];
  renamedFiles: number;
  rawExportPlan?: RawExportPlan | null;
  [key: string]: unknown;
};

export type MoveProgress = { executionId?: string; state?: string; completedFiles: number; totalFiles: number };

export type QualityCapabilities = { visualComparison: boolean; reason?: string | null; [key: string]: unknown };

export type PlaceResult = { label: string; latitude: number; longitude: number };

export type AvailableUpdate = { version: string; notesUrl: string; downloadUrl: string; installable: boolean };

// One item of a group as group_items answers it.
export type Item = {
  id: string;
  kind: "photo" | "video";
  // Capture time as written ("2024-06-01T10:00:00"), or none; a UTC time
  // carries the offset it was grouped at.
  time?: CaptureTime | null;
  // Placed in this group by the user.
  assigned?: boolean;
  // Has a user placement that can return to its suggested group.
  adjusted?: boolean;
  // Relative to the source folder.
  path?: string;
  device?: string;
  hasRaw?: boolean;
  rawOnly?: boolean;
  [key: string]: unknown;
};

export type ItemPage = { items: Item[]; total: number; offset: number };

export type ThumbnailResult = { status: string; url: string | null };

export type ChooseDefaults = {
  home: Home;
  folderLanguage: string;
  folderNames: string;
  yearFolders: boolean;
  preferences?: Record<string, unknown>;
};

// RAW export: what this computer can do, the review's RAW photos with their
// export settings, and the export job of a move.
export type RawLook = "original" | "natural" | "film" | "vintage" | "blackAndWhite";
export type RawChoice = RawLook | "off";
export type RawCapabilities = { available: boolean; formats: string[]; looks?: string[]; reason?: string | null };
export type RawItem = { itemId: string; look: RawChoice | null };
export type RawGroupSummary = {
  groupId: string;
  rawCount: number;
  exportCount: number;
  look: RawChoice | null;
  rawItems: RawItem[];
};
export type RawOverview = {
  enabled: boolean;
  format: string;
  quality: number;
  defaultLook: RawLook;
  rawCount: number;
  exportCount: number;
  customizedGroups: number;
  groups: RawGroupSummary[];
};
export type RawChange =
  | { kind: "global"; enabled: boolean }
  | { kind: "global"; defaultLook: RawLook }
  | { kind: "global"; format: string }
  | { kind: "global"; quality: number }
  | { kind: "groups"; groupIds: string[]; look: RawChoice | null }
  | { kind: "items"; itemIds: string[]; look: RawChoice | null }
  | { kind: "resetGroups" };
export type RawFileResult = {
  mediaFileId: string;
  status: "pending" | "running" | "exported" | "failed" | string;
  sourceBytes?: number | null;
  outputBytes?: number | null;
  outputPath?: string | null;
  error?: string | null;
};
