// Helpers of the move specs: what lies on disk, holding a command's answer,
// and the move screens' states.
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { existsSync, readdirSync, readFileSync } from "node:fs";
import { join, relative } from "node:path";
import type { Page } from "@playwright/test";
import type { Host } from "./host";
import { welcomeHeading } from "./page";

// Every file under a folder: its path inside the folder and its SHA-256.
export function tree(folder: string): Record<string, string> {
  const files: Record<string, string> = {};
  const walk = (dir: string) => {
    for (const entry of readdirSync(dir, { withFileTypes: true })) {
      const path = join(dir, entry.name);
      if (entry.isDirectory()) walk(path);
      else files[relative(folder, path)] = createHash("sha256").update(readFileSync(path)).digest("hex");
    }
  };
  walk(folder);
  return Object.fromEntries(Object.entries(files).sort(([a], [b]) => (a < b ? -1 : 1)));
}

type Operation = { source: string; destination: string; sha256: string; state?: string };

// Each file at its destination with the bytes the move recorded, and gone
// from where it was.
export function assertMoved(operations: Operation[]): void {
  for (const op of operations) {
    assert.ok(existsSync(op.destination), `missing at its destination: ${op.destination}`);
    assert.equal(createHash("sha256").update(readFileSync(op.destination)).digest("hex"), op.sha256, op.destination);
    assert.ok(!existsSync(op.source), `still at its source: ${op.source}`);
  }
}

export type Held = {
  // The program's answer, which the page has not seen yet.
  answered: Promise<{ status: number; body: string }>;
  // Lets the page have the answer, or another one in its place.
  release: (instead?: { status: number; body: string }) => void;
};

// Holds the page's calls of `command`: the program gets each call and
// answers at once; the page gets an answer only when the test releases it.
// The calls go without the page's event stream, so each answer comes on its
// own connection. `call(n)` is the n-th call from now (0 first); calls
// after the first `limit` go through untouched.
export async function holdCalls(page: Page, command: string, limit = Infinity): Promise<{ call: (n: number) => Promise<Held> }> {
  const calls: { arrived: Promise<Held>; arrive: (held: Held) => void }[] = [];
  const slot = (n: number) => {
    while (calls.length <= n) {
      let arrive!: (held: Held) => void;
      const arrived = new Promise<Held>((resolve) => (arrive = resolve));
      calls.push({ arrived, arrive });
    }
    return calls[n];
  };
  let count = 0;
  await page.route(`**/ipc/${command}`, async (route) => {
    if (count >= limit) return route.fallback();
    let gotAnswer!: (answer: { status: number; body: string }) => void;
    let open!: (instead?: { status: number; body: string }) => void;
    const answered = new Promise<{ status: number; body: string }>((resolve) => (gotAnswer = resolve));
    const gate = new Promise<{ status: number; body: string } | undefined>((resolve) => (open = resolve));
    slot(count++).arrive({ answered, release: (instead) => open(instead) });
    const headers = { ...route.request().headers() };
    delete headers["x-norvale-stream"];
    delete headers["x-norvale-call"];
    const response = await route.fetch({ headers });
    const answer = { status: response.status(), body: await response.text() };
    gotAnswer(answer);
    const shown = (await gate) ?? answer;
    await route.fulfill({ status: shown.status, body: shown.body, contentType: "text/plain" });
  });
  return { call: (n) => slot(n).arrived };
}

// Holds the page's next call of `command` (see holdCalls), and only that
// one.
export async function holdCommand(page: Page, command: string): Promise<Held> {
  let release!: (instead?: { status: number; body: string }) => void;
  let taken!: (held: Held) => void;
  const next = new Promise<Held>((resolve) => (taken = resolve));
  const answered = next.then((held) => held.answered);
  const hold = await holdCalls(page, command, 1);
  void hold.call(0).then(taken);
  release = (instead) => void next.then((held) => held.release(instead));
  return { answered, release };
}

// The move screen in one of its views.
export const moveScreen = (page: Page, view: "checking" | "failed" | "alreadySorted" | "ready") =>
  page.locator(`.stage-screen:not([data-leaving]) .move-screen[data-view="${view}"]`);

export const shownScreen = (page: Page, screen: string) =>
  page.locator(`.stage-screen[data-screen="${screen}"]:not([data-leaving])`);

// Chooses the folder on the welcome screen of `host` and waits for its
// review.
export async function scannedOn(page: Page, host: Host, folder: string) {
  await page.goto(host.url);
  await page.getByRole("heading", { name: welcomeHeading }).waitFor();
  host.pick(folder);
  await page.getByRole("button", { name: "Choose a Folder…" }).click();
  await shownScreen(page, "review").waitFor();
}

// Presses Tab until the focus is on the element named `name` (a role and
// an accessible name), as a keyboard user would reach it.
export async function tabTo(page: Page, role: "button", name: string, most = 30): Promise<void> {
  for (let i = 0; i < most; i++) {
    await page.keyboard.press("Tab");
    const found = await page.evaluate(
      ([r, n]) => {
        const active = document.activeElement as HTMLElement | null;
        if (!active || active.closest("[inert]")) return false;
        const label = active.getAttribute("aria-label") ?? active.textContent ?? "";
        return (active.getAttribute("role") ?? active.tagName.toLowerCase()) === r && label.trim() === n;
      },
      [role, name] as const,
    );
    if (found) return;
  }
  throw new Error(`Tab never reached the ${role} "${name}"`);
}
