// The test function of every test file: Playwright's, with `problems` (the
// page's uncaught errors and console errors, for tests that assert the page
// stayed clean).
import { test as base } from "@playwright/test";

export const test = base.extend<{ problems: string[] }>({
  problems: async ({ page }, use) => {
    const problems: string[] = [];
    page.on("pageerror", (e) => problems.push(String(e)));
    // A command that answers an error is logged by the browser as a failed
    // resource; that is the page's normal road for failures, not a problem.
    page.on("console", (m) => {
      if (m.type() === "error" && !m.text().startsWith("Failed to load resource: the server responded")) problems.push(m.text());
    });
    await use(problems);
  },
});

export { expect } from "@playwright/test";
