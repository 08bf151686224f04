import { describe, expect, it } from "vitest";
import { fittedRect, kMaxLevel, kMinLevel, pointerOn, wheelLevel, zoomOffset, zoomStyle } from "./zoom";

describe("zoom on hover", () => {
  it("fits the image without cropping, centred", () => {
    expect(fittedRect({ width: 800, height: 400 }, 1)).toEqual({ x: 200, y: 0, width: 400, height: 400 });
    expect(fittedRect({ width: 400, height: 800 }, 2)).toEqual({ x: 0, y: 300, width: 400, height: 200 });
    expect(fittedRect({ width: 0, height: 800 }, 2).width).toBe(0);
  });

  it.each([
    ["a far wheel turn stays at 10", 3, -100000, false, kMaxLevel],
    ["a far turn the other way stays at 1.5", 3, 100000, false, kMinLevel],
    ["Ctrl turns five times faster", 3, -10, true, 3 * Math.exp(0.1)],
    ["a plain turn", 3, -10, false, 3 * Math.exp(0.02)],
  ])("%s", (_name, level, deltaY, ctrl, expected) => {
    expect(wheelLevel(level, deltaY, ctrl)).toBeCloseTo(expected, 9);
  });

  it.each([
    // extent, start, size, pointer, level → offset
    ["keeps the point under the pointer", 400, 0, 400, 0.25, 3, -200],
    ["never shows past the left edge", 400, 0, 400, 0, 3, 0],
    ["never shows past the right edge", 400, 0, 400, 1, 3, -800],
    ["centres what still fits", 400, 150, 100, 0.9, 2, 100],
    ["counts the fitted start", 800, 200, 400, 0.5, 3, -200],
  ])("%s", (_name, extent, start, size, p, level, offset) => {
    expect(zoomOffset(extent, start, size, p, level)).toBeCloseTo(offset, 9);
  });

  it("reads the pointer on the fitted image, bounded to 0…1", () => {
    const fitted = { x: 200, y: 0, width: 400, height: 400 };
    expect(pointerOn(fitted, 300, 100)).toEqual({ u: 0.25, v: 0.25 });
    expect(pointerOn(fitted, 10, 900)).toEqual({ u: 0, v: 1 });
    expect(pointerOn({ x: 0, y: 0, width: 0, height: 10 }, 5, 5)).toEqual({ u: 0.5, v: 0.5 });
  });

  it("draws the image at its fitted size, moved and scaled from its top left corner", () => {
    const style = zoomStyle({ width: 800, height: 400 }, { x: 200, y: 0, width: 400, height: 400 }, { u: 0.5, v: 0.5 }, 2);
    expect(style).toMatchObject({ width: 400, height: 400, transformOrigin: "0 0", transform: "translate(0px, -200px) scale(2)" });
    expect(zoomStyle({ width: 800, height: 400 }, { x: 200, y: 0, width: 400, height: 400 }, null, 2).transform).toBe(
      "translate(200px, 0px)",
    );
  });
});
