// Once per run: a scratch folder for the hosts' workspaces and the photo
// folders, and the fixture media the test files copy from: the quality
// photos, a folder with events over two years, clips and a duplicate, one
// event of 1,234 photos over two days, and RAW photos.
// Workers get them through the environment.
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
  const review = join(scratch, "review-media");
  const large = join(scratch, "large-group-media");
  execFileSync(join(scripts, "make-quality-photos"), [media], { stdio: ["ignore", "ignore", "inherit"] });
  execFileSync(join(scripts, "make-review-media"), [review], { stdio: ["ignore", "ignore", "inherit"] });
  execFileSync(join(scripts, "make-large-group-media"), [large], { stdio: ["ignore", "ignore", "inherit"] });
  // RAW photos (DNG) need the two DNG tools of the build.
  const { NORVALE_E2E_MAKE_DNG: dng, NORVALE_E2E_MAKE_SCENE_DNG: scene } = process.env;
  if (!dng || !scene) throw new Error("NORVALE_E2E_MAKE_DNG and NORVALE_E2E_MAKE_SCENE_DNG name no DNG tools");
  const raw = join(scratch, "raw-media");
  execFileSync(join(scripts, "make-raw-media"), [raw, dng, scene], { stdio: ["ignore", "ignore", "inherit"] });
  process.env.NORVALE_E2E_RAW_MEDIA = raw;
  process.env.NORVALE_E2E_SCRATCH = scratch;
  process.env.NORVALE_E2E_MEDIA = media;
  process.env.NORVALE_E2E_REVIEW_MEDIA = review;
  process.env.NORVALE_E2E_LARGE_GROUP_MEDIA = large;
  return () => rmSync(scratch, { recursive: true, force: true });
}
