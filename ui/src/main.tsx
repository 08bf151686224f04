import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { withHomeSync } from "./api/homeSync";
import { App } from "./App";
import { HoverTips } from "./components/HoverTips";
import { followReducedMotion, installSpringEasings, startAppearance } from "./page/appearance";
import { detectPlatform } from "./page/catalogue";
import { AppProvider } from "./page/context";
import { PreviewCache } from "./page/images/previewCache";
import { ThumbnailQueue } from "./page/images/thumbnailQueue";
import { isNative } from "./bridge";
import "./styles.css";
import "./settings/settings.css";

const api = withHomeSync();
const thumbnails = new ThumbnailQueue((id, retryErrors) => api.assetThumbnailResult(id, retryErrors));
const previews = new PreviewCache((id, edge) => api.assetPreview(id, edge));
followReducedMotion();
installSpringEasings();
startAppearance(isNative());

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <AppProvider api={api} platform={detectPlatform(navigator.userAgent)} thumbnails={thumbnails} previews={previews}>
      <App />
      <HoverTips />
    </AppProvider>
  </StrictMode>,
);
