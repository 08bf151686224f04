// @vitest-environment jsdom
import { act, createRef } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { HomeSyncedApi } from "../api/homeSync";
import { AppProvider, PreviewCache, ThumbnailQueue } from "../page/context";
import { PhotoGrid, type PhotoGridHandle } from "./PhotoGrid";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

// jsdom lays nothing out: the screen is 800 x 400, and scrolling does
// nothing.
const real = {
  width: Object.getOwnPropertyDescriptor(Element.prototype, "clientWidth")!,
  height: Object.getOwnPropertyDescriptor(Element.prototype, "clientHeight")!,
};
beforeEach(() => {
  Element.prototype.scrollTo = () => {};
  Object.defineProperty(Element.prototype, "clientWidth", { configurable: true, get: () => 800 });
  Object.defineProperty(Element.prototype, "clientHeight", { configurable: true, get: () => 400 });
});

let host: HTMLDivElement;
let root: Root;
afterEach(() => {
  act(() => root.unmount());
  host.remove();
  Object.defineProperty(Element.prototype, "clientWidth", real.width);
  Object.defineProperty(Element.prototype, "clientHeight", real.height);
});

const kItems = 20;
const sections = [{ key: "day", heading: "Day", start: 0, count: kItems }];

function draw(grid: React.RefObject<PhotoGridHandle | null>) {
  root.render(
    <>
      <button type="button">Rename</button>
      <input aria-label="Folder name" />
      <div className="stage-screen">
        <PhotoGrid
          ref={grid}
          sections={sections}
          loaded={kItems}
          total={kItems}
          loading={false}
          keep={[0]}
          renderTile={(i) => <div key={i} className="photo-tile" data-index={i} tabIndex={-1} />}
        />
      </div>
    </>,
  );
}

// A tile is focused when the grid next draws; a field that takes the focus
// before then (the rename field, opened from the keyboard while the grid
// still catches up with an undo) keeps it.
describe("a tile asked to take the focus", () => {
  const cases: { name: string; before: () => void; meanwhile: () => void; tileFocused: boolean }[] = [
    { name: "takes it from nowhere", before: () => {}, meanwhile: () => {}, tileFocused: true },
    {
      name: "takes it from the control that held it when it was asked",
      before: () => host.querySelector<HTMLElement>("button")!.focus(),
      meanwhile: () => {},
      tileFocused: true,
    },
    {
      name: "leaves it in a field it has gone to since",
      before: () => {},
      meanwhile: () => host.querySelector<HTMLElement>("input")!.focus(),
      tileFocused: false,
    },
  ];
  for (const c of cases)
    it(c.name, () => {
      host = document.createElement("div");
      document.body.append(host);
      root = createRoot(host);
      const grid = createRef<PhotoGridHandle>();
      act(() => draw(grid));
      const tile = host.querySelector<HTMLElement>('.photo-tile[data-index="5"]');
      expect(tile).not.toBeNull();
      c.before();
      act(() => {
        grid.current!.focusTile(5);
        c.meanwhile();
      });
      expect(document.activeElement).toBe(c.tileFocused ? tile : host.querySelector("input"));
    });
});

// Before any item of a big group has loaded, the tiles the plan named show
// their thumbnails in order; only the rows drawn (not all 800) ask for theirs.
it("shows the thumbnails of items still loading by their ids", async () => {
  host = document.createElement("div");
  document.body.append(host);
  root = createRoot(host);
  const asked: string[] = [];
  const thumbnails = new ThumbnailQueue(async (id) => {
    asked.push(id);
    return { status: "ready", url: `data:image/jpeg;base64,${id}` };
  });
  const ids = Array.from({ length: 800 }, (_, i) => `item-${i}`);
  await act(async () =>
    root.render(
      <AppProvider api={{} as HomeSyncedApi} platform="linux" thumbnails={thumbnails} previews={new PreviewCache()}>
        <div className="stage-screen">
          <PhotoGrid sections={[]} loaded={0} total={800} loading={true} keep={[]} pendingIds={ids} renderTile={() => null} />
        </div>
      </AppProvider>,
    ),
  );
  await act(async () => {
    for (let i = 0; i < 50; i++) await Promise.resolve();
  });
  const drawn = [...host.querySelectorAll<HTMLElement>(".tile-placeholder .thumbnail")].map((t) => t.dataset.itemId);
  expect(drawn.length).toBeGreaterThan(20);
  expect(drawn.length).toBeLessThan(ids.length);
  // In order: one run of consecutive items (jsdom lays nothing out, so
  // where the run starts is the virtualizer's guess).
  const at = drawn.map((id) => ids.indexOf(id!));
  expect(at).toEqual(at.map((_, k) => at[0] + k));
  for (const id of drawn) expect(asked).toContain(id);
  expect(new Set(asked).size).toBeLessThan(ids.length);
  expect(host.querySelectorAll(".tile-placeholder img").length).toBe(drawn.length);
});
