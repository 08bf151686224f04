// @vitest-environment jsdom
// The group detail's RAW controls: the toolbar, the selection's look and the
// preview dialog, against settings the test gives and a renderer whose
// answers it holds.
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { HomeSyncedApi } from "../../api/homeSync";
import type { PlanGroup, RawChange, RawGroupSummary, RawOverview } from "../../api/types";
import { AppProvider, PreviewCache, ThumbnailQueue } from "../../page/context";
import type { RawExportSettings } from "../../page/rawExportSettings";
import { RawGroupToolbar } from "./RawGroupToolbar";
import { RawSelectionLook } from "./RawSelectionLook";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const group = { id: "g1", itemIds: ["a", "b", "c", "v"] } as unknown as PlanGroup;

function summary(look: RawGroupSummary["look"], items: Record<string, RawGroupSummary["look"]>): RawGroupSummary {
  const rawItems = Object.entries(items).map(([itemId, l]) => ({ itemId, look: l }));
  return { groupId: "g1", rawCount: rawItems.length, exportCount: 1, look, rawItems };
}

function settings(s: RawGroupSummary, extra: Partial<RawExportSettings> = {}) {
  const overview: RawOverview = {
    enabled: true,
    format: "jpg",
    quality: 90,
    defaultLook: "natural",
    rawCount: s.rawCount,
    exportCount: s.exportCount,
    customizedGroups: 0,
    groups: [s],
  };
  const renders: { key: string; answer: (url: string) => void; fail: (e: unknown) => void }[] = [];
  const raw: RawExportSettings = {
    capabilities: { available: true, formats: ["jpg"] },
    overview,
    byGroup: new Map([["g1", s]]),
    pending: false,
    updating: false,
    error: null,
    update: vi.fn(async (_: RawChange) => {}),
    preview: (itemId, look) =>
      new Promise<string>((answer, fail) => renders.push({ key: `${itemId}|${look}`, answer, fail })),
    dismissError: () => {},
    ...extra,
  };
  return { raw, renders };
}

let root: Root | null = null;
let host: HTMLDivElement | null = null;
afterEach(() => {
  act(() => root?.unmount());
  host?.remove();
  root = null;
});

function draw(node: React.ReactNode) {
  const thumbnails = new ThumbnailQueue(async () => ({ status: "unavailable", url: null }));
  const previews = new PreviewCache(async () => null, 10, async () => new Image());
  host = document.createElement("div");
  document.body.append(host);
  root = createRoot(host);
  const render = (n: React.ReactNode) =>
    act(() =>
      root!.render(
        <AppProvider api={{} as HomeSyncedApi} platform="linux" thumbnails={thumbnails} previews={previews}>
          {n}
        </AppProvider>,
      ),
    );
  render(node);
  return render;
}

const settle = () => act(async () => await new Promise((r) => setTimeout(r, 0)));
const button = (name: string) =>
  [...document.querySelectorAll("button")].find((b) => (b.getAttribute("aria-label") ?? b.textContent) === name);
const dialog = () => document.querySelector<HTMLElement>(".raw-preview-dialog");
const stageImage = () => dialog()?.querySelector<HTMLImageElement>(".raw-preview-stage img") ?? null;
const press = (key: string, target: Element = document.body) =>
  act(() => void target.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true })));
const choose = (select: HTMLSelectElement, value: string) =>
  act(() => {
    select.value = value;
    select.dispatchEvent(new Event("change", { bubbles: true }));
  });

