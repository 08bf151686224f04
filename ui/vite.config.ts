import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";
import { readFileSync } from "node:fs";

// The program's one version number is CMake's; the page reports the same.
const cmake = readFileSync(new URL("../CMakeLists.txt", import.meta.url), "utf8");
const version = /project\(norvale VERSION (\d+\.\d+\.\d+)/.exec(cmake)?.[1];
if (!version) throw new Error("no version in CMakeLists.txt's project()");

// Relative asset URLs: the page is served at the root of the window's scheme
// and under a token folder by the test host.
export default defineConfig({
  base: "./",
  plugins: [react()],
  define: { __NORVALE_VERSION__: JSON.stringify(version) },
  build: { outDir: process.env.NORVALE_UI_OUT ?? "dist", emptyOutDir: true, modulePreload: { polyfill: false } },
  server: { port: 1420, strictPort: true },
  // The browser suite (e2e/*.test.ts) is Playwright's, not Vitest's. No time
  // limits: on a loaded two-core machine a jsdom test can take far longer than
  // Vitest's five seconds, and a real hang is caught by ctest's own limit.
  test: { environment: "jsdom", include: ["src/**/*.test.{ts,tsx}"], testTimeout: 0, hookTimeout: 0 },
});
