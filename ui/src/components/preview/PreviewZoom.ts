// The preview's zoom: the original is asked for only while zoom is on, and
// drawn once the browser has decoded it.
import { useEffect, useState } from "react";
import type { BackendApi } from "../../api/backend";
import type { PreviewCache } from "../../page/images/previewCache";
import { decodeQuietly } from "./PreviewStage";

type Original = { id: string; url: string | null; ready: boolean };

export function useOriginal(zoomOn: boolean, isVideo: boolean, id: string, api: BackendApi, previews: PreviewCache) {
  const [original, setOriginal] = useState<Original | null>(null);
  useEffect(() => {
    if (!zoomOn || isVideo) return;
    let live = true;
    setOriginal({ id, url: null, ready: false });
    api
      .assetOriginal(id, previews.edge > 0 ? previews.edge : undefined)
      .catch(() => null)
      .then(async (url) => {
        if (!live || !url) return;
        await decodeQuietly(url);
        if (live) setOriginal({ id, url, ready: true });
      });
    return () => {
      live = false;
    };
  }, [zoomOn, isVideo, id, api, previews]);
  return zoomOn && original?.id === id && original.ready && original.url !== null ? original.url : null;
}
