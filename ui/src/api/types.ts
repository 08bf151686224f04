// The records the program answers with, as far as the page reads them.
import type { Home, Theme, TextSize } from "../page/prefs";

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

export type PlanGroup = {
  id: string;
  itemIds: string[];
  photoCount?: number;
  videoCount?: number;
  name?: string;
  [key: string]: unknown;
};

export type GroupPlan = {
  groups: PlanGroup[];
  special: PlanGroup[];
  duplicates?: { extraFiles?: number; partialMatches?: unknown[]; [key: string]: unknown } | null;
  canUndoEdit?: boolean;
  canRedoEdit?: boolean;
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

export type Execution = {
  id: string;
  status: ExecutionStatus;
  planId?: string | null;
  undoOf?: string | null;
  redoOf?: string | null;
  operations?: { sourceRoot?: string; destinationRoot?: string; [key: string]: unknown }[];
  logicalItems?: number;
  physicalFiles?: number;
  error?: string | null;
  [key: string]: unknown;
};

export type MovePreview = { execution: Execution; problems: unknown[]; renamedFiles: number; [key: string]: unknown };

export type MoveProgress = { completedFiles: number; totalFiles: number; [key: string]: unknown };

export type QualityCapabilities = { visualComparison: boolean; reason?: string | null; [key: string]: unknown };

export type PlaceResult = { label: string; latitude: number; longitude: number };

export type AvailableUpdate = { version: string; notesUrl: string; downloadUrl: string; installable: boolean };

export type ItemPage = { items: unknown[]; total: number; offset: number };

export type ThumbnailResult = { status: string; url: string | null };

export type ChooseDefaults = {
  home: Home;
  folderLanguage: string;
  folderNames: string;
  yearFolders: boolean;
  preferences?: Record<string, unknown>;
};
