// @vitest-environment jsdom
import { act, useState } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, describe, expect, it } from "vitest";
import { AppProvider, PreviewCache, ThumbnailQueue } from "../../page/context";
import type { HomeSyncedApi } from "../../api/homeSync";
import { PhotoPreview, type PreviewItem } from "./PhotoPreview";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const items: PreviewItem[] = [
  { id: "p1", kind: "photo", time: { kind: "local", time: "2023-05-14T11:01:00" }, device: "iPhone 13", path: "beach/beach-1.jpg" },
  { id: "p2", kind: "photo" },
  { id: "v1", kind: "video", path: "park.mp4" },
];

type Api = { assetOriginal: (id: string) => Promise<string | null>; assetVideoUrl: (id: string) => Promise<string | null> };

let root: Root | null = null;
let host: HTMLDivElement | null = null;
afterEach(() => {
  act(() => root?.unmount());
  host?.remove();
  root = null;
});

function mount(start: number, api: Partial<Api> = {}, preview: (id: string) => Promise<string | null> = async (id) => `blob:${id}`) {
  const calls = { closed: 0 };
  const fake = {
    assetOriginal: async () => null,
    assetVideoUrl: async () => "blob:video",
    ...api,
  } as unknown as HomeSyncedApi;
  const previews = new PreviewCache(preview, 2000, async () => new Image());
  const thumbnails = new ThumbnailQueue(async () => ({ status: "unavailable", url: null }));
  function Host() {
    const [index, setIndex] = useState<number | null>(start);
    return (
      <>
        <output data-testid="index">{index === null ? "closed" : String(index)}</output>
        <PhotoPreview
          items={items}
          index={index}
          onIndex={setIndex}
          onClose={() => {
            calls.closed++;
            setIndex(null);
          }}
        />
      </>
    );
  }
  host = document.createElement("div");
  document.body.append(host);
  root = createRoot(host);
  act(() =>
    root!.render(
      <AppProvider api={fake} platform="linux" thumbnails={thumbnails} previews={previews}>
        <Host />
      </AppProvider>,
    ),
  );
  return calls;
}

async function settle() {
  await act(async () => {
    for (let i = 0; i < 5; i++) await Promise.resolve();
  });
}

const q = <T extends Element = HTMLElement>(selector: string) => document.querySelector<T>(selector);
const shownIndex = () => q("output")!.textContent;
const key = (k: string, target: EventTarget = window, extra: KeyboardEventInit = {}) =>
  act(() => void target.dispatchEvent(new KeyboardEvent("keydown", { key: k, bubbles: true, cancelable: true, ...extra })));

describe("the photo preview", () => {
  it("captions the item, names its neighbours by their kind and stops at the ends", async () => {
    mount(1);
    await settle();
    expect(q(".preview-title")!.textContent).toBe("Photo 2 of 3");
    expect(q(".photo-preview")!.getAttribute("aria-label")).toBe("Photo preview");
    expect(q(".preview-previous")!.getAttribute("aria-label")).toBe("Previous Photo");
    expect(q(".preview-next")!.getAttribute("aria-label")).toBe("Next Video");
    act(() => q<HTMLButtonElement>(".preview-next")!.click());
    expect(shownIndex()).toBe("2");
    expect(q<HTMLButtonElement>(".preview-next")!.disabled).toBe(true);
    key("ArrowRight");
    expect(shownIndex()).toBe("2");
  });

  it("takes its keys first: arrows step, Z zooms photos, Space on a button leaves it to the button, Escape closes", async () => {
    const calls = mount(0);
    await settle();
    expect(q(".preview-facts")!.textContent).toBe("Sunday, 14 May 2023 · 11:01 · iPhone 13");
    expect(q(".preview-file")!.textContent).toBe("beach-1.jpg in beach");
    // What the page's own key handlers still see.
    const seen: string[] = [];
    const other = (e: KeyboardEvent) => seen.push(e.key);
    window.addEventListener("keydown", other);
    key("ArrowRight");
    expect(shownIndex()).toBe("1");
    key("ArrowLeft");
    expect(shownIndex()).toBe("0");
    key("z");
    expect(q('[aria-label="Zoom on Hover"]')!.getAttribute("aria-pressed")).toBe("true");
    key("z", window, { repeat: true });
    expect(q('[aria-label="Zoom on Hover"]')!.getAttribute("aria-pressed")).toBe("true");
    key(" ", q(".preview-next")!);
    expect(calls.closed).toBe(0);
    key("Escape");
    expect(calls.closed).toBe(1);
    await settle();
    expect(shownIndex()).toBe("closed");
    expect(q(".photo-preview")).toBeNull();
    expect(seen).toEqual(["z", " "]);
    window.removeEventListener("keydown", other);
  });

  it("shows one frame with its note and disabled controls when the video cannot play", async () => {
    mount(2);
    await settle();
    const video = q<HTMLVideoElement>("video")!;
    expect(video.getAttribute("src")).toBe("blob:video");
    expect(video.getAttribute("poster")).toBe("blob:v1");
    act(() => void video.dispatchEvent(new Event("error")));
    expect(q("video")).toBeNull();
    expect(q(".preview-video-note")!.textContent).toBe("Video playback isn't available. Showing one frame.");
    expect(q<HTMLImageElement>(".preview-large")!.getAttribute("src")).toBe("blob:v1");
    expect(q<HTMLButtonElement>('[aria-label="Play"]')!.disabled).toBe(true);
    expect(q<HTMLInputElement>(".preview-seek")!.disabled).toBe(true);
    expect(q(".preview-clock")!.textContent).toBe("0:00 / —");
  });

  it.each([
    ["no URL", async () => null],
    ["a refused URL", async () => Promise.reject("Video changed; scan again")],
  ])("falls back the same way for %s", async (_name, assetVideoUrl) => {
    mount(2, { assetVideoUrl });
    await settle();
    expect(q("video")).toBeNull();
    expect(q(".preview-video-note")).not.toBeNull();
  });

  it("says so when neither a preview nor a thumbnail can be had", async () => {
    mount(1, {}, async () => null);
    await settle();
    expect(q(".preview-unavailable")!.textContent).toBe("This preview isn't available.");
  });
});
