// Looking at a state of a screen as a user would: axe-core finds no serious
// or critical problem (contrast included) in the light and dark themes and
// with 125 % text, and each view is photographed for a person to judge.
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { join } from "node:path";
import type { Page } from "@playwright/test";

const axeSource = readFileSync(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");

type Finding = { id: string; impact: string | null; help: string; nodes: { target: unknown[]; failureSummary?: string }[] };

// Waits until every finite animation of the page has ended, so pictures and
// contrast are of the resting state.
export async function settled(page: Page): Promise<void> {
  await page.evaluate(() =>
    Promise.all(
      document
        .getAnimations()
        .filter((a) => a.effect?.getTiming().iterations !== Infinity)
        .map((a) => a.finished.catch(() => undefined)),
    ),
  );
}

// A screenshot into the run's screenshot folder (none without one).
export async function shoot(page: Page, name: string, settle = true): Promise<void> {
  const folder = process.env.NORVALE_E2E_SHOTS;
  if (!folder) return;
  if (settle) await settled(page);
  await page.screenshot({ path: join(folder, name) });
}

// The serious and critical axe-core findings on the page as it is.
export async function accessibilityProblems(page: Page): Promise<string[]> {
  await settled(page);
  const findings = await page.evaluate(async (source) => {
    const w = window as unknown as { axe?: { run: (context: unknown, options: unknown) => Promise<{ violations: Finding[] }> } };
    if (!w.axe) (0, eval)(source);
    const result = await w.axe!.run(document, { resultTypes: ["violations"] });
    return result.violations;
  }, axeSource);
  return findings
    .filter((f) => f.impact === "serious" || f.impact === "critical")
    .map((f) => `${f.impact} ${f.id}: ${f.help}\n    ${f.nodes.map((n) => `${JSON.stringify(n.target)} ${n.failureSummary ?? ""}`).join("\n    ")}`);
}

const kViews = [
  { view: "light", colorScheme: "light", fontSize: "" },
  { view: "dark", colorScheme: "dark", fontSize: "" },
  { view: "large", colorScheme: "light", fontSize: "125%" },
] as const;

// Checks the state in the three views and photographs each as
// `<name>-<view>.png`; fails with every finding of every view. The page is
// left in its light view at its own text size.
export async function inspect(page: Page, name: string): Promise<void> {
  const found: string[] = [];
  const own = await page.evaluate(() => document.documentElement.style.fontSize);
  for (const { view, colorScheme, fontSize } of kViews) {
    await page.emulateMedia({ colorScheme });
    await page.evaluate((size) => (document.documentElement.style.fontSize = size), fontSize || own);
    for (const problem of await accessibilityProblems(page)) found.push(`${view}: ${problem}`);
    await shoot(page, `${name}-${view}.png`, false);
  }
  await page.emulateMedia({ colorScheme: "light" });
  await page.evaluate((size) => (document.documentElement.style.fontSize = size), own);
  if (found.length > 0) throw new Error(`accessibility of ${name}:\n  ${found.join("\n  ")}`);
}
