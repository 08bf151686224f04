// @vitest-environment jsdom
// The RAW export settings queue: one call after another, answers of a
// closed review dropped, and a failure that does not stop the chain.
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, describe, expect, it } from "vitest";
import type { GroupPlan, RawChange, RawOverview } from "../api/types";
import { useRawExportSettings, type RawExportSettings } from "./rawExportSettings";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const overview = (quality: number): RawOverview => ({
  enabled: true,
  format: "jpg",
  quality,
  defaultLook: "original",
  rawCount: 2,
  exportCount: 2,
  customizedGroups: 0,
  groups: [{ groupId: "g1", rawCount: 2, exportCount: 2, look: null, rawItems: [] }],
});
const plan: GroupPlan = { groups: [], special: [], duplicates: { extraFiles: 0, partialMatches: [] }, canUndoEdit: false };

// A program whose answers the test gives out one at a time.
function program() {
  const calls: { name: string; arg?: unknown; answer: (v: unknown) => void; fail: (e: unknown) => void }[] = [];
  const call = (name: string, arg?: unknown) =>
    new Promise<never>((answer, fail) => calls.push({ name, arg, answer: answer as (v: unknown) => void, fail }));
  const api = {
    rawExportCapabilities: () => call("capabilities"),
    rawExportOverview: () => call("overview"),
    rawExportUpdate: (change: RawChange) => call("update", change),
  };
  return { api, calls };
}

let root: Root | null = null;
afterEach(() => {
  act(() => root?.unmount());
  root = null;
});

function mount(api: ReturnType<typeof program>["api"], session: string | null) {
  const seen: { current: RawExportSettings | null } = { current: null };
  function Probe({ id }: { id: string | null }) {
    seen.current = useRawExportSettings(api as never, id, plan);
    return null;
  }
  root = createRoot(document.createElement("div"));
  act(() => root!.render(<Probe id={session} />));
  return { seen, rerender: (id: string | null) => act(() => root!.render(<Probe id={id} />)) };
}

const settle = () => act(async () => await new Promise((r) => setTimeout(r, 0)));

describe("useRawExportSettings", () => {
  it("runs each change after the one before, the last answer winning", async () => {
    const { api, calls } = program();
    const { seen } = mount(api, "s1");
    await settle();
    expect(calls.map((c) => c.name)).toEqual(["capabilities", "overview"]);
    calls[0].answer({ available: true, formats: ["jpg"] });
    calls[1].answer(overview(90));
    await settle();
    void act(() => void seen.current!.update({ kind: "global", quality: 80 }));
    void act(() => void seen.current!.update({ kind: "global", quality: 70 }));
    await settle();
    // The second change waits for the first.
    expect(calls.slice(2).map((c) => c.arg)).toEqual([{ kind: "global", quality: 80 }]);
    expect(seen.current!.updating).toBe(true);
    calls[2].fail("Finish scanning first.");
    await settle();
    expect(seen.current!.error).toBe("Finish scanning first.");
    expect(calls.slice(3).map((c) => c.arg)).toEqual([{ kind: "global", quality: 70 }]);
    calls[3].answer(overview(70));
    await settle();
    expect(seen.current!.overview?.quality).toBe(70);
    expect(seen.current!.error).toBeNull();
    expect(seen.current!.updating).toBe(false);
    expect(seen.current!.byGroup.get("g1")?.rawCount).toBe(2);
  });

  it("drops the answers of a review that is no longer open and is null without one", async () => {
    const { api, calls } = program();
    const { seen, rerender } = mount(api, "s1");
    await settle();
    rerender(null);
    expect(seen.current).toBeNull();
    rerender("s2");
    await settle();
    calls[1].answer(overview(10));
    await settle();
    expect(seen.current!.overview).toBeNull();
    const fresh = calls.filter((c) => c.name === "overview").at(-1)!;
    fresh.answer(overview(55));
    await settle();
    expect(seen.current!.overview?.quality).toBe(55);
  });
});
