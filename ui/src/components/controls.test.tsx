// @vitest-environment jsdom
import { act } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, describe, expect, it } from "vitest";
import { ProblemBanner, ProgressBar, ToggleRow } from "./controls";
import { overlayOpen } from "./overlays";
import { tipPlacement } from "./HoverTips";
import { splitError } from "../api/errors";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let host: HTMLDivElement;
afterEach(() => host?.remove());

function render(node: React.ReactNode) {
  host = document.createElement("div");
  document.body.append(host);
  const root = createRoot(host);
  act(() => root.render(node));
  return root;
}

describe("problem banner", () => {
  it("shows the message, and the details only after Details is pressed", () => {
    const error = splitError("Couldn't read the folder.\n\nDetails: EACCES: permission denied, /photos");
    let dismissed = 0;
    render(<ProblemBanner message={error.message} details={error.details} onDismiss={() => dismissed++} />);
    const toggle = [...host.querySelectorAll("button")].find((b) => b.textContent === "Details")!;
    const body = host.querySelector(".disclosure-body") as HTMLElement;
    expect(host.querySelector(".problem-message")!.textContent).toBe("Couldn't read the folder.");
    expect(body.hidden).toBe(true);
    expect(toggle.getAttribute("aria-expanded")).toBe("false");
    act(() => toggle.click());
    expect(body.hidden).toBe(false);
    expect(toggle.textContent).toBe("Hide Details");
    expect(host.querySelector("pre")!.textContent).toBe("EACCES: permission denied, /photos");
    act(() => (host.querySelector('button[aria-label="Close"]') as HTMLButtonElement).click());
    expect(dismissed).toBe(1);
  });

  it("has no Details without details, and no close button inline", () => {
    render(<ProblemBanner inline message="Plain" onDismiss={() => undefined} />);
    expect(host.querySelector(".disclosure")).toBeNull();
    expect(host.querySelector('button[aria-label="Close"]')).toBeNull();
  });
});

describe("progress bar", () => {
  it.each([
    [5, 10, "50%", false],
    [15, 10, "100%", false],
    [0, 10, "0%", false],
    [5, 0, "", true],
    [null, 10, "", true],
  ])("value %s of %s fills %s (indeterminate %s)", (value, total, width, indeterminate) => {
    render(<ProgressBar value={value} total={total} label="Looking" />);
    const bar = host.querySelector(".progress")!;
    expect(bar.classList.contains("indeterminate")).toBe(indeterminate);
    expect((host.querySelector(".progress-fill") as HTMLElement).style.width).toBe(width);
  });
});

describe("tooltip placement", () => {
  it.each([
    [{ top: 100, bottom: 130, left: 50, width: 40 }, 800, false, 138],
    [{ top: 740, bottom: 770, left: 50, width: 40 }, 800, true, 732],
    [{ top: 720, bottom: 760, left: 50, width: 40 }, 800, false, 768],
    [{ top: 720, bottom: 761, left: 50, width: 40 }, 800, true, 712],
  ])("an element at %j in a window %d high: above %s, at %d", (rect, height, above, y) => {
    const place = tipPlacement(rect, height);
    expect([place.above, place.y, place.x]).toEqual([above, y, 70]);
  });
});

describe("switch row", () => {
  it("names the switch by its label alone; the hint only describes it", () => {
    render(<ToggleRow compact label="Find duplicates" hint="Find exact copies. May take longer." checked onChange={() => undefined} />);
    const input = host.querySelector('input[role="switch"]')!;
    const text = (attribute: string) =>
      input
        .getAttribute(attribute)!
        .split(" ")
        .map((id) => document.getElementById(id)!.textContent)
        .join(" ");
    expect(text("aria-labelledby")).toBe("Find duplicates");
    expect(text("aria-describedby")).toBe("Find exact copies. May take longer.");
  });
});

describe("page focus", () => {
  const tab = (shift = false) => {
    const event = new KeyboardEvent("keydown", { key: "Tab", shiftKey: shift, bubbles: true, cancelable: true });
    (document.activeElement ?? document.body).dispatchEvent(event);
    return event.defaultPrevented;
  };

  it("goes round from the last control to the first and back, never to the document", () => {
    render(
      <>
        <button type="button">First</button>
        <button type="button" disabled>
          Off
        </button>
        <button type="button">Last</button>
      </>,
    );
    expect(overlayOpen()).toBe(false);
    const [first, , last] = host.querySelectorAll("button");
    last.focus();
    expect(tab()).toBe(true);
    expect(document.activeElement).toBe(first);
    expect(tab(true)).toBe(true);
    expect(document.activeElement).toBe(last);
    // In between, the browser moves the focus itself.
    first.focus();
    expect(tab()).toBe(false);
    expect(document.activeElement).toBe(first);
  });
});
