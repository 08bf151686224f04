import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { withHomeSync } from "./api/homeSync";
import { App } from "./App";
import { HoverTips } from "./components/HoverTips";
import { followReducedMotion, installSpringEasings, startAppearance } from "./page/appearance";
import { detectPlatform } from "./page/catalogue";
import { AppProvider, PreviewCache, ThumbnailQueue } from "./page/context";
import { isNative } from "./bridge";
import "./styles.css";
import "./settings/settings.css";

const api = withHomeSync();
const thumbnails = new ThumbnailQueue();
const previews = new PreviewCache();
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
