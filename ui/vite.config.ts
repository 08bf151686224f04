import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";

// Relative asset URLs: the page is served at the root of the window's scheme
// and under a token folder by the test host.
export default defineConfig({
  base: "./",
  plugins: [react()],
  build: { outDir: process.env.NORVALE_UI_OUT ?? "dist", emptyOutDir: true, modulePreload: { polyfill: false } },
  server: { port: 1420, strictPort: true },
  // The browser suite (e2e/*.test.ts) is Playwright's, not Vitest's.
  test: { environment: "jsdom", include: ["src/**/*.test.{ts,tsx}"] },
});
