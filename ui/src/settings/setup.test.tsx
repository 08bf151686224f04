// @vitest-environment jsdom
// The Home chooser and the first-run setup, rendered with a stand-in for the
// program's places search.
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { HomeSyncedApi } from "../api/homeSync";
import { HomeDialog } from "../home/HomeDialog";
import { HomePicker } from "../home/HomePicker";
import { AppProvider, PreviewCache, ThumbnailQueue } from "../page/context";
import { keys, readSetup, type Home, type SetupDefaults } from "../page/prefs";
import { SetupDialog } from "./SetupDialog";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const api = { placesSearch: async () => [] } as unknown as HomeSyncedApi;
let host: HTMLDivElement;
let root: Root;

function render(node: React.ReactNode) {
  host = document.createElement("div");
  document.body.append(host);
  root = createRoot(host);
  act(() =>
    root.render(
      <AppProvider api={api} platform="linux" thumbnails={new ThumbnailQueue()} previews={new PreviewCache()}>
        {node}
      </AppProvider>,
    ),
  );
}

function type(input: HTMLInputElement, text: string) {
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
  act(() => {
    setter.call(input, text);
    input.dispatchEvent(new Event("input", { bubbles: true }));
  });
}

const button = (name: string) =>
  [...document.querySelectorAll<HTMLButtonElement>("button")].find((b) => b.textContent?.trim() === name)!;
const input = (label: string) =>
  [...document.querySelectorAll("label")].find((l) => l.querySelector("span")?.textContent === label)!.querySelector("input")!;
const radio = (label: string) =>
  [...document.querySelectorAll(".home-option-row")]
    .find((l) => l.querySelector(".home-option-label")?.textContent === label)!
    .querySelector("input")!;

beforeEach(() => {
  vi.useFakeTimers();
  localStorage.clear();
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
  vi.useRealTimers();
});

describe("home picker", () => {
  it.each([
    ["50,08", "14.43"],
    ["91", "14.43"],
    ["50.08", "-181"],
    ["50.08", ""],
  ])("reports nothing for the coordinates %s, %s and says why", (lat, lon) => {
    const reported: (Home | null)[] = [];
    render(<HomePicker value={null} onChange={(h) => reported.push(h)} />);
    type(input("Latitude"), lat);
    type(input("Longitude"), lon);
    expect(reported.at(-1)).toBeNull();
    expect(host.querySelector(".field-error")?.textContent).toBe("Enter a valid latitude and longitude.");
  });

  it("reports typed coordinates with the place name as label, and shows them in the city box", () => {
    const reported: (Home | null)[] = [];
    render(<HomePicker value={null} onChange={(h) => reported.push(h)} />);
    type(input("Latitude"), "50.08");
    type(input("Longitude"), "14.43");
    expect(reported.at(-1)).toEqual({ mode: "place", latitude: 50.08, longitude: 14.43 });
    expect((host.querySelector('[role="combobox"]') as HTMLInputElement).value).toBe("50.08, 14.43");
    type(input("Place name (optional)"), "  Grandma's  ");
    expect(reported.at(-1)).toEqual({ mode: "place", latitude: 50.08, longitude: 14.43, label: "Grandma's" });
    expect(host.querySelector(".field-error")).toBeNull();
  });

  it("selects the candidate at the value's place and reports candidates without label", () => {
    const reported: (Home | null)[] = [];
    const candidates = [
      { latitude: 48.2, longitude: 16.37, days: 12, label: "Vienna" },
      { latitude: 45.4, longitude: 12.3, days: 1, label: null },
    ];
    render(
      <HomePicker
        value={{ mode: "place", latitude: 45.4000004, longitude: 12.3, label: "x" }}
        candidates={candidates}
        onChange={(h) => reported.push(h)}
      />,
    );
    expect(radio("an unnamed place").checked).toBe(true);
    expect(host.textContent).toContain("1 day");
    act(() => radio("Vienna").click());
    expect(reported).toEqual([{ mode: "place", latitude: 48.2, longitude: 16.37 }]);
  });
});

