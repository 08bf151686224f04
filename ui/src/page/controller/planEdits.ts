// The review's plan edits: each sends one command and turns the new plan
// into the `plan` action, which follows the open group and highlights the
// groups the edit touched. Item lists go out with every id once: the
// program refuses a list that names an id twice.
import { useCallback } from "react";
import type { GroupPlan } from "../../api/types";
import { groupsHolding } from "../plan";
import { uniqueIds } from "../selection";
import { storeLocalHome, type Home } from "../prefs";
import type { PlanEdit } from "../state";
import type { Core } from "./core";

type EditOptions = Omit<PlanEdit, "highlight"> & { highlightItems?: (string | null | undefined)[] };

export function usePlanEditFlow(core: Core) {
  const { api, latest, dispatch, fail } = core;

  const runPlanEdit = useCallback(
    async (call: () => Promise<GroupPlan>, options: EditOptions = {}) => {
      if (latest.current.busy) return;
      dispatch({ type: "busy", busy: true });
      try {
        const plan = await call();
        const { highlightItems, ...edit } = options;
        const highlight = highlightItems ? groupsHolding(plan, highlightItems) : undefined;
        dispatch({ type: "plan", plan, ...edit, highlight });
      } catch (failure) {
        fail(failure);
      }
    },
    [dispatch, fail, latest],
  );

  return {
    refreshPlan: () => runPlanEdit(() => api.groupsGet()),
    setPreset: (preset: string) => runPlanEdit(() => api.groupsSetPreset(preset)),
    split: (groupId: string, beforeItemId: string, previousItemId?: string) =>
      runPlanEdit(() => api.groupsSplit(groupId, beforeItemId), {
        highlightItems: [beforeItemId, previousItemId],
        toReview: true,
      }),
    combine: (groupA: string, groupB: string, firstItemId: string, toReview = false) =>
      runPlanEdit(() => api.groupsCombine(groupA, groupB), { highlightItems: [firstItemId], toReview }),
    rename: (groupId: string, name: string | null) =>
      runPlanEdit(() => api.groupsRename(groupId, name), { namesOnly: true }),
    sendToRandom: (itemIds: string[]) => runPlanEdit(() => api.groupsSendToRandom(uniqueIds(itemIds))),
    sendToDeleted: (itemIds: string[]) => runPlanEdit(() => api.groupsSendToDeleted(uniqueIds(itemIds))),
    deleteGroup: (groupId: string) => runPlanEdit(() => api.groupsDelete(groupId), { deletedGroupId: groupId }),
    moveToGroup: (itemIds: string[], groupId: string) =>
      runPlanEdit(() => api.groupsMoveToGroup(uniqueIds(itemIds), groupId), { highlightItems: itemIds, toReview: true }),
    resetAdjustments: () => runPlanEdit(() => api.groupsResetAdjustments()),
    undoEdit: () => {
      if (!latest.current.busy && latest.current.plan?.canUndoEdit) void runPlanEdit(() => api.groupsUndoEdit());
    },
    redoEdit: () => {
      if (!latest.current.busy && latest.current.plan?.canRedoEdit) void runPlanEdit(() => api.groupsRedoEdit());
    },
    restoreItems: (itemIds: string[]) =>
      runPlanEdit(() => api.groupsRestoreItems(uniqueIds(itemIds)), { highlightItems: itemIds }),
    newGroup: (itemIds: string[], name: string | null) =>
      runPlanEdit(() => api.groupsNewGroup(uniqueIds(itemIds), name), { highlightItems: itemIds, toReview: true }),
    keepDuplicate: (unitId: string) => runPlanEdit(() => api.duplicatesKeep(unitId)),
    keepPhoto: (itemIds: string[]) => runPlanEdit(() => api.keepPhoto(uniqueIds(itemIds))),
    setAsidePhoto: (itemIds: string[]) => runPlanEdit(() => api.setAsidePhoto(uniqueIds(itemIds))),
    keepInstead: (itemId: string) => runPlanEdit(() => api.keepInstead(itemId)),
    setHome: (home: Home) =>
      runPlanEdit(async () => {
        await api.settingsSet({ home });
        storeLocalHome(home);
        return api.groupsGet();
      }),
  };
}
