// Moving the focus from code shows a focus ring only when the user was
// using the keyboard; otherwise the element is marked so that its ring stays
// hidden until it loses the focus.
let lastFromKeyboard = false;

if (typeof window !== "undefined") {
  window.addEventListener("keydown", () => (lastFromKeyboard = true), true);
  window.addEventListener("pointerdown", () => (lastFromKeyboard = false), true);
}

function focusWasVisible(): boolean {
  // A key moved it (the arrows in a grid, Enter on a card): the user must
  // see where it went even when it came there from a click.
  if (lastFromKeyboard) return true;
  const active = document.activeElement;
  if (!active || active === document.body) return lastFromKeyboard;
  // A ring kept hidden was not seen, whatever the browser would match.
  if (active instanceof HTMLElement && active.dataset.quietFocus) return false;
  try {
    return active.matches(":focus-visible");
  } catch {
    return lastFromKeyboard;
  }
}

export function focusFromCode(element: HTMLElement | null): void {
  if (!element) return;
  if (!focusWasVisible()) {
    element.dataset.quietFocus = "true";
    element.addEventListener("blur", () => delete element.dataset.quietFocus, { once: true });
  }
  element.focus({ preventScroll: true });
}

// Whether the focus rests on something of the page that stays: not on the
// body, nor on a screen that is going away.
export function focusStays(): boolean {
  const active = document.activeElement;
  return !!active && active !== document.body && !active.closest("[data-leaving]");
}

export const kFocusable =
  'button:not([disabled]), a[href], input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

export function focusables(root: HTMLElement): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(kFocusable)].filter((e) => !e.closest("[inert]"));
}
