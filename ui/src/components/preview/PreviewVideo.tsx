// The preview's video: its URL and play state, the video layer over the
// still image, and the bar with Play, the seek slider and the clock.
import { useCallback, useEffect, useState, type Dispatch, type RefObject, type SetStateAction } from "react";
import type { BackendApi } from "../../api/backend";
import { messages } from "../../page/catalogue";
import { Pause, Play } from "../icons";
import { clockText } from "./model";

const t = messages.preview;

export type VideoState = { id: string; url: string | null; playing: boolean; duration: number; elapsed: number; failed: boolean };
type SetVideo = Dispatch<SetStateAction<VideoState | null>>;

// Asks the video to play: refused as not supported, the web view cannot
// play it; refused for autoplay, it waits for Play.
function playOrFail(element: HTMLVideoElement, fail: () => void): void {
  let played: Promise<void> | undefined;
  try {
    played = element.play();
  } catch {
    return;
  }
  played?.catch((failure: unknown) => {
    if ((failure as { name?: string })?.name === "NotSupportedError") fail();
  });
}

// The video's URL, its state, and stopping and unloading on leaving.
export function usePreviewVideo(isVideo: boolean, id: string, api: BackendApi, videoRef: RefObject<HTMLVideoElement | null>) {
  const [video, setVideo] = useState<VideoState | null>(null);
  useEffect(() => {
    if (!isVideo) {
      setVideo(null);
      return;
    }
    let live = true;
    setVideo({ id, url: null, playing: false, duration: 0, elapsed: 0, failed: false });
    api.assetVideoUrl(id).then(
      (url) => live && setVideo((v) => (v && v.id === id ? { ...v, url, failed: !url } : v)),
      () => live && setVideo((v) => (v && v.id === id ? { ...v, failed: true } : v)),
    );
    return () => {
      live = false;
      const element = videoRef.current;
      if (element) {
        element.pause();
        element.removeAttribute("src");
        element.load();
      }
    };
  }, [isVideo, id, api, videoRef]);
  const videoNow = video?.id === id ? video : null;
  const failVideo = useCallback(() => setVideo((v) => (v && v.id === id ? { ...v, failed: true, playing: false } : v)), [id]);
  useEffect(() => {
    const element = videoRef.current;
    if (!element || !videoNow?.url || videoNow.failed) return;
    playOrFail(element, failVideo);
    // Only when the URL arrives.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [videoNow?.url]);
  return { videoNow, setVideo, failVideo };
}

export function PreviewVideoLayer({
  videoRef,
  id,
  url,
  poster,
  measure,
  setVideo,
  failVideo,
}: {
  videoRef: RefObject<HTMLVideoElement | null>;
  id: string;
  url: string;
  poster: string | null | undefined;
  measure: (aspect: number | null) => void;
  setVideo: SetVideo;
  failVideo: () => void;
}) {
  return (
    <video
      ref={videoRef}
      className="preview-layer preview-video"
      src={url}
      poster={poster ?? undefined}
      preload="metadata"
      playsInline
      aria-label={t.video}
      onLoadedMetadata={(e) => {
        const element = e.currentTarget;
        if (element.videoHeight > 0) measure(element.videoWidth / element.videoHeight);
        setVideo((v) => (v && v.id === id ? { ...v, duration: Number.isFinite(element.duration) ? element.duration : 0 } : v));
      }}
      onDurationChange={(e) => {
        const d = e.currentTarget.duration;
        setVideo((v) => (v && v.id === id ? { ...v, duration: Number.isFinite(d) ? d : 0 } : v));
      }}
      onTimeUpdate={(e) => {
        const at = e.currentTarget.currentTime;
        setVideo((v) => (v && v.id === id ? { ...v, elapsed: at } : v));
      }}
      onPlay={() => setVideo((v) => (v && v.id === id ? { ...v, playing: true } : v))}
      onPause={() => setVideo((v) => (v && v.id === id ? { ...v, playing: false } : v))}
      onError={failVideo}
    />
  );
}

export function PreviewVideoBar({
  videoRef,
  id,
  videoNow,
  setVideo,
  failVideo,
}: {
  videoRef: RefObject<HTMLVideoElement | null>;
  id: string;
  videoNow: VideoState | null;
  setVideo: SetVideo;
  failVideo: () => void;
}) {
  const videoControlsOff = !videoNow?.url || videoNow.failed;
  return (
    <div className="preview-video-bar">
      {videoNow?.failed && <p className="preview-video-note">{t.videoFailed}</p>}
      <div className="preview-video-controls">
        <button
          type="button"
          className="preview-button"
          aria-label={videoNow?.playing ? t.pause : t.play}
          title={videoNow?.playing ? t.pause : t.play}
          disabled={videoControlsOff}
          onClick={() => {
            const element = videoRef.current;
            if (!element) return;
            if (element.paused) playOrFail(element, failVideo);
            else element.pause();
          }}>
          {videoNow?.playing ? <Pause /> : <Play />}
        </button>
        <input
          type="range"
          className="preview-seek"
          aria-label={t.seek}
          min={0}
          max={videoNow?.duration || 0}
          step={0.1}
          value={videoNow?.elapsed ?? 0}
          aria-valuetext={t.seekValue(clockText(videoNow?.elapsed ?? 0), clockText(videoNow?.duration || null))}
          disabled={videoControlsOff || !videoNow?.duration}
          onChange={(e) => {
            const element = videoRef.current;
            const at = Number(e.currentTarget.value);
            if (element) element.currentTime = at;
            setVideo((v) => (v && v.id === id ? { ...v, elapsed: at } : v));
          }}
        />
        <span className="preview-clock">
          {t.clock(clockText(videoNow?.elapsed ?? 0), clockText(videoNow?.duration || null))}
        </span>
      </div>
    </div>
  );
}
