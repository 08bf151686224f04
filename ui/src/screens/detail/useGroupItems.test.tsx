// @vitest-environment jsdom
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { Item, ItemPage } from "../../api/types";
import { kPageSize, useGroupItems, type GroupItems, type LoadPage } from "./useGroupItems";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

// Each asked page waits until the test answers it.
type Asked = { groupId: string; offset: number; answer: (ids: string[], total: number) => void; fail: () => void };
let asked: Asked[];
const load: LoadPage = (groupId, offset) =>
  new Promise<ItemPage>((resolve, reject) => {
    asked.push({
      groupId,
      offset,
      answer: (ids, total) => resolve({ items: ids.map((id): Item => ({ id, kind: "photo" })), total, offset }),
      fail: () => reject(new Error("The project could not be read.")),
    });
  });

let seen: GroupItems[];
function Probe({ groupId, itemIds }: { groupId: string; itemIds: string[] }) {
  seen.push(useGroupItems(load, groupId, itemIds));
  return null;
}

let host: HTMLDivElement;
let root: Root;
beforeEach(() => {
  asked = [];
  seen = [];
  host = document.createElement("div");
  root = createRoot(host);
});
afterEach(() => act(() => root.unmount()));

const draw = (groupId: string, itemIds: string[]) => act(() => root.render(<Probe groupId={groupId} itemIds={itemIds} />));
const answer = async (ids: string[], total = ids.length) => act(async () => asked.at(-1)!.answer(ids, total));
const ids = (g: GroupItems) => g.items.map((i) => i.id).join(",");
const since = (from: number) => seen.slice(from);

describe("a group's items", () => {
  it("keep the old list on screen while an edit's new list loads, then swap it in whole", async () => {
    const big = Array.from({ length: kPageSize + 2 }, (_, i) => `p${i}`);
    draw("g", big);
    await answer(big.slice(0, kPageSize), big.length);
    await answer(big.slice(kPageSize), big.length);
    expect(seen.at(-1)).toMatchObject({ loading: false, error: null });
    expect(seen.at(-1)!.items).toHaveLength(big.length);

    // An edit takes p1 out: the old list stays, never loading, until the
    // last page of the new one is in.
    const from = seen.length;
    const edited = big.filter((id) => id !== "p1");
    draw("g", edited);
    await answer(edited.slice(0, kPageSize), edited.length);
    for (const g of since(from)) expect(g).toMatchObject({ loading: false, items: seen[from - 1].items });
    await answer(edited.slice(kPageSize), edited.length);
    expect(ids(seen.at(-1)!)).toBe(edited.join(","));
    expect(seen.at(-1)!.loading).toBe(false);
  });

  it("start again, empty and loading, for another group or after a failed load", async () => {
    draw("g", ["a", "b"]);
    await answer(["a", "b"]);
    draw("h", ["c"]);
    expect(seen.at(-1)).toMatchObject({ key: "h", items: [], loading: true });
    await act(async () => asked.at(-1)!.fail());
    expect(seen.at(-1)!.error?.message).toBe("The project could not be read.");

    draw("h", ["c", "d"]);
    expect(seen.at(-1)).toMatchObject({ key: "h", items: [], loading: true, error: null });
    await answer(["c", "d"]);
    expect(ids(seen.at(-1)!)).toBe("c,d");
  });

  it("keep the old list with the error when an edit's new list cannot be read", async () => {
    draw("g", ["a", "b"]);
    await answer(["a", "b"]);
    draw("g", ["a"]);
    await act(async () => asked.at(-1)!.fail());
    expect(ids(seen.at(-1)!)).toBe("a,b");
    expect(seen.at(-1)).toMatchObject({ loading: false });
    expect(seen.at(-1)!.error).not.toBeNull();
  });

  it("ignore the answers of an edit's list that a newer edit replaced", async () => {
    draw("g", ["a", "b", "c"]);
    await answer(["a", "b", "c"]);
    draw("g", ["a", "b"]);
    const stale = asked.at(-1)!;
    draw("g", ["a"]);
    await answer(["a"]);
    await act(async () => stale.answer(["a", "b"], 2));
    expect(ids(seen.at(-1)!)).toBe("a");
  });
});
