// The selection of a photo grid (group detail and set-aside view): the
// selected ids, select mode and the range anchor, changed by one rule; the
// grid's arrow-key targets; and where an item menu opens.

export type Selection = {
  ids: ReadonlySet<string>;
  selectMode: boolean;
  // The index of the last toggled item.
  anchor: number | null;
};

export const emptySelection: Selection = { ids: new Set(), selectMode: false, anchor: null };

// Toggling the item at `index` of the screen's list: with the range flag and
// an anchor, every item from the anchor to it (either way) is added and
// nothing removed; otherwise the item flips. The anchor moves to the item
// and select mode turns on.
export function toggle(selection: Selection, list: readonly string[], index: number, range: boolean): Selection {
  if (index < 0 || index >= list.length) return selection;
  const ids = new Set(selection.ids);
  if (range && selection.anchor !== null) {
    const from = Math.min(selection.anchor, index);
    const to = Math.min(Math.max(selection.anchor, index), list.length - 1);
    for (let i = from; i <= to; i++) ids.add(list[i]);
  } else if (ids.has(list[index])) {
    ids.delete(list[index]);
  } else {
    ids.add(list[index]);
  }
  return { ids, selectMode: true, anchor: index };
}

// Keeps only the ids still in the list; the same record when none went.
export function keepPresent(selection: Selection, list: readonly string[]): Selection {
  if (selection.ids.size === 0) return selection;
  const present = new Set(list);
  const ids = new Set([...selection.ids].filter((id) => present.has(id)));
  return ids.size === selection.ids.size ? selection : { ...selection, ids };
}

// Every listed item, in select mode.
export const selectAll = (list: readonly string[]): Selection => ({ ids: new Set(list), selectMode: true, anchor: null });

// The selected ids in the list's order.
export const selectedInOrder = (selection: Selection, list: readonly string[]): string[] =>
  list.filter((id) => selection.ids.has(id));

// The tile an arrow key, Home or End moves to from `index`, bounded by the
// list; none for other keys.
export function gridTarget(key: string, index: number, count: number, columns: number): number | null {
  if (count <= 0) return null;
  const step: Record<string, number> = { ArrowRight: 1, ArrowLeft: -1, ArrowDown: columns, ArrowUp: -columns };
  let target: number;
  if (key === "Home") target = 0;
  else if (key === "End") target = count - 1;
  else if (key in step) target = index + step[key];
  else return null;
  return Math.max(0, Math.min(count - 1, target));
}

// Where a menu of the given size opens for a point: 8 px from every window
// edge.
export function menuPlace(x: number, y: number, width: number, height: number, windowWidth: number, windowHeight: number) {
  return {
    left: Math.max(8, Math.min(x, windowWidth - width - 8)),
    top: Math.max(8, Math.min(y, windowHeight - height - 8)),
  };
}

// Ids once each, in their first order: the program refuses a list that
// names an id twice.
export function uniqueIds(ids: Iterable<string>): string[] {
  return [...new Set(ids)];
}
