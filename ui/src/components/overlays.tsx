// Sheets, windows and dialogs over the page, sharing one modal stack: only
// the topmost overlay reacts to Escape and Tab, the focus moves into an
// overlay when it opens and back to where it was when it closes.
import {
  useEffect,
  useId,
  useLayoutEffect,
  useRef,
  useState,
  useSyncExternalStore,
  type ReactNode,
  type RefObject,
} from "react";
import { messages } from "../page/catalogue";
import { Button, FolderChip } from "./controls";
import { focusables, focusFromCode } from "./focus";
import { Close, Shield, Warning } from "./icons";

type Entry = {
  element: () => HTMLElement | null;
  close: () => void;
  closeKey?: (event: KeyboardEvent) => boolean;
  // Shown inside a screen of the stage rather than over the whole page.
  inScreen: boolean;
};

const stack: Entry[] = [];
const stackListeners = new Set<() => void>();

function stackChanged() {
  for (const listener of stackListeners) listener();
}

// Tab from the page's last control goes round to its first (Shift+Tab the
// other way). Left to itself the focus would leave the page for the web
// view, a stop that shows no focus at all.
function wrapPageFocus(event: KeyboardEvent) {
  if (event.key !== "Tab" || event.defaultPrevented) return;
  const items = focusables(document.body).filter((e) => e.checkVisibility?.() ?? true);
  if (items.length === 0) return;
  const active = document.activeElement;
  const [first, last] = [items[0], items[items.length - 1]];
  const target = event.shiftKey ? (active === first ? last : null) : active === last ? first : null;
  if (!target) return;
  event.preventDefault();
  target.focus();
}

function onKey(event: KeyboardEvent) {
  const top = stack[stack.length - 1];
  const element = top?.element();
  if (!top || !element) {
    wrapPageFocus(event);
    return;
  }
  let handled = false;
  if (top.closeKey?.(event)) {
    top.close();
    handled = true;
  } else if (event.key === "Escape") {
    const target = event.target instanceof Element ? event.target : null;
    if (target?.closest("[data-escape-owner]")) return;
    top.close();
    handled = true;
  } else if (event.key === "Tab") {
    const items = focusables(element);
    if (items.length === 0) {
      handled = true;
    } else {
      const first = items[0];
      const last = items[items.length - 1];
      const active = document.activeElement;
      if (event.shiftKey && (active === first || !element.contains(active))) {
        last.focus();
        handled = true;
      } else if (!event.shiftKey && (active === last || !element.contains(active))) {
        first.focus();
        handled = true;
      }
    }
  }
  if (handled) {
    event.preventDefault();
    event.stopPropagation();
  }
}

if (typeof window !== "undefined") window.addEventListener("keydown", onKey, true);

export function overlayOpen(): boolean {
  return stack.length > 0;
}

// Whether a dialog of a screen is open. Such a dialog lies in its screen's
// layer, below the top bar, so its scrim does not cover the bar: the page
// makes what lies outside the stage inert meanwhile, as it does for its own
// overlays, so that Back or Settings cannot act behind the question.
export function useScreenDialogOpen(): boolean {
  return useSyncExternalStore(
    (listener) => {
      stackListeners.add(listener);
      return () => stackListeners.delete(listener);
    },
    () => stack.some((entry) => entry.inScreen),
    () => false,
  );
}

