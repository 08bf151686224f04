// The page's one road to the program: command calls, events, granted-file
// URLs and the few window operations.
//
// Inside the window the page is served from the "norvale:" scheme: a command
// is a POST to ipc/<name> answered by the response (200 with the JSON value,
// any other status with the error text), and events arrive through
// window.__norvaleEvent, called by the program with one JSON text.
//
// Served by the test host over loopback HTTP, the page opens one event
// stream first; command answers come through that stream too, after every
// event sent before them, so the order is the same as in the window.

export type Unlisten = () => void;
type Handler = (payload: unknown) => void;

type EventMessage = { event: string; payload: unknown };
type AnswerMessage = { call: number; status: number; body: string };
type StreamMessage = { stream: string } | EventMessage | AnswerMessage;

declare global {
  interface Window {
    __norvaleEvent?: (message: string) => void;
  }
}

// The page's root (the folder of index.html), fixed before any screen
// changes the location.
const root = new URL("./", typeof document === "undefined" ? "http://localhost/" : document.baseURI);
const listeners = new Map<string, Set<Handler>>();

export function isNative(): boolean {
  return root.protocol === "norvale:";
}

export function deliver(message: EventMessage): void {
  for (const handler of [...(listeners.get(message.event) ?? [])]) {
    try {
      handler(message.payload);
    } catch (failure) {
      console.error(`event ${message.event}:`, failure);
    }
  }
}

if (typeof window !== "undefined") {
  window.__norvaleEvent = (text: string) => deliver(JSON.parse(text) as EventMessage);
}

export function listen<T>(event: string, handler: (payload: T) => void): Promise<Unlisten> {
  let set = listeners.get(event);
  if (!set) listeners.set(event, (set = new Set()));
  const entry = handler as Handler;
  set.add(entry);
  const ready = isNative() ? Promise.resolve() : stream().then(() => undefined);
  return ready.then(() => () => {
    listeners.get(event)?.delete(entry);
  });
}

// The answer of a response: the JSON value, or the error text as a plain
// string thrown.
export function answerOf<T>(status: number, body: string): T {
  if (status === 200) return JSON.parse(body) as T;
  throw body;
}

export async function invoke<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  const url = new URL(`ipc/${command}`, root);
  const body = JSON.stringify(args);
  if (isNative()) {
    const response = await fetch(url, { method: "POST", headers: { "Content-Type": "application/json" }, body });
    return answerOf<T>(response.status, await response.text());
  }
  const { id, answers } = await stream();
  const call = ++lastCall;
  const answer = new Promise<AnswerMessage>((resolve) => answers.set(call, resolve));
  const response = await fetch(url, {
    method: "POST",
    headers: { "Content-Type": "application/json", "X-Norvale-Stream": id, "X-Norvale-Call": String(call) },
    body,
  });
  if (response.status !== 202) {
    answers.delete(call);
    return answerOf<T>(response.status, await response.text());
  }
  const message = await answer;
  return answerOf<T>(message.status, message.body);
}

// A granted file's URL: the absolute path as one encoded segment.
export function convertFileSrc(path: string): string {
  return new URL(`file/${encodeURIComponent(path)}`, root).href;
}

// A granted video's URL. WebKit's media player reads no custom scheme: in
// the window a video plays from the program's loopback media server, whose
// address (with this run's token) the window operation "media" gives. The
// test host runs one too, so the browser tests take the same road; without
// a server the file route serves videos.
let mediaBase: Promise<string | null> | null = null;

export async function videoFileSrc(path: string): Promise<string> {
  mediaBase ??= fetch(new URL("shell/media", root), { method: "POST", headers: { "Content-Type": "application/json" }, body: "{}" })
    .then(async (response) => (response.status === 200 ? ((await response.json()) as { base?: string } | null)?.base ?? null : null))
    .catch(() => null);
  const base = await mediaBase;
  if (base) return `${base}file/${encodeURIComponent(path)}`;
  return convertFileSrc(path);
}

async function windowOperation(operation: string, body: unknown = {}): Promise<void> {
  const response = await fetch(new URL(`shell/${operation}`, root), {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify(body),
  });
  if (response.status !== 200) throw await response.text();
}

// "light", "dark", or null to follow the system.
export function setTheme(theme: "light" | "dark" | null): Promise<void> {
  return windowOperation("theme", { theme });
}

// `words` say what ended; where the window cannot be marked, the desktop
// shows them as a notification.
export function requestUserAttention(words: { title: string; body: string }): Promise<void> {
  return windowOperation("attention", words);
}

export function startDragging(): Promise<void> {
  return windowOperation("drag");
}

// A click on the top bar's empty areas, which the window treats as a click
// on its title bar (maximise, minimise, the window menu: as the desktop says).
export function titleClick(click: "double" | "middle" | "right"): Promise<void> {
  return windowOperation("title", { click });
}

// The window's drag-and-drop of files: the shell sends "drag-drop" events
// with the native paths of what is dragged (a drop inside the page itself
// carries no paths).
export type DragDropEvent = { type: "enter" | "over" | "leave" | "drop"; paths: string[] };

export function onDragDrop(handler: (event: DragDropEvent) => void): Promise<Unlisten> {
  return listen<DragDropEvent>("drag-drop", handler);
}

// The test host's event stream, opened once.
let lastCall = 0;
let opened: Promise<{ id: string; answers: Map<number, (m: AnswerMessage) => void> }> | null = null;

function stream() {
  if (opened) return opened;
  opened = new Promise((resolve, reject) => {
    const answers = new Map<number, (m: AnswerMessage) => void>();
    const source = new EventSource(new URL("events", root));
    source.onmessage = (event: MessageEvent<string>) => {
      const message = JSON.parse(event.data) as StreamMessage;
      if ("stream" in message) {
        resolve({ id: message.stream, answers });
      } else if ("call" in message) {
        answers.get(message.call)?.(message);
        answers.delete(message.call);
      } else {
        deliver(message);
      }
    };
    source.onerror = () => reject(new Error("the event stream of the test host is closed"));
  });
  return opened;
}
