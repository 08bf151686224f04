// The test host: one norvale-testhost per test file (or per test that needs
// a host of its own), each with its own workspaces, and the photo folders
// the tests scan.
import { spawn, type ChildProcess } from "node:child_process";
import { copyFileSync, cpSync, existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { test, type Page } from "@playwright/test";

export type Host = {
  // The page's address: http://127.0.0.1:PORT/TOKEN/index.html
  url: string;
  // The folder panel's answer: the next "Choose a Folder…" picks this folder
  // (none: the panel is cancelled).
  pick: (folder: string | null) => void;
  // The web pages the program asked the browser to open, in order.
  opened: () => string[];
  stop: () => void;
  // Resolves with the exit code once the program has ended.
  exited: Promise<number | null>;
};

const scratch = () => {
  const folder = process.env.NORVALE_E2E_SCRATCH;
  if (!folder) throw new Error("the global setup has not run");
  return folder;
};

let started = 0;

export async function startHost(name: string, env: Record<string, string> = {}): Promise<Host> {
  const unique = `${name}-${process.pid}-${++started}`;
  const pickFile = join(scratch(), `${unique}-pick`);
  const browserFile = join(scratch(), `${unique}-browser`);
  const program: ChildProcess = spawn(process.env.NORVALE_TESTHOST!, [], {
    stdio: ["pipe", "pipe", "inherit"],
    env: { ...process.env, XDG_DATA_HOME: join(scratch(), `${unique}-data`), NORVALE_TESTHOST_PICK: pickFile,
      NORVALE_TESTHOST_BROWSER: browserFile, ...env },
  });
  const exited = new Promise<number | null>((resolve) => program.once("exit", (code) => resolve(code)));
  const url = await new Promise<string>((resolve, reject) => {
    createInterface({ input: program.stdout! }).once("line", resolve);
    program.once("exit", (code) => reject(new Error(`norvale-testhost ended with ${code}`)));
  });
  return {
    url,
    pick: (folder) => writeFileSync(pickFile, folder === null ? "" : `${folder}\n`),
    opened: () => (existsSync(browserFile) ? readFileSync(browserFile, "utf8").split("\n").filter(Boolean) : []),
    stop: () => {
      program.stdin?.end();
      program.kill();
    },
    exited,
  };
}

// One host for the test file that calls this at its top: started before its
// first test, stopped after its last.
export function hostForFile(name: string, env: () => Record<string, string> = () => ({})): () => Host {
  let host: Host | null = null;
  test.beforeAll(async () => {
    host = await startHost(name, env());
  });
  test.afterAll(() => host?.stop());
  return () => {
    if (!host) throw new Error("the host of this file has not started");
    return host;
  };
}

// A folder of fixture media for one scan, named `name` (the page shows the
// name) inside a parent of its own.
export function photoFolder(name: string, files: string[], from: string = process.env.NORVALE_E2E_MEDIA!): string {
  const folder = join(scratch(), "photos", `${process.pid}-${++started}`, name);
  mkdirSync(folder, { recursive: true });
  for (const file of files) copyFileSync(join(from, file), join(folder, file));
  return folder;
}

// What the program answers to a command, as the page would see it.
export async function ask(page: Page, command: string, args: unknown = {}): Promise<{ status: number; text: string }> {
  const body = typeof args === "string" ? args : JSON.stringify(args);
  return page.evaluate(
    async ([name, text]) => {
      const r = await fetch(`ipc/${name}`, { method: "POST", body: text });
      return { status: r.status, text: await r.text() };
    },
    [command, body] as const,
  );
}

// The JSON answer of a command that must succeed.
export async function answer<T = unknown>(page: Page, command: string, args: unknown = {}): Promise<T> {
  const reply = await ask(page, command, args);
  if (reply.status !== 200) throw new Error(`${command}: ${reply.status} ${reply.text}`);
  return JSON.parse(reply.text) as T;
}

// A copy of the whole review media folder (events, clips, a duplicate).
export function reviewFolder(name: string): string {
  const folder = join(scratch(), "photos", `${process.pid}-${++started}`, name);
  cpSync(process.env.NORVALE_E2E_REVIEW_MEDIA!, folder, { recursive: true });
  return folder;
}

// The review media with one more event of 1,234 photos over two days in
// its subfolder "Burst".
export function largeGroupFolder(name: string): string {
  const folder = reviewFolder(name);
  cpSync(process.env.NORVALE_E2E_LARGE_GROUP_MEDIA!, join(folder, "Burst"), { recursive: true });
  return folder;
}
