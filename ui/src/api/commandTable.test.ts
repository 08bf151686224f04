// The page's client and the program's command table are written apart; this
// ties them. Every name a BackendApi method sends must be a row of
// src/commands/table.cpp, and every row must either be sent by some method
// or carry the table's kNoMethod mark (and then no method may send it).
import { describe, expect, it } from "vitest";
import { BackendApi, type Transport } from "./backend";
import type { ScanRun } from "./types";
import tableSource from "../../../src/commands/table.cpp?raw";

type Row = { name: string; noMethod: boolean };

function tableRows(): Row[] {
  const rows = [...tableSource.matchAll(/Command\{\s*"([a-z_]+)"([^}]*)\}/g)].map((m) => ({
    name: m[1],
    noMethod: /\bkNoMethod\b/.test(m[2]),
  }));
  // A row written in a shape the pattern misses would drop out of the check
  // unseen: every row opener must have been read.
  expect(rows.length).toBe(tableSource.match(/Command\{/g)?.length);
  return rows;
}

// What every argument of a called method is. The generic senders (call,
// project, fileUrl) send their first argument; that name is not a command.
const kArgument = "argument";

// Calls one method of a client whose project is open, against a program that
// answers every command with null, and gives the command names it sent.
async function sentBy(method: string): Promise<string[]> {
  const sent: string[] = [];
  const transport: Transport = {
    invoke: <T>(command: string) => {
      if (command !== kArgument) sent.push(command);
      return Promise.resolve(null as T);
    },
    listen: () => Promise.resolve(() => {}),
    fileUrl: (path) => path,
  };
  const api = new BackendApi(transport);
  api.projectPath = "/data/ws/p1";
  api.lastScan = { id: "run-1", projectPath: "/data/ws/p1", state: "running" } as ScanRun;
  const call = (api as unknown as Record<string, (...args: unknown[]) => unknown>)[method];
  try {
    await call.call(api, kArgument, kArgument, kArgument);
  } catch {
    // The null answers are not what the methods expect; only the names matter.
  }
  return sent;
}

function methodNames(): string[] {
  return Object.getOwnPropertyNames(BackendApi.prototype).filter(
    (name) => name !== "constructor" && typeof (BackendApi.prototype as never)[name] === "function",
  );
}

describe("the page's commands and the program's table", () => {
  it("agree in both directions", async () => {
    const rows = tableRows();
    const table = new Set(rows.map((row) => row.name));
    const sentByMethod = new Map<string, string[]>();
    for (const method of methodNames()) sentByMethod.set(method, await sentBy(method));
    const sent = new Set([...sentByMethod.values()].flat());

    const unknown = [...sentByMethod].flatMap(([method, names]) =>
      names.filter((name) => !table.has(name)).map((name) => `${method} sends ${name}`),
    );
    expect(unknown).toEqual([]);
    expect(rows.filter((row) => !row.noMethod && !sent.has(row.name)).map((row) => row.name)).toEqual([]);
    expect(rows.filter((row) => row.noMethod && sent.has(row.name)).map((row) => row.name)).toEqual([]);
    // The check above means something only if the methods really ran.
    expect(sent.size).toBeGreaterThan(40);
  });
});
