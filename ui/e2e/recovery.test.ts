// A move of a few hundred files stopped by killing the program in the
// middle, then the next start: the recovery screen, and either Finish
// Moving or Put Them Back, each ending with the disk as the journal says
// and nothing lost. The move engine's fault point kills the test host right
// after its second batch of files is recorded, so the move surely stops
// part-way, whatever the machine's speed.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "@playwright/test";
import { answer, startHost, type Host } from "./support/host";
import { inspect } from "./support/inspect";
import { test } from "./support/fixtures";
import { assertMoved, shownScreen, tree } from "./support/moves";
import { welcomeHeading } from "./support/page";

const kFiles = 300;

// Photos named by their capture time (the scan reads the date from such a
// name), over five days; each with bytes of its own after the image, so
// none is a copy of another.
// With `subfolders`, the photos are spread over that many subfolders of the
// chosen folder, as a camera card's day folders are.
function manyPhotos(name: string, subfolders = 0): string {
  const folder = join(process.env.NORVALE_E2E_SCRATCH!, "photos", `${name}-${process.pid}`, "Holiday");
  mkdirSync(folder, { recursive: true });
  const image = readFileSync(join(process.env.NORVALE_E2E_MEDIA!, "grey.jpg"));
  for (let i = 0; i < kFiles; i++) {
    const day = String(1 + (i % 5)).padStart(2, "0");
    const time = `${String(8 + Math.floor(i / 60)).padStart(2, "0")}${String(i % 60).padStart(2, "0")}00`;
    const inside = subfolders ? join(folder, `Card ${String(i % subfolders).padStart(2, "0")}`) : folder;
    mkdirSync(inside, { recursive: true });
    writeFileSync(join(inside, `IMG_202306${day}_${time}.jpg`), Buffer.concat([image, Buffer.from(`norvale-${i}`)]));
  }
  return folder;
}

type Execution = {
  id: string;
  status: string;
  undoOf: string | null;
  operations: { source: string; destination: string; sha256: string; state: string }[];
};

// A host that the move engine's fault point kills after the second batch of
// files, and the moment it has ended.
async function dyingHost(name: string, data: string): Promise<{ host: Host; ended: Promise<void> }> {
  const host = await startHost(name, { XDG_DATA_HOME: data, NORVALE_FAULT: "chunk:committed#2=kill" });
  return { host, ended: new Promise<void>((resolve) => host.exited.then(() => resolve())) };
}

// Moves every photo of the review shown, until the program is killed.
async function moveUntilKilled(page: Page, ended: Promise<void>): Promise<void> {
  await shownScreen(page, "review").waitFor();
  await page.keyboard.press("Control+Enter");
  await page.getByRole("button", { name: `Move ${kFiles} Photos` }).click();
  await shownScreen(page, "moving").waitFor();
  await ended;
}

async function interruptedMove(
  page: Page,
  name: string,
  subfolders = 0,
): Promise<{ folder: string; data: string; before: Record<string, string> }> {
  const data = join(process.env.NORVALE_E2E_SCRATCH!, `${name}-${process.pid}-data`);
  const folder = manyPhotos(name, subfolders);
  const before = tree(folder);
  const dying = await dyingHost(`${name}-killed`, data);
  await page.goto(dying.host.url);
  await page.getByRole("heading", { name: welcomeHeading }).waitFor();
  dying.host.pick(folder);
  await page.getByRole("button", { name: "Choose a Folder…" }).click();
  await moveUntilKilled(page, dying.ended);
  return { folder, data, before };
}

// The review of an earlier start, continued from Recent and moved again,
// killed as the first time.
async function interruptedAgain(page: Page, name: string, data: string): Promise<void> {
  const dying = await dyingHost(`${name}-killed-again`, data);
  await page.goto(dying.host.url);
  await page.getByRole("button", { name: "Continue" }).click();
  await moveUntilKilled(page, dying.ended);
}

// The same workspaces after the kill: the page starts on the recovery screen.
async function restarted(page: Page, name: string, data: string): Promise<Host> {
  const host = await startHost(`${name}-again`, { XDG_DATA_HOME: data });
  await page.goto(host.url);
  await shownScreen(page, "recovery").waitFor();
  return host;
}

async function unfinished(page: Page): Promise<Execution> {
  const session = await answer<{ projectPath: string }>(page, "session_restore");
  const list = await answer<Execution[]>(page, "move_recover", { projectPath: session.projectPath });
  assert.equal(list.length, 1);
  return list[0];
}

