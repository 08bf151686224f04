// Once per run: a scratch folder for the hosts' workspaces and the photo
// folders, and the fixture media every test file copies from. Workers get both
// through the environment.
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const scripts = join(dirname(fileURLToPath(import.meta.url)), "../../scripts/fixtures");

export default function globalSetup() {
  if (!process.env.NORVALE_TESTHOST) throw new Error("NORVALE_TESTHOST names no test host program");
  const scratch = mkdtempSync(join(tmpdir(), "norvale-e2e-"));
  const media = join(scratch, "fixtures");
  execFileSync(join(scripts, "make-quality-photos"), [media], { stdio: ["ignore", "ignore", "inherit"] });
  process.env.NORVALE_E2E_SCRATCH = scratch;
  process.env.NORVALE_E2E_MEDIA = media;
  return () => rmSync(scratch, { recursive: true, force: true });
}
