// @vitest-environment jsdom
// The controller's move sequences against a scripted program: which
// commands it sends, in which order, and what it does with their answers.
import { act } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, describe, expect, it } from "vitest";
import type { HomeSyncedApi } from "../../api/homeSync";
import type { Execution, GroupPlan, MovePreview, Session } from "../../api/types";
import { useAppController, type Controller } from "./index";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const session: Session = { id: "s1", projectPath: "/p", sourcePath: "/photos", createdAt: null };
const plan: GroupPlan = { groups: [{ id: "g1", itemIds: ["a", "b"], photoCount: 2 }], special: [] };
const execution = (id: string, status: string, extra: Partial<Execution> = {}): Execution => ({
  id,
  status,
  planId: "s1",
  physicalFiles: 2,
  logicalItems: 2,
  operations: [],
  previewGroups: [],
  conflicts: [],
  ...extra,
});

type Calls = { name: string; args: unknown[] }[];

// A program whose answers the test chooses; every call is logged.
function scriptedApi(answers: Record<string, (...args: unknown[]) => unknown>) {
  const calls: Calls = [];
  const defaults: Record<string, (...args: unknown[]) => unknown> = {
    onScanProgress: () => () => undefined,
    onMoveProgress: () => () => undefined,
    onRawExportProgress: () => () => undefined,
    qualityCapabilities: () => ({ visualComparison: false }),
    sessionRestore: () => session,
    moveRecover: () => [],
    sessionsRecent: () => [session],
    groupsGet: () => plan,
    lastMove: () => null,
    lastRedo: () => null,
    rawExportRestore: () => null,
    settingsGet: () => ({}),
  };
  const api = new Proxy(
    { projectPath: "/p" },
    {
      get(target, name: string) {
        if (name in target) return target[name as keyof typeof target];
        return (...args: unknown[]) => {
          calls.push({ name, args });
          const answer = answers[name] ?? defaults[name];
          if (!answer) return Promise.reject(new Error(`unexpected call ${name}`));
          try {
            return Promise.resolve(answer(...args));
          } catch (failure) {
            return Promise.reject(failure);
          }
        };
      },
    },
  ) as unknown as HomeSyncedApi;
  return { api, calls };
}

let host: HTMLDivElement | null = null;
afterEach(() => {
  host?.remove();
  host = null;
});

async function start(api: HomeSyncedApi): Promise<{ current: () => Controller }> {
  let controller: Controller | null = null;
  function Probe() {
    controller = useAppController(api);
    return null;
  }
  host = document.createElement("div");
  document.body.append(host);
  const root = createRoot(host);
  await act(async () => root.render(<Probe />));
  await settleAll();
  return { current: () => controller! };
}

// Lets every pending answer and minimum delay run out.
async function settleAll(ms = 0) {
  await act(async () => {
    await new Promise((resolve) => setTimeout(resolve, ms));
  });
}

describe("the move", () => {
  const rawPlan = (files: number): MovePreview["rawExportPlan"] => ({
    moveExecutionId: "preview-1",
    format: "jpg",
    quality: 90,
    files: Array.from({ length: files }, (_, i) => ({
      mediaFileId: `m${i}`,
      groupId: "g1",
      movedRawPath: `/photos/NORVALE/x/RAW/${i}.NEF`,
      outputPath: `/photos/NORVALE/x/RAW Export/${i}.jpg`,
      look: "natural",
    })),
  });

  it.each([
    ["a plan with RAW files starts the export of the applied move", rawPlan(2), true],
    ["an empty RAW plan starts none", rawPlan(0), false],
    ["no RAW plan starts none", null, false],
  ])("%s", async (_name, rawExportPlan, started) => {
    const preview: MovePreview = {
      execution: execution("preview-1", "PREVIEW"),
      problems: [],
      renamedFiles: 0,
      rawExportPlan,
    };
    const { api, calls } = scriptedApi({
      movePreview: () => preview,
      moveApply: () => execution("preview-1", "APPLIED"),
      rawExportStart: (id) => ({ id: "job-1", moveExecutionId: id, state: "queued" }),
    });
    const controller = await start(api);
    act(() => controller.current().toMove());
    await settleAll(400);
    expect(controller.current().state.preview).toEqual(preview);
    await act(async () => controller.current().applyMove());
    await settleAll();
    expect(controller.current().state.screen).toBe("done");
    const names = calls.map((c) => c.name);
    const applied = names.indexOf("moveApply");
    const exported = names.indexOf("rawExportStart");
    if (started) {
      expect(exported).toBeGreaterThan(applied);
      expect(calls[exported].args).toEqual(["preview-1"]);
    } else {
      expect(exported).toBe(-1);
    }
  });
});
