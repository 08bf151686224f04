// @vitest-environment jsdom
// Where the start screen puts the focus when it appears.
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, expect, it } from "vitest";
import { WelcomeScreen } from "./WelcomeScreen";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root | null = null;
afterEach(() => {
  act(() => root?.unmount());
  document.body.replaceChildren();
});

const nothing = () => undefined;
const none = async () => undefined;

function show(): HTMLDivElement {
  const host = document.createElement("div");
  document.body.append(host);
  root = createRoot(host);
  act(() =>
    root!.render(
      <WelcomeScreen
        platform="linux"
        session={null}
        plan={null}
        recentSessions={[]}
        lastMove={null}
        lastRedo={null}
        error={null}
        busy={false}
        checkDuplicates={true}
        setCheckDuplicates={nothing}
        compareVisually={false}
        setCompareVisually={nothing}
        capabilities={null}
        onChoose={nothing}
        onContinue={nothing}
        onResume={nothing}
        onReveal={nothing}
        onRemove={none}
        onDeleteHistory={none}
        onUndoMove={nothing}
        onRedoMove={nothing}
        onDismissError={nothing}
      />,
    ),
  );
  return host;
}

// A control outside the screen, as the top bar's update offer is, focused
// before the screen appears; `wrap` puts it inside another element first.
function focusedButton(wrap?: (inner: HTMLElement) => HTMLElement): HTMLButtonElement {
  const button = document.createElement("button");
  document.body.append(wrap ? wrap(button) : button);
  button.focus();
  return button;
}

it("takes the focus to its heading when nothing holds it", () => {
  const screen = show();
  expect(document.activeElement).toBe(screen.querySelector("h1"));
});

it("leaves the focus on a control the user reached while it loaded", () => {
  const offer = focusedButton();
  show();
  expect(document.activeElement).toBe(offer);
});

it.each([
  ["a screen going away", "data-leaving"],
  ["a dialog", "aria-modal"],
])("takes the focus from %s", (_, attribute) => {
  focusedButton((inner) => {
    const outer = document.createElement("div");
    outer.setAttribute(attribute, "true");
    outer.append(inner);
    return outer;
  });
  const screen = show();
  expect(document.activeElement).toBe(screen.querySelector("h1"));
});
