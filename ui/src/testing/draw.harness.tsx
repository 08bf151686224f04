// Draws elements into the document for the tests of one file: each drawing
// is unmounted and removed after every test.
import { act, type ReactNode } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach } from "vitest";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

export function drawing(): (node: ReactNode) => HTMLDivElement {
  const drawn: { root: Root; host: HTMLDivElement }[] = [];
  afterEach(() => {
    for (const { root, host } of drawn.splice(0)) {
      act(() => root.unmount());
      host.remove();
    }
  });
  return (node) => {
    const host = document.createElement("div");
    document.body.append(host);
    const root = createRoot(host);
    drawn.push({ root, host });
    act(() => root.render(node));
    return host;
  };
}
