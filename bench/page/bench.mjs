// Drives the benchmark page in Debian's Chromium: the time from the plan's
// arrival to the first painted cards, long tasks while scrolling the review
// list from top to bottom, and the DOM's element count at the top, middle
// and bottom.
//   node bench.mjs <built page folder> <groups> <items>
import { createReadStream, existsSync, readFileSync, rmSync, statSync } from "node:fs";
import { createServer } from "node:http";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { extname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const [folder, groups, items] = process.argv.slice(2);
const require = createRequire(resolve(fileURLToPath(new URL(".", import.meta.url)), "../../ui/package.json"));
const { chromium } = require("playwright-core");

const types = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css" };
const server = createServer((request, response) => {
  const path = join(folder, decodeURIComponent(new URL(request.url, "http://x").pathname));
  if (!existsSync(path) || !statSync(path).isFile()) {
    response.writeHead(404).end();
    return;
  }
  response.writeHead(200, { "Content-Type": types[extname(path)] ?? "application/octet-stream" });
  createReadStream(path).pipe(response);
});
await new Promise((done) => server.listen(0, "127.0.0.1", done));
const url = `http://127.0.0.1:${server.address().port}/index.html?groups=${groups}&items=${items}`;

const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", headless: true, args: ["--no-sandbox", "--disable-gpu"] });
const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
await page.addInitScript(() => {
  window.__longTasks = [];
  new PerformanceObserver((list) => list.getEntries().forEach((e) => window.__longTasks.push(e.duration))).observe({
    type: "longtask",
    buffered: true,
  });
});
await page.goto(url);
const row = page.locator(".recent-row").getByRole("button", { name: "Continue" });
await row.waitFor();
await page.evaluate(() => {
  window.__cardsAt = null;
  new MutationObserver((_, observer) => {
    if (!document.querySelector(".stage-screen:not([data-leaving]) .group-card")) return;
    observer.disconnect();
    requestAnimationFrame(() => setTimeout(() => (window.__cardsAt = performance.now())));
  }).observe(document, { subtree: true, childList: true });
});
await row.click();
await page.waitForFunction(() => window.__cardsAt !== null);
const firstCards = await page.evaluate(() => window.__cardsAt - window.__planAt);
// The screen change has finished sliding.
await page.waitForFunction(() => document.querySelectorAll(".stage-screen").length === 1);

const elements = () => page.evaluate(() => document.getElementsByTagName("*").length);
const layer = page.locator(".stage-screen");
const height = await layer.evaluate((l) => l.scrollHeight - l.clientHeight);
await page.evaluate(() => (window.__longTasks = []));
// A long task's wall-clock time includes every moment the machine's other
// work kept the page's thread off a core; the trace's thread time of each
// task is what the page itself spent, which a loaded machine does not inflate.
const trace = join(tmpdir(), `norvale-bench-page-${process.pid}.json`);
await browser.startTracing(page, { path: trace, categories: ["devtools.timeline", "disabled-by-default-devtools.timeline"] });
const counts = { top: await elements() };
let most = counts.top;
// One wheel turn a frame, as a user scrolls, to the bottom.
await page.mouse.move(640, 400);
for (let at = 0; at < height; ) {
  await page.mouse.wheel(0, 1200);
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  const now = await layer.evaluate((l) => l.scrollTop);
  if (now <= at) break;
  at = now;
  if (!counts.middle && at >= height / 2) counts.middle = await elements();
  most = Math.max(most, await elements());
}
counts.bottom = await elements();
const longTasks = await page.evaluate(() => window.__longTasks);
await browser.stopTracing();
const taskCpu = pageTaskCpu(JSON.parse(readFileSync(trace, "utf8")));
if (!process.env.NORVALE_BENCH_KEEP_TRACE) rmSync(trace, { force: true });
await browser.close();
server.close();

// Thread time (ms) of each task of the page's main thread in a trace.
function pageTaskCpu(trace) {
  const events = trace.traceEvents ?? trace;
  const main = events.find((e) => e.ph === "M" && e.name === "thread_name" && e.args?.name === "CrRendererMain");
  if (!main) return [];
  return events
    .filter((e) => e.ph === "X" && e.name === "RunTask" && e.pid === main.pid && e.tid === main.tid)
    .map((e) => (e.tdur ?? 0) / 1000);
}

const verdict = (ok) => (ok ? "met" : "NOT met");
const longest = longTasks.length ? Math.max(...longTasks) : 0;
console.log(`plan: ${Number(groups).toLocaleString("en")} groups, ${Number(items).toLocaleString("en")} items`);
console.log(`plan arrival to first painted cards: ${firstCards.toFixed(0)} ms`);
console.log(
  `DOM elements: top ${counts.top}, middle ${counts.middle}, bottom ${counts.bottom}, most while scrolling ${most} (goal < 3,000: ${verdict(most < 3000)})`,
);
console.log(
  `long tasks while scrolling: ${longTasks.length}, longest ${longest.toFixed(0)} ms (goal none over 100 ms: ${verdict(longest <= 100)})`,
);
const busiest = taskCpu.length ? Math.max(...taskCpu) : 0;
const over = taskCpu.filter((ms) => ms > 100).length;
const over50 = taskCpu.filter((ms) => ms > 50).length;
console.log(
  `the page's own thread time per task while scrolling: longest ${busiest.toFixed(0)} ms, ${over50} over 50 ms, ${over} over 100 ms (of ${taskCpu.length} tasks)`,
);
