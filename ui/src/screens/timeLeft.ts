// The time-left estimate of a count that advances towards a total.
import { useRef } from "react";
import { timeLeft } from "../page/format";

export type Baseline = { at: number; done: number; total: number };

const kSettleMs = 5000;

// Pure step: the next baseline and the estimate for these counts.
export function estimate(
  baseline: Baseline | null,
  done: number,
  total: number,
  at: number | null,
): { baseline: Baseline | null; text: string | null } {
  if (total <= 0 || done <= 0 || at === null) return { baseline: null, text: null };
  if (!baseline || baseline.total !== total || done < baseline.done)
    return { baseline: { at, done, total }, text: null };
  const elapsed = at - baseline.at;
  const advanced = done - baseline.done;
  if (elapsed < kSettleMs || advanced <= 0 || done >= total) return { baseline, text: null };
  return { baseline, text: timeLeft((elapsed / advanced) * (total - done)) };
}

export function useTimeLeft(done: number, total: number, at: number | null): string | null {
  const baseline = useRef<Baseline | null>(null);
  const next = estimate(baseline.current, done, total, at);
  baseline.current = next.baseline;
  return next.text;
}
