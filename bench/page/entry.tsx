// The page with its real components, served by a scripted program that
// answers with a large plan instead of the command handler.
import { createRoot } from "react-dom/client";
import { withHomeSync } from "../../ui/src/api/homeSync";
import { App } from "../../ui/src/App";
import { installSpringEasings, startAppearance } from "../../ui/src/page/appearance";
import { AppProvider } from "../../ui/src/page/context";
import { PreviewCache } from "../../ui/src/page/images/previewCache";
import { ThumbnailQueue } from "../../ui/src/page/images/thumbnailQueue";
import { scriptedProgram } from "../../ui/src/testing/scriptedProgram";
import "../../ui/src/styles.css";
import { makePlan } from "./plan";

declare global {
  interface Window {
    __planAt?: number;
  }
}

const params = new URLSearchParams(location.search);
const plan = makePlan(Number(params.get("groups") ?? 2000), Number(params.get("items") ?? 100000));
const session = { id: "bench", projectPath: "/bench/project", sourcePath: "/bench/Photos", createdAt: "2024-01-01 10:00:00" };
// A small grey JPEG for every thumbnail.
const thumbnail =
  "data:image/gif;base64,R0lGODlhAQABAIAAAMzMzAAAACH5BAAAAAAALAAAAAABAAEAAAICRAEAOw==";

localStorage.setItem(
  "norvale.setup",
  JSON.stringify({ completed: true, defaults: { home: { mode: "off" }, folderLanguage: "en", folderNames: "dateFirst", yearFolders: false } }),
);
const program = scriptedProgram({
  quality_capabilities: { visualComparison: true },
  session_restore: session,
  settings_get: { home: { mode: "off" } },
  settings_set: { home: { mode: "off" } },
  move_recover: [],
  sessions_recent: [session],
  groups_get: () => {
    window.__planAt = performance.now();
    return plan;
  },
  last_move: null,
  last_redo: null,
  raw_export_restore: null,
  update_check: null,
  asset_thumbnail_result: { status: "ready", url: thumbnail },
  asset_preview: null,
});
const api = withHomeSync(program.transport);
startAppearance(false);
installSpringEasings();
createRoot(document.getElementById("root")!).render(
  <AppProvider
    api={api}
    platform="linux"
    thumbnails={new ThumbnailQueue((id, retry) => api.assetThumbnailResult(id, retry))}
    previews={new PreviewCache((id, edge) => api.assetPreview(id, edge))}
  >
    <App />
  </AppProvider>,
);