// Puts an overlay on the stack while it is shown.
export function useModal(
  ref: RefObject<HTMLElement | null>,
  open: boolean,
  close: () => void,
  options: { closeKey?: (event: KeyboardEvent) => boolean; returnFocus?: RefObject<HTMLElement | null> } = {},
) {
  const closeRef = useRef(close);
  closeRef.current = close;
  const closeKeyRef = useRef(options.closeKey);
  closeKeyRef.current = options.closeKey;
  useEffect(() => {
    if (!open) return;
    const previous = document.activeElement instanceof HTMLElement && document.activeElement !== document.body
      ? document.activeElement
      : null;
    let previousVisible = false;
    try {
      previousVisible = !!previous?.matches(":focus-visible");
    } catch {
      previousVisible = false;
    }
    const entry: Entry = {
      element: () => ref.current,
      close: () => closeRef.current(),
      closeKey: (e) => closeKeyRef.current?.(e) ?? false,
      inScreen: !!ref.current?.closest(".stage-screen"),
    };
    stack.push(entry);
    stackChanged();
    const frame = requestAnimationFrame(() => {
      const element = ref.current;
      if (!element) return;
      const target = element.querySelector<HTMLElement>("[data-autofocus]") ?? focusables(element)[0] ?? element;
      focusFromCode(target);
    });
    return () => {
      cancelAnimationFrame(frame);
      const at = stack.indexOf(entry);
      if (at >= 0) stack.splice(at, 1);
      stackChanged();
      const element = ref.current;
      if (previous && previousVisible && previous.isConnected) previous.focus();
      else if (options.returnFocus?.current) focusFromCode(options.returnFocus.current);
      else if (element?.contains(document.activeElement)) (document.activeElement as HTMLElement).blur();
    };
    // The overlay is one entry for as long as it is open.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [open]);
}

// Keeps a leaving overlay drawn while it animates out.
export function usePresence(open: boolean, exitMs = 100): { shown: boolean; leaving: boolean } {
  const [shown, setShown] = useState(open);
  useEffect(() => {
    if (open) {
      setShown(true);
      return;
    }
    const timer = setTimeout(() => setShown(false), exitMs);
    return () => clearTimeout(timer);
  }, [open, exitMs]);
  return { shown: open || shown, leaving: !open && shown };
}

export function Sheet({
  open,
  title,
  onClose,
  closeKey,
  children,
}: {
  open: boolean;
  title: string;
  onClose: () => void;
  closeKey?: (event: KeyboardEvent) => boolean;
  children: ReactNode;
}) {
  const ref = useRef<HTMLDivElement>(null);
  const titleId = useId();
  useModal(ref, open, onClose, { closeKey });
  const { shown, leaving } = usePresence(open);
  if (!shown) return null;
  return (
    <div className={`overlay sheet-layer${leaving ? " leaving" : ""}`}>
      <div className="scrim" onClick={onClose} />
      <div ref={ref} className="sheet" role="dialog" aria-modal="true" aria-labelledby={titleId} tabIndex={-1}>
        <header className="sheet-header">
          <h2 id={titleId} tabIndex={-1} data-autofocus>
            {title}
          </h2>
          <button type="button" className="icon-button" aria-label={messages.close} title={messages.close} onClick={onClose}>
            <Close />
          </button>
        </header>
        <div className="sheet-body">{children}</div>
      </div>
    </div>
  );
}

export function ModalWindow({
  open,
  label,
  onClose,
  closeOnScrim = true,
  contentKey,
  children,
}: {
  open: boolean;
  label: string;
  onClose: () => void;
  closeOnScrim?: boolean;
  contentKey?: string;
  children: ReactNode;
}) {
  const ref = useRef<HTMLDivElement>(null);
  useModal(ref, open, onClose);
  const { shown, leaving } = usePresence(open);
  useEffect(() => {
    const element = ref.current;
    if (element && !element.contains(document.activeElement)) focusFromCode(focusables(element)[0] ?? element);
  }, [contentKey]);
  if (!shown) return null;
  return (
    <div className={`overlay centred${leaving ? " leaving" : ""}`}>
      <div className="scrim" onClick={closeOnScrim ? onClose : undefined} />
      <div ref={ref} className="modal-window" role="dialog" aria-modal="true" aria-label={label} tabIndex={-1}>
        {children}
      </div>
    </div>
  );
}

export function Dialog({
  open,
  title,
  onClose,
  headerActions,
  actions,
  contentKey,
  className,
  role = "alertdialog",
  children,
}: {
  open: boolean;
  title: string;
  onClose: () => void;
  headerActions?: ReactNode;
  actions?: ReactNode;
  contentKey?: string;
  className?: string;
  // A chooser is a plain dialog; questions and notices are alert dialogs.
  role?: "dialog" | "alertdialog";
  children?: ReactNode;
}) {
  const ref = useRef<HTMLDivElement>(null);
  const titleId = useId();
  useModal(ref, open, onClose);
  const { shown, leaving } = usePresence(open);
  const first = useRef(true);
  useLayoutEffect(() => {
    if (first.current) {
      first.current = false;
      return;
    }
    const element = ref.current;
    if (element) focusFromCode(element.querySelector<HTMLElement>("[data-autofocus]") ?? focusables(element)[0] ?? element);
  }, [contentKey]);
  if (!shown) return null;
  return (
    <div className={`overlay centred${leaving ? " leaving" : ""}`}>
      <div className="scrim" />
      <div ref={ref} className={`dialog${className ? ` ${className}` : ""}`} role={role} aria-modal="true" aria-labelledby={titleId} tabIndex={-1}>
        <header className="dialog-header">
          <h2 id={titleId}>{title}</h2>
          {headerActions}
        </header>
        <div className="dialog-body" key={contentKey}>
          {children}
        </div>
        {actions && <div className="dialog-actions">{actions}</div>}
      </div>
    </div>
  );
}

export function ConfirmDialog({
  open,
  title,
  subject,
  body,
  extra,
  warning,
  safe,
  error,
  tone = "normal",
  cancelLabel = messages.cancel,
  confirmLabel,
  confirmIcon,
  pendingLabel,
  pending = false,
  disabled = false,
  onConfirm,
  onClose,
  confirmShortcut,
  contentKey,
}: {
  open: boolean;
  title: string;
  subject?: { name: string; detail?: string; title?: string };
  body?: ReactNode;
  extra?: ReactNode;
  warning?: string;
  safe?: string;
  error?: ReactNode;
  tone?: "normal" | "danger";
  cancelLabel?: string;
  confirmLabel?: string;
  confirmIcon?: ReactNode;
  pendingLabel?: string;
  pending?: boolean;
  disabled?: boolean;
  onConfirm?: () => void;
  onClose: () => void;
  confirmShortcut?: { matches: (e: KeyboardEvent) => boolean; label: string };
  contentKey?: string;
}) {
  const canConfirm = !!confirmLabel && !!onConfirm && !disabled && !pending;
  useEffect(() => {
    if (!open || !confirmShortcut) return;
    const onKeyDown = (e: KeyboardEvent) => {
      if (canConfirm && confirmShortcut.matches(e)) {
        e.preventDefault();
        onConfirm!();
      }
    };
    window.addEventListener("keydown", onKeyDown);
    return () => window.removeEventListener("keydown", onKeyDown);
  }, [open, confirmShortcut, canConfirm, onConfirm]);
  return (
    <Dialog
      open={open}
      title={title}
      onClose={() => !pending && onClose()}
      contentKey={contentKey}
      actions={
        <>
          <Button variant="quiet" onClick={onClose} disabled={pending} data-autofocus>
            {cancelLabel}
          </Button>
          {confirmLabel && onConfirm && (
            <Button
              variant={tone === "danger" ? "danger" : "primary"}
              icon={confirmIcon}
              onClick={onConfirm}
              disabled={!canConfirm}
              title={confirmShortcut ? `${confirmLabel} (${confirmShortcut.label})` : undefined}
            >
              {pending && pendingLabel ? pendingLabel : confirmLabel}
            </Button>
          )}
        </>
      }
    >
      {subject && <FolderChip name={subject.name} detail={subject.detail} title={subject.title} />}
      {body && <p className="dialog-text">{body}</p>}
      {extra}
      {warning && (
        <p className="note note-warning">
          <Warning size={16} /> {warning}
        </p>
      )}
      {safe && (
        <p className="note note-safe">
          <Shield size={16} /> {safe}
        </p>
      )}
      {error}
    </Dialog>
  );
}