describe("RawGroupToolbar", () => {
  it("counts the group's exports, sets its look and clears the photos' own looks", () => {
    const { raw } = settings(summary(null, { a: "film", b: null, c: "off" }));
    draw(<RawGroupToolbar raw={raw} group={group} selectedIds={[]} itemOf={() => undefined} busy={false} />);
    const bar = document.querySelector('[role="toolbar"][aria-label="RAW export"]')!;
    expect(bar.querySelector(".raw-toolbar-caption")?.getAttribute("title")).toBe("1 of 3 RAW photos will export");
    expect(bar.querySelector(".raw-toolbar-caption")?.firstChild?.textContent).toBe("1 of 3 RAW");
    const look = bar.querySelector<HTMLSelectElement>('select[aria-label="RAW export look for this group"]')!;
    expect(look.selectedOptions[0].textContent).toBe("Same as all groups (Natural)");
    expect(bar.querySelector(".raw-look-text")?.textContent).toBe("Natural");
    choose(look, "vintage");
    expect(raw.update).toHaveBeenLastCalledWith({ kind: "groups", groupIds: ["g1"], look: "vintage" });
    const clear = button("Clear Exceptions")!;
    expect(clear.title).toBe("2 photos have their own look.");
    act(() => clear.click());
    expect(raw.update).toHaveBeenLastCalledWith({ kind: "items", itemIds: ["a", "c"], look: null });
  });

  it("is absent while the export is off and shows a settings failure in place of its count", () => {
    const s = summary(null, { a: null });
    const off = settings(s);
    off.raw.overview = { ...off.raw.overview!, enabled: false };
    const render = draw(<RawGroupToolbar raw={off.raw} group={group} selectedIds={[]} itemOf={() => undefined} busy={false} />);
    expect(document.querySelector('[role="toolbar"]')).toBeNull();
    const failed = settings(s, { error: "The project is busy." });
    render(<RawGroupToolbar raw={failed.raw} group={group} selectedIds={[]} itemOf={() => undefined} busy={false} />);
    expect(document.querySelector('[role="alert"]')?.textContent).toBe("The project is busy.");
    expect(document.querySelector(".raw-toolbar-caption")).toBeNull();
    // Nothing to clear: every photo uses the group's look.
    expect(button("Clear Exceptions")).toBeUndefined();
  });
});

describe("RawPreviewDialog", () => {
  it("renders each photo and look once and keeps the last picture while the next renders", async () => {
    const { raw, renders } = settings(summary(null, { a: null, b: "film", c: null }));
    draw(<RawGroupToolbar raw={raw} group={group} selectedIds={["v", "b"]} itemOf={() => undefined} busy={false} />);
    act(() => button("Preview")!.click());
    await settle();
    // The first selected RAW photo, with its own look.
    expect(dialog()?.querySelector("h2")?.textContent).toBe("Export preview");
    expect(dialog()?.querySelector(".raw-preview-position")?.textContent).toBe("2 of 3");
    expect(renders.map((r) => r.key)).toEqual(["b|film"]);
    expect(dialog()?.querySelector('[role="status"]')?.textContent).toBe("Rendering preview…");
    expect(dialog()?.textContent).toContain("This photo exports with Film.");
    act(() => renders[0].answer("data:image/jpeg;base64,RklMTQ=="));
    await settle();
    expect(stageImage()?.getAttribute("src")).toBe("data:image/jpeg;base64,RklMTQ==");
    expect(stageImage()?.alt).toBe("Film RAW export preview");

    // Another look: the film picture stays until the new one comes.
    act(() => button("Vintage")!.click());
    await settle();
    expect(renders.map((r) => r.key)).toEqual(["b|film", "b|vintage"]);
    expect(stageImage()?.alt).toBe("Film RAW export preview");
    expect(dialog()?.querySelector('[role="status"]')).not.toBeNull();
    act(() => renders[1].answer("data:image/jpeg;base64,VklOVA=="));
    await settle();
    expect(stageImage()?.alt).toBe("Vintage RAW export preview");
    // Back to film: already made, not asked again.
    act(() => button("Film")!.click());
    await settle();
    expect(renders.length).toBe(2);
    expect(stageImage()?.getAttribute("src")).toBe("data:image/jpeg;base64,RklMTQ==");
    expect(dialog()?.querySelector('[role="status"]')).toBeNull();
  });

  it("starts a photo that isn't exported on the original look and offers the chosen look for it", async () => {
    const { raw, renders } = settings(summary("off", { a: null, b: null }));
    draw(<RawGroupToolbar raw={raw} group={group} selectedIds={[]} itemOf={() => undefined} busy={false} />);
    act(() => button("Preview")!.click());
    await settle();
    expect(renders.map((r) => r.key)).toEqual(["a|original"]);
    expect(dialog()?.querySelector('[role="radio"][aria-checked="true"]')?.textContent).toBe("Original");
    expect(dialog()?.textContent).toContain("This photo isn’t exported.");
    // The effective look is off, so even the shown look can be taken, once
    // its picture is there.
    expect(button("Use Original rendering for This Photo")!.disabled).toBe(true);
    act(() => renders[0].answer("data:image/jpeg;base64,T1JJRw=="));
    await settle();
    act(() => button("Use Original rendering for This Photo")!.click());
    expect(raw.update).toHaveBeenLastCalledWith({ kind: "items", itemIds: ["a"], look: "original" });
  });

  it("shows a failed rendering for that look only, and moves through the photos with the arrows", async () => {
    const { raw, renders } = settings(summary("natural", { a: null, b: null, c: "film" }));
    draw(<RawGroupToolbar raw={raw} group={group} selectedIds={[]} itemOf={() => undefined} busy={false} />);
    act(() => button("Preview")!.click());
    await settle();
    act(() => renders[0].fail("The RAW renderer stopped."));
    await settle();
    expect(dialog()?.querySelector('[role="alert"]')?.textContent).toBe("The RAW renderer stopped.");
    expect(dialog()?.textContent).toContain("This photo exports with Natural (group).");
    act(() => button("Film")!.click());
    await settle();
    expect(dialog()?.querySelector('[role="alert"]')).toBeNull();
    expect(renders.map((r) => r.key)).toEqual(["a|natural", "a|film"]);

    // Left from the first photo wraps to the last; in the look control the
    // arrows choose the look instead.
    press("ArrowLeft");
    await settle();
    expect(dialog()?.querySelector(".raw-preview-position")?.textContent).toBe("3 of 3");
    expect(dialog()?.textContent).toContain("This photo exports with Film.");
    expect(dialog()?.textContent).not.toContain("for This Photo");
    press("ArrowRight");
    await settle();
    expect(dialog()?.querySelector(".raw-preview-position")?.textContent).toBe("1 of 3");
    press("ArrowRight", dialog()!.querySelector('[role="radio"][aria-checked="true"]')!);
    await settle();
    expect(dialog()?.querySelector(".raw-preview-position")?.textContent).toBe("1 of 3");
    expect(dialog()?.querySelector('[role="radio"][aria-checked="true"]')?.textContent).toBe("Vintage");
    // Each photo and look was asked for once, the failed one included.
    const keys = renders.map((r) => r.key);
    expect(new Set(keys).size).toBe(keys.length);
    expect(keys).toEqual(["a|natural", "a|film", "c|film", "a|vintage"]);
  });
});

