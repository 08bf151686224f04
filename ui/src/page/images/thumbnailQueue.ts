// The page's one thumbnail queue: asks the program for small thumbnails of
// many items without flooding it, newest first, and keeps what it got.
//
// Notes on the design:
// - At most kInFlight requests run at once. The queue is a stack of
//   {id, seq} pairs: the tile that asked last (the one the user just
//   scrolled to) is served first. Taking an id out of the queue only forgets
//   its seq; its pair stays on the stack as stale and is thrown away when
//   popped, or compacted once stale pairs outnumber live ones two to one.
// - An answer "pending" is asked again kRetryMs later for as long as a tile
//   listens; "error" counts a try, and after kMaxTries errors one last
//   request goes out with retryErrors false. A new first listener of an id
//   that failed that way starts again from nothing.
// - reset() bumps the generation: answers still under way are ignored, and
//   every id that is still listened to is asked again.
import type { ThumbnailResult } from "../../api/types";

export type ThumbnailStatus = "idle" | "loading" | "ready" | "failed" | "unavailable";

type Entry = { url: string | null; tries: number; done: boolean; unavailable: boolean };
type Listener = (url: string | null) => void;
export type AskThumbnail = (id: string, retryErrors: boolean) => Promise<ThumbnailResult>;

export const kInFlight = 6;
export const kRetryMs = 1500;
export const kMaxTries = 6;
const kCompactAbove = 64;

export class ThumbnailQueue {
  private ask: AskThumbnail | null;
  private readonly entries = new Map<string, Entry>();
  private readonly listeners = new Map<string, Set<Listener>>();
  private stack: { id: string; seq: number }[] = [];
  private readonly queued = new Map<string, number>();
  private seq = 0;
  private running = 0;
  private generation = 0;
  private readonly inFlight = new Set<string>();
  private readonly retries = new Map<string, ReturnType<typeof setTimeout>>();

  constructor(ask: AskThumbnail | null = null) {
    this.ask = ask;
  }

  // The page hands its backend over once it has one.
  connect(ask: AskThumbnail): void {
    this.ask = ask;
    this.pump();
  }

  peek(id: string): string | null {
    return this.entries.get(id)?.url ?? null;
  }

  status(id: string): ThumbnailStatus {
    const entry = this.entries.get(id);
    if (!entry) return "idle";
    if (entry.url) return "ready";
    if (entry.done) return entry.unavailable ? "unavailable" : "failed";
    return "loading";
  }

  subscribe(id: string, callback: Listener): () => void {
    let set = this.listeners.get(id);
    const first = !set || set.size === 0;
    if (!set) this.listeners.set(id, (set = new Set()));
    set.add(callback);
    const entry = this.entries.get(id);
    if (entry?.url) {
      callback(entry.url);
    } else if (!entry) {
      this.enqueue(id);
    } else if (first && !(entry.done && entry.unavailable)) {
      if (entry.tries >= kMaxTries) {
        entry.tries = 0;
        entry.done = false;
      }
      if (!entry.done) this.enqueue(id);
    }
    return () => {
      set!.delete(callback);
      if (set!.size > 0) return;
      this.listeners.delete(id);
      this.dequeue(id);
      const timer = this.retries.get(id);
      if (timer !== undefined) clearTimeout(timer);
      this.retries.delete(id);
    };
  }

  reset(): void {
    this.generation++;
    this.entries.clear();
    this.stack = [];
    this.queued.clear();
    for (const timer of this.retries.values()) clearTimeout(timer);
    this.retries.clear();
    for (const [id, set] of this.listeners) {
      if (set.size === 0) continue;
      this.enqueue(id);
      for (const callback of [...set]) callback(null);
    }
  }

  private key(id: string): string {
    return `${this.generation}:${id}`;
  }

  private enqueue(id: string): void {
    if (this.inFlight.has(this.key(id))) return;
    if (!this.entries.has(id)) this.entries.set(id, { url: null, tries: 0, done: false, unavailable: false });
    if (!this.queued.has(id)) {
      const seq = ++this.seq;
      this.stack.push({ id, seq });
      this.queued.set(id, seq);
    }
    this.pump();
  }

  private dequeue(id: string): void {
    this.queued.delete(id);
    if (this.stack.length > kCompactAbove && this.stack.length > 2 * this.queued.size)
      this.stack = this.stack.filter((pair) => this.queued.get(pair.id) === pair.seq);
  }

  private next(): string | null {
    while (this.stack.length > 0) {
      const pair = this.stack.pop()!;
      if (this.queued.get(pair.id) === pair.seq) {
        this.queued.delete(pair.id);
        return pair.id;
      }
    }
    return null;
  }

  private pump(): void {
    if (!this.ask) return;
    while (this.running < kInFlight) {
      const id = this.next();
      if (id === null) return;
      if (!this.listeners.get(id)?.size) continue;
      const generation = this.generation;
      const key = this.key(id);
      this.inFlight.add(key);
      this.running++;
      const retryErrors = (this.entries.get(id)?.tries ?? 0) < kMaxTries;
      this.ask(id, retryErrors)
        .catch((): ThumbnailResult => ({ status: "error", url: null }))
        .then((result) => this.answer(id, generation, retryErrors, result))
        .finally(() => {
          this.inFlight.delete(key);
          this.running--;
          this.pump();
        });
    }
  }

  private answer(id: string, generation: number, retryErrors: boolean, result: ThumbnailResult): void {
    if (generation !== this.generation) return;
    const entry = this.entries.get(id) ?? { url: null, tries: 0, done: false, unavailable: false };
    this.entries.set(id, entry);
    const status = result.status;
    if (status === "error") entry.tries++;
    entry.url = status === "ready" ? (result.url ?? null) : null;
    entry.unavailable = status === "unavailable";
    entry.done =
      status === "ready" || status === "unavailable" || (status === "error" && entry.tries >= kMaxTries && !retryErrors);
    const set = this.listeners.get(id);
    for (const callback of [...(set ?? [])]) callback(entry.url);
    if (!entry.done && set?.size) {
      const timer = setTimeout(() => {
        this.retries.delete(id);
        if (generation === this.generation && this.listeners.get(id)?.size) this.enqueue(id);
      }, kRetryMs);
      this.retries.set(id, timer);
    }
  }
}
