// Builds the benchmark's page from the real sources; the packages come from
// ui/node_modules.
import { resolve } from "node:path";
import { fileURLToPath } from "node:url";

const here = fileURLToPath(new URL(".", import.meta.url));
const modules = resolve(here, "../../ui/node_modules");

export default {
  root: here,
  base: "./",
  logLevel: "warn",
  resolve: {
    alias: {
      react: resolve(modules, "react"),
      "react-dom": resolve(modules, "react-dom"),
      "@tanstack/react-virtual": resolve(modules, "@tanstack/react-virtual"),
    },
  },
  // The bench is no release: any version will do.
  define: { __NORVALE_VERSION__: JSON.stringify("0.0.0-bench") },
  esbuild: { jsx: "automatic" },
  build: { outDir: process.env.NORVALE_BENCH_OUT, emptyOutDir: true, minify: process.env.NORVALE_BENCH_MINIFY !== "0" },
};