describe("home dialog", () => {
  it("opens with Home off on an empty city box, and Save waits for a choice", () => {
    const chosen: Home[] = [];
    render(
      <HomeDialog
        open
        record={{ home: null, homeSetting: { mode: "off" }, homeCandidates: [] }}
        onClose={() => undefined}
        onChoose={(h) => chosen.push(h)}
      />,
    );
    expect(radio("Choose a city").checked).toBe(true);
    expect((document.querySelector('[role="combobox"]') as HTMLInputElement).value).toBe("");
    expect(button("Save").disabled).toBe(true);
    act(() => radio("Detect automatically").click());
    expect(button("Save").disabled).toBe(false);
    act(() => button("Save").click());
    expect(chosen).toEqual([{ mode: "automatic" }]);
  });

  it("names the detected Home while the setting is automatic", () => {
    render(
      <HomeDialog
        open
        record={{ home: { label: "Brno, Czechia" }, homeSetting: { mode: "automatic" }, homeCandidates: [] }}
        onClose={() => undefined}
        onChoose={() => undefined}
      />,
    );
    expect(document.body.textContent).toContain("Currently Brno, Czechia");
  });
});

describe("first-run setup", () => {
  const sessionDefaults: SetupDefaults = {
    home: { mode: "automatic" },
    folderLanguage: "de",
    folderNames: "nameFirst",
    yearFolders: true,
  };

  it("starts with no Home for a session whose Home is automatic, so Next waits", () => {
    render(<SetupDialog initialDefaults={sessionDefaults} onSave={async () => undefined} onDone={() => undefined} />);
    expect(button("Next").disabled).toBe(true);
    expect(document.getElementById(button("Next").getAttribute("aria-describedby")!)!.textContent).toBe(
      "Choose a city or another option to continue.",
    );
  });

  it.each([
    ["Skip Setup", () => act(() => button("Skip Setup").click())],
    [
      "Escape",
      () => act(() => void window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }))),
    ],
  ])("%s stores the opening defaults as completed and sends nothing", async (_, leave) => {
    const onSave = vi.fn(async () => undefined);
    let done = 0;
    render(<SetupDialog initialDefaults={sessionDefaults} onSave={onSave} onDone={() => done++} />);
    await act(() => vi.advanceTimersByTimeAsync(20));
    act(() => radio("No home").click());
    leave();
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(onSave).not.toHaveBeenCalled();
    expect(done).toBe(1);
    expect(readSetup()).toEqual({
      completed: true,
      defaults: { home: { mode: "off" }, folderLanguage: "de", folderNames: "nameFirst", yearFolders: true },
    });
  });

  it("finishes with the chosen Home and naming, and shows the example folder", async () => {
    const saved: SetupDefaults[] = [];
    let done = 0;
    render(<SetupDialog onSave={async (d) => void saved.push(d)} onDone={() => done++} />);
    act(() => radio("Detect automatically").click());
    act(() => button("Next").click());
    expect(document.querySelector(".dialog-header h2")!.textContent).toBe("How should folders be named?");
    expect(document.body.textContent).toContain("Step 2 of 2");
    act(() => (document.querySelector('[role="switch"]') as HTMLInputElement).click());
    expect(document.querySelector(".example-path-text")!.textContent).toBe("NORVALE/2026/2026-08-28 Italy trip");
    await act(async () => button("Finish Setup").click());
    const expected = { home: { mode: "automatic" }, folderLanguage: "en", folderNames: "dateFirst", yearFolders: true };
    expect(saved).toEqual([expected]);
    expect(readSetup()).toEqual({ completed: true, defaults: expected });
    expect(done).toBe(1);
  });

  it("stays open with the choices when finishing cannot be saved", async () => {
    let done = 0;
    render(
      <SetupDialog
        onSave={async () => {
          throw new Error("A scan is already running");
        }}
        onDone={() => done++}
      />,
    );
    act(() => radio("Detect automatically").click());
    act(() => button("Next").click());
    await act(async () => button("Finish Setup").click());
    expect(done).toBe(0);
    expect(document.querySelector(".field-error")!.textContent).toBe(
      "Setup couldn't be saved. Try again; your choices are still here.",
    );
    expect(localStorage.getItem(keys.setup)).toBeNull();
    expect(button("Finish Setup").disabled).toBe(false);
  });
});
