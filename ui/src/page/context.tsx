// The shared context every component reads: the backend contract, the
// platform and the image caches.
import { createContext, useContext, useState, type ReactNode } from "react";
import type { HomeSyncedApi } from "../api/homeSync";
import type { Platform } from "./catalogue";

// The thumbnail queue and the large-preview cache belong to the photo
// screens; until those arrive the welcome screen only resets and empties
// them around a removal.
export class ThumbnailQueue {
  generation = 0;
  reset(): void {
    this.generation++;
  }
}

export class PreviewCache {
  private readonly entries = new Map<string, string>();
  clear(): void {
    this.entries.clear();
  }
}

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
