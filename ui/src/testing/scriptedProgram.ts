// A scripted stand-in for the program behind the page's transport, for the
// page's own tests and the page benchmark: answers per command (a value, a
// function of the arguments that may return a promise, or an Error to
// reject with), the list of calls it got, and events sent on demand.
import type { Transport } from "../api/backend";

export type Answer = unknown | ((args: Record<string, unknown>) => unknown);

export function scriptedProgram(answers: Record<string, Answer>) {
  const calls: [string, Record<string, unknown>][] = [];
  const handlers = new Map<string, Set<(payload: unknown) => void>>();
  const transport: Transport = {
    invoke: async <T,>(command: string, args: Record<string, unknown> = {}) => {
      calls.push([command, args]);
      if (!(command in answers)) throw `The command ${command} is not available in this build of Norvale yet.`;
      const answer = answers[command];
      const value = await (typeof answer === "function" ? (answer as (a: Record<string, unknown>) => unknown)(args) : answer);
      if (value instanceof Error) throw value.message;
      return value as T;
    },
    listen: async <T,>(event: string, handler: (payload: T) => void) => {
      const set = handlers.get(event) ?? new Set();
      handlers.set(event, set);
      const entry = handler as (payload: unknown) => void;
      set.add(entry);
      return () => set.delete(entry);
    },
    fileUrl: (path) => `file-url:${path}`,
  };
  return {
    transport,
    calls,
    // The command names called so far, in order.
    names: () => calls.map(([name]) => name),
    emit: (event: string, payload: unknown) => handlers.get(event)?.forEach((handler) => handler(payload)),
  };
}

// An answer the test gives later: `answer` is what the command waits on.
export function held<T = unknown>() {
  let give!: (value: T | Error) => void;
  const answer = new Promise<T | Error>((resolve) => (give = resolve));
  return { answer: () => answer, give };
}
