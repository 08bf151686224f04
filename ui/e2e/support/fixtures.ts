// The test function of every test file: Playwright's, with `problems` (the
// page's uncaught errors and console errors, for tests that assert the page
// stayed clean) and two rules for every page:
// - nothing leaves the computer: every request off loopback is refused
//   unless the test answers it itself (a route added later wins);
// - the first-run setup counts as done, so the page starts on the welcome
//   screen; a file that tests the first run says `test.use({ firstRun: true })`.
import { test as base } from "@playwright/test";

export const kSetupDone = {
  completed: true,
  defaults: { home: { mode: "off" }, folderLanguage: "en", folderNames: "dateFirst", yearFolders: false },
};

export const test = base.extend<{ problems: string[]; firstRun: boolean }>({
  firstRun: [false, { option: true }],
  page: async ({ page, firstRun }, use) => {
    await page.context().route(/^(?!https?:\/\/(127\.0\.0\.1|localhost|\[::1\])[:/])[a-z]+:\/\//, (route) =>
      route.abort("blockedbyclient"),
    );
    if (!firstRun)
      await page.addInitScript((setup) => {
        if (localStorage.getItem("norvale.setup") === null) localStorage.setItem("norvale.setup", setup);
      }, JSON.stringify(kSetupDone));
    await use(page);
  },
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
