// The page in Debian's Chromium against the real command handler of
// norvale-testhost. ctest runs it (tests/e2e/CMakeLists.txt) with:
//   NORVALE_TESTHOST         the test host program
//   NORVALE_E2E_FAKE_SIDECAR the scripted sidecar that holds a scan
//   NORVALE_E2E_SHOTS        where screenshots go (none without it)
//   NORVALE_E2E_WORKERS      parallel test files (2 by default)
// One test file per screen; each file starts the test host it needs
// (support/host.ts), and every file shares the fixture media made once by
// global-setup.ts. Never downloads a browser.
import { defineConfig } from "@playwright/test";

export default defineConfig({
  testDir: ".",
  testMatch: "*.test.ts",
  globalSetup: "./global-setup.ts",
  // The tests of a file run in order and share their host; the files run in
  // parallel.
  fullyParallel: false,
  workers: Number(process.env.NORVALE_E2E_WORKERS ?? 2),
  // No tight time limits: a loaded machine must not fail a test. A test
  // that has not ended in ten minutes hangs, and is reported by name
  // instead of holding the run until ctest ends it.
  timeout: 10 * 60 * 1000,
  globalTimeout: 0,
  expect: { timeout: 0 },
  retries: 0,
  reporter: [["list"]],
  outputDir: process.env.NORVALE_E2E_SHOTS ? `${process.env.NORVALE_E2E_SHOTS}/results` : "/tmp/norvale-e2e-results",
  use: {
    browserName: "chromium",
    headless: true,
    viewport: { width: 1280, height: 720 },
    actionTimeout: 0,
    navigationTimeout: 0,
    launchOptions: {
      executablePath: "/usr/bin/chromium",
      args: [
        "--no-sandbox",
        "--disable-gpu",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-sync",
        "--no-first-run",
        // Videos play in the test without a click first.
        "--autoplay-policy=no-user-gesture-required",
      ],
    },
  },
});