describe("RawSelectionLook", () => {
  const draws = (items: Record<string, RawGroupSummary["look"]>, selected: string[]) => {
    const { raw } = settings(summary("film", items));
    draw(<RawSelectionLook raw={raw} group={group} selectedIds={selected} busy={false} />);
    return { raw, select: document.querySelector<HTMLSelectElement>("select") };
  };

  it.each([
    { items: { a: "film", b: null } as const, shown: "Mixed", label: "RAW export look for 2 selected RAW photos" },
    { items: { a: null, b: null } as const, shown: "Same as group", label: "RAW export look for 2 selected RAW photos" },
    { items: { a: "vintage", b: "vintage" } as const, shown: "Vintage", label: "RAW export look for 2 selected RAW photos" },
  ])("shows $shown for the selected RAW photos", ({ items, shown, label }) => {
    const { select } = draws(items, ["a", "v", "b"]);
    expect(select?.getAttribute("aria-label")).toBe(label);
    expect(document.querySelector(".raw-look-text")?.textContent).toBe(shown);
    expect([...select!.options].find((o) => o.value === "__inherit")?.textContent).toBe("Same as group (Film)");
  });

  it("changes only the selected RAW photos, and is absent without one", () => {
    const { raw, select } = draws({ a: "film", b: null }, ["v", "b", "a"]);
    choose(select!, "blackAndWhite");
    expect(raw.update).toHaveBeenLastCalledWith({ kind: "items", itemIds: ["b", "a"], look: "blackAndWhite" });
    choose(select!, "__inherit");
    expect(raw.update).toHaveBeenLastCalledWith({ kind: "items", itemIds: ["b", "a"], look: null });
    act(() => root!.unmount());
    root = null;
    draws({ a: "film" }, ["v"]);
    expect(document.querySelector("select")).toBeNull();
  });
});
