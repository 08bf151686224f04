// A group's items, asked in pages of 500 and shown as they arrive. A new
// group starts again; the answers of an abandoned load are ignored.
//
// A new item list of the group already shown (every edit sends one) keeps
// the old items on screen until the new list is all here and then swaps them
// in one go: blanking the grid and saying "Loading" after each keystroke
// would flicker, lose the tiles under the pointer and the focus, and make a
// screen reader announce a load the user never asked for.
import { useEffect, useRef, useState } from "react";
import { splitError, type SplitError } from "../../api/errors";
import type { Item, ItemPage } from "../../api/types";

export const kPageSize = 500;

export type GroupItems = { key: string | null; items: Item[]; error: SplitError | null; loading: boolean };

export type LoadPage = (groupId: string, offset: number, limit: number) => Promise<ItemPage>;

export function useGroupItems(load: LoadPage, groupId: string | null, itemIds: readonly string[] | undefined): GroupItems {
  const [state, setState] = useState<GroupItems>({ key: null, items: [], error: null, loading: true });
  const shown = useRef(state);
  shown.current = state;
  useEffect(() => {
    if (groupId === null) return;
    let current = true;
    const before = shown.current;
    // Only a list that loaded whole is kept: a partial or failed one has no
    // more right to stay than the new one.
    const refresh = before.key === groupId && !before.loading && before.error === null;
    if (!refresh) setState({ key: groupId, items: [], error: null, loading: true });
    void (async () => {
      let items: Item[] = [];
      for (let offset = 0; ; offset += kPageSize) {
        let page: ItemPage;
        try {
          page = await load(groupId, offset, kPageSize);
        } catch (failure) {
          if (current) setState({ key: groupId, items: refresh ? before.items : items, error: splitError(failure), loading: false });
          return;
        }
        if (!current) return;
        items = [...items, ...page.items];
        const more = offset + kPageSize < page.total && page.items.length > 0;
        if (!refresh || !more) setState({ key: groupId, items, error: null, loading: more });
        if (!more) return;
      }
    })();
    return () => {
      current = false;
    };
  }, [load, groupId, itemIds]);
  // Before the first answer of this group: nothing loaded yet.
  return state.key === groupId ? state : { key: groupId, items: [], error: null, loading: true };
}