test("after a kill in the middle of a move, Finish Moving moves every file", async ({ page }) => {
  const { folder, data, before } = await interruptedMove(page, "finish");
  const host = await restarted(page, "finish", data);
  try {
    const stopped = await unfinished(page);
    const moved = stopped.operations.filter((op) => op.state === "COMMITTED").length;
    assert.ok(moved > 0 && moved < kFiles, `${moved} of ${kFiles} moved before the kill`);
    await page.getByRole("heading", { name: "The last move didn't finish" }).waitFor();
    await page.getByText(`${moved} of ${kFiles} files were moved.`).waitFor();
    await page.getByText("Put Them Back finishes the move first, then returns every file.").waitFor();
    // The journal's committed files are where it says, the others where
    // they were.
    assertMoved(stopped.operations.filter((op) => op.state === "COMMITTED"));
    for (const op of stopped.operations.filter((o) => o.state !== "COMMITTED")) assert.ok(existsSync(op.source), op.source);
    await inspect(page, "recovery");

    await page.getByRole("button", { name: "Finish Moving" }).click();
    await shownScreen(page, "done").waitFor();
    const last = await answer<Execution>(page, "last_move", {
      projectPath: (await answer<{ projectPath: string }>(page, "session_restore")).projectPath,
    });
    assert.equal(last.id, stopped.id);
    assert.equal(last.status, "APPLIED");
    assert.ok(last.operations.every((op) => op.state === "COMMITTED"));
    assert.equal(last.operations.length, kFiles);
    assertMoved(last.operations);
    // Nothing lost: the same bytes, all inside NORVALE now.
    const after = tree(folder);
    assert.deepEqual(Object.values(after).sort(), Object.values(before).sort());
    assert.ok(Object.keys(after).every((path) => path.startsWith("NORVALE/")));
  } finally {
    host.stop();
  }
});

test("after a kill in the middle of a move, Put Them Back returns every file", async ({ page }) => {
  const { folder, data, before } = await interruptedMove(page, "putback");
  const host = await restarted(page, "putback", data);
  try {
    await page.getByRole("button", { name: "Put Them Back" }).click();
    await shownScreen(page, "undone").waitFor();
    await page.getByRole("heading", { name: `${kFiles} items put back` }).waitFor();
    assert.deepEqual(tree(folder), before, "every file back where it was, unchanged");
    assert.ok(!existsSync(join(folder, "NORVALE")));
    const session = await answer<{ projectPath: string }>(page, "session_restore");
    assert.deepEqual(await answer(page, "move_recover", { projectPath: session.projectPath }), []);
    assert.equal(await answer(page, "last_move", { projectPath: session.projectPath }), null);
  } finally {
    host.stop();
  }
});

// The folders a move empties go once it is finished, as after a move that
// was never stopped: they changed only because this very move took their
// photos away. The second time, they are the folders Put Them Back made
// again.
async function finishedAndTidied(page: Page, folder: string, before: Record<string, string>): Promise<void> {
  await page.getByRole("button", { name: "Finish Moving" }).click();
  await shownScreen(page, "done").waitFor();
  const projectPath = (await answer<{ projectPath: string }>(page, "session_restore")).projectPath;
  const last = await answer<Execution & { cleanupWarnings: string[]; removedSourceFolders: number }>(
    page,
    "last_move",
    { projectPath },
  );
  assert.equal(last.status, "APPLIED");
  assert.deepEqual(last.cleanupWarnings, []);
  assert.equal(last.removedSourceFolders, 30);
  assert.deepEqual(readdirSync(folder), ["NORVALE"]);
  assert.deepEqual(Object.values(tree(folder)).sort(), Object.values(before).sort());
}

test("Finish Moving tidies the folders the move emptied, also after Put Them Back", async ({ page }) => {
  const { folder, data, before } = await interruptedMove(page, "tidy", 30);
  let host = await restarted(page, "tidy", data);
  try {
    await finishedAndTidied(page, folder, before);
    // Undo puts everything back, in folders made anew.
    await page.getByRole("button", { name: "Undo Move" }).click();
    await page.getByRole("alertdialog").getByRole("button", { name: "Put Them Back" }).click();
    await shownScreen(page, "undone").waitFor();
    assert.deepEqual(tree(folder), before);
  } finally {
    host.stop();
  }
  await interruptedAgain(page, "tidy", data);
  host = await restarted(page, "tidy-again", data);
  try {
    await finishedAndTidied(page, folder, before);
  } finally {
    host.stop();
  }
});
