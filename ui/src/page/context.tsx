// The shared context every component reads: the backend contract, the
// platform and the page's one thumbnail queue and large-preview cache
// (page/images/).
import { createContext, useContext, useState, type ReactNode } from "react";
import type { HomeSyncedApi } from "../api/homeSync";
import type { Platform } from "./catalogue";
import { PreviewCache } from "./images/previewCache";
import { ThumbnailQueue } from "./images/thumbnailQueue";

export { PreviewCache, ThumbnailQueue };

export type AppContextValue = {
  api: HomeSyncedApi;
  platform: Platform;
  thumbnails: ThumbnailQueue;
  previews: PreviewCache;
  showRawThumbnails: boolean;
  setShowRawThumbnails: (on: boolean) => void;
};

const AppContext = createContext<AppContextValue | null>(null);

export function AppProvider({
  api,
  platform,
  thumbnails,
  previews,
  children,
}: Omit<AppContextValue, "showRawThumbnails" | "setShowRawThumbnails"> & { children: ReactNode }) {
  const [showRawThumbnails, setShowRawThumbnails] = useState(false);
  return (
    <AppContext.Provider value={{ api, platform, thumbnails, previews, showRawThumbnails, setShowRawThumbnails }}>
      {children}
    </AppContext.Provider>
  );
}

export function useAppContext(): AppContextValue {
  const value = useContext(AppContext);
  if (!value) throw new Error("AppProvider is missing");
  return value;
}
