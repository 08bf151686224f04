// The page's large previews: a few screen-sized images kept by recency, and
// the ones the user is likely to open next decoded ahead, so the photo
// preview can show them without a blank frame.
//
// Notes on the design:
// - At most kKept URLs are held; loading one more drops the least recently
//   used together with its decoded image.
// - warm(ids) puts the ids on a stack, the first given on top; at most
//   kDecoding decodes run at once, and each finished one starts the next.
// - clear() bumps the generation: loads and decodes under way store nothing.

export type LoadPreview = (id: string, edge: number | undefined) => Promise<string | null>;
// Decodes the image at the URL; rejects when it cannot.
export type DecodeImage = (url: string) => Promise<HTMLImageElement>;

export const kKept = 8;
export const kDecoding = 2;

export function browserDecode(url: string): Promise<HTMLImageElement> {
  const image = new Image();
  image.decoding = "async";
  image.src = url;
  return image.decode().then(() => image);
}

// The longest edge of the screen in device pixels; 0 without a window.
export function screenEdge(): number {
  if (typeof window === "undefined" || !window.screen) return 0;
  const ratio = window.devicePixelRatio || 1;
  return Math.ceil(Math.max(window.screen.width, window.screen.height) * ratio);
}

export class PreviewCache {
  readonly edge: number;
  private loadPreview: LoadPreview | null;
  private readonly decode: DecodeImage;
  private readonly urls = new Map<string, string>(); // oldest first
  private readonly pending = new Map<string, Promise<string | null>>();
  private readonly images = new Map<string, HTMLImageElement>();
  private stack: string[] = [];
  private decoding = 0;
  private generation = 0;

  constructor(load: LoadPreview | null = null, edge: number = screenEdge(), decode: DecodeImage = browserDecode) {
    this.loadPreview = load;
    this.edge = edge;
    this.decode = decode;
  }

  connect(load: LoadPreview): void {
    this.loadPreview = load;
  }

  peek(id: string): string | null {
    return this.urls.get(id) ?? null;
  }

  decoded(id: string): boolean {
    return this.images.has(id);
  }

  load(id: string): Promise<string | null> {
    const url = this.urls.get(id);
    if (url !== undefined) {
      this.urls.delete(id);
      this.urls.set(id, url);
      return Promise.resolve(url);
    }
    const waiting = this.pending.get(id);
    if (waiting) return waiting;
    if (!this.loadPreview) return Promise.resolve(null);
    const generation = this.generation;
    const loading = this.loadPreview(id, this.edge > 0 ? this.edge : undefined)
      .catch(() => null)
      .then((answer) => {
        if (generation !== this.generation) return null;
        this.pending.delete(id);
        if (answer) this.store(id, answer);
        return answer;
      });
    this.pending.set(id, loading);
    return loading;
  }

  warm(ids: string[]): void {
    const wanted = ids.filter((id) => !this.images.has(id));
    this.stack = this.stack.filter((id) => !wanted.includes(id));
    for (let i = wanted.length - 1; i >= 0; i--) this.stack.push(wanted[i]);
    this.pump();
  }

  cancel(id: string): void {
    this.stack = this.stack.filter((other) => other !== id);
  }

  clear(): void {
    this.generation++;
    this.urls.clear();
    this.pending.clear();
    this.images.clear();
    this.stack = [];
  }

  // The decoded image of the id, when it is held for its current URL.
  image(id: string): HTMLImageElement | null {
    return this.images.get(id) ?? null;
  }

  private store(id: string, url: string): void {
    this.urls.delete(id);
    this.urls.set(id, url);
    while (this.urls.size > kKept) {
      const oldest = this.urls.keys().next().value as string;
      this.urls.delete(oldest);
      this.images.delete(oldest);
    }
  }

  private pump(): void {
    while (this.decoding < kDecoding && this.stack.length > 0) {
      const id = this.stack.pop()!;
      this.decoding++;
      void this.decodeOne(id).finally(() => {
        this.decoding--;
        this.pump();
      });
    }
  }

  private async decodeOne(id: string): Promise<void> {
    const generation = this.generation;
    const url = await this.load(id);
    if (!url) return;
    try {
      const image = await this.decode(url);
      if (generation === this.generation && this.urls.get(id) === url) this.images.set(id, image);
    } catch {
      // Not kept decoded; it still shows once loaded.
    }
  }
}
