// @vitest-environment jsdom
import { act, useState } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, describe, expect, it } from "vitest";
import { NumberField, parseFieldNumber } from "./NumberField";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let host: HTMLDivElement;
let root: Root;
afterEach(() => {
  act(() => root.unmount());
  host.remove();
});

// The field as the panel uses it: a commit changes the value it shows.
function renderField(start: number, min: number, max: number) {
  const commits: [number, boolean][] = [];
  function Harness() {
    const [value, setValue] = useState(start);
    return (
      <NumberField
        label="Minimum items per group"
        value={value}
        min={min}
        max={max}
        onCommit={(v, fromStepper) => {
          commits.push([v, fromStepper]);
          setValue(v);
        }}
      />
    );
  }
  host = document.createElement("div");
  document.body.append(host);
  root = createRoot(host);
  act(() => root.render(<Harness />));
  const input = host.querySelector("input")!;
  return { commits, input };
}

function type(input: HTMLInputElement, text: string) {
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
  act(() => {
    setter.call(input, text);
    input.dispatchEvent(new Event("input", { bubbles: true }));
  });
}

const key = (input: HTMLInputElement, name: string) => {
  const event = new KeyboardEvent("keydown", { key: name, bubbles: true, cancelable: true });
  act(() => void input.dispatchEvent(event));
  return event;
};
const blur = (input: HTMLInputElement) => act(() => input.dispatchEvent(new FocusEvent("focusout", { bubbles: true })));
const error = () => host.querySelector(".field-error")?.textContent ?? null;

describe("number field", () => {
  it.each([
    ["0", "Enter a number from 2 to 10"],
    ["11", "Enter a number from 2 to 10"],
    ["4,5", "Enter a number from 2 to 10"],
    ["", "Enter a number from 2 to 10"],
    ["1e1", "Enter a number from 2 to 10"],
  ])("refuses %j on leaving, commits nothing, and Escape restores the value", (text, message) => {
    const { commits, input } = renderField(3, 2, 10);
    type(input, text);
    blur(input);
    expect(error()).toBe(message);
    expect(input.getAttribute("aria-invalid")).toBe("true");
    expect(commits).toEqual([]);
    const escape = key(input, "Escape");
    expect(escape.defaultPrevented).toBe(true);
    expect(input.value).toBe("3");
    expect(error()).toBeNull();
  });

  it("rounds a typed number and commits it on Enter, not from the stepper", () => {
    const { commits, input } = renderField(3, 2, 10);
    type(input, "6.4");
    key(input, "Enter");
    expect(commits).toEqual([[6, false]]);
    expect(input.value).toBe("6");
  });

  it("re-checks while invalid, and a typed value equal to the old one is not saved", () => {
    const { commits, input } = renderField(3, 2, 10);
    type(input, "1");
    key(input, "Enter");
    expect(error()).not.toBeNull();
    type(input, "3.2");
    expect(error()).toBeNull();
    blur(input);
    expect(commits).toEqual([]);
    expect(input.value).toBe("3");
  });

  it("lets Escape through when nothing was changed", () => {
    const { input } = renderField(3, 2, 10);
    expect(key(input, "Escape").defaultPrevented).toBe(false);
    expect(input.hasAttribute("data-escape-owner")).toBe(false);
    type(input, "4");
    expect(input.hasAttribute("data-escape-owner")).toBe(true);
  });

  it("steps with the arrows and buttons, clamped, and stops at the bounds", () => {
    const { commits, input } = renderField(999, 1, 1000);
    const [decrease, increase] = [...host.querySelectorAll("button")];
    expect([decrease.tabIndex, increase.tabIndex]).toEqual([-1, -1]);
    key(input, "ArrowUp");
    expect(input.value).toBe("1000");
    expect(increase.disabled).toBe(true);
    act(() => increase.click());
    key(input, "ArrowUp");
    act(() => decrease.click());
    expect(commits).toEqual([
      [1000, true],
      [999, true],
    ]);
  });

  it("steps from the typed number when it is valid", () => {
    const { commits, input } = renderField(50, 1, 1000);
    type(input, "120");
    key(input, "ArrowDown");
    expect(commits).toEqual([[119, true]]);
  });
});

describe("parseFieldNumber", () => {
  it.each([
    ["12", 12],
    [" 12 ", 12],
    ["-90", -90],
    ["50.08", 50.08],
    [".5", 0.5],
    ["50,08", null],
    ["0x10", null],
    ["Infinity", null],
    ["", null],
    ["90.5", null],
  ])("%j within -90..90 reads as %s", (text, expected) => {
    expect(parseFieldNumber(text, -90, 90)).toBe(expected);
  });
});
