// The page's own tooltips in place of the browser's: an element's title
// moves into a tip attribute while its tip shows, so the browser shows none.
import { useEffect, useState } from "react";

type Tip = { text: string; x: number; y: number; above: boolean };

const kTipAttribute = "data-tip";
const kShowDelay = 250;
const kWarmWindow = 500;
const kMargin = 8;

export function tipPlacement(rect: { top: number; bottom: number; left: number; width: number }, viewportHeight: number) {
  const above = rect.bottom + 40 > viewportHeight;
  return { above, y: above ? rect.top - kMargin : rect.bottom + kMargin, x: rect.left + rect.width / 2 };
}

export function HoverTips() {
  const [tip, setTip] = useState<Tip | null>(null);
  useEffect(() => {
    let owner: HTMLElement | null = null;
    let timer: ReturnType<typeof setTimeout> | undefined;
    let lastHidden = -Infinity;

    const hide = () => {
      clearTimeout(timer);
      if (owner) {
        const text = owner.getAttribute(kTipAttribute);
        if (text !== null && !owner.hasAttribute("title")) owner.setAttribute("title", text);
        owner.removeAttribute(kTipAttribute);
        owner = null;
        lastHidden = performance.now();
      }
      setTip(null);
    };

    const show = (element: HTMLElement) => {
      hide();
      const title = (element.getAttribute("title") ?? "").trim();
      if (title === "") return;
      element.setAttribute(kTipAttribute, title);
      element.removeAttribute("title");
      owner = element;
      const reveal = () => {
        if (owner !== element || !element.isConnected) return;
        const place = tipPlacement(element.getBoundingClientRect(), window.innerHeight);
        setTip({ text: title, ...place });
      };
      if (performance.now() - lastHidden < kWarmWindow) reveal();
      else timer = setTimeout(reveal, kShowDelay);
    };

    const titled = (target: EventTarget | null) =>
      target instanceof Element ? (target.closest(`[title], [${kTipAttribute}]`) as HTMLElement | null) : null;

    const onOver = (e: PointerEvent) => {
      const element = titled(e.target);
      if (element && element !== owner && element.hasAttribute("title")) show(element);
    };
    const onOut = (e: PointerEvent) => {
      if (owner && !(e.relatedTarget instanceof Node && owner.contains(e.relatedTarget))) {
        if (e.target instanceof Node && owner.contains(e.target)) hide();
      }
    };
    const onFocus = (e: FocusEvent) => {
      const element = e.target instanceof HTMLElement ? e.target : null;
      let visible = false;
      try {
        visible = !!element?.matches(":focus-visible");
      } catch {
        visible = false;
      }
      if (element && visible && element.hasAttribute("title")) show(element);
    };
    const onBlur = (e: FocusEvent) => {
      if (owner && e.target === owner) hide();
    };
    document.addEventListener("pointerover", onOver);
    document.addEventListener("pointerout", onOut);
    document.addEventListener("focusin", onFocus);
    document.addEventListener("focusout", onBlur);
    document.addEventListener("pointerdown", hide, true);
    document.addEventListener("keydown", hide, true);
    document.addEventListener("scroll", hide, true);
    window.addEventListener("blur", hide);
    return () => {
      hide();
      document.removeEventListener("pointerover", onOver);
      document.removeEventListener("pointerout", onOut);
      document.removeEventListener("focusin", onFocus);
      document.removeEventListener("focusout", onBlur);
      document.removeEventListener("pointerdown", hide, true);
      document.removeEventListener("keydown", hide, true);
      document.removeEventListener("scroll", hide, true);
      window.removeEventListener("blur", hide);
    };
  }, []);
  if (!tip) return null;
  return (
    <div
      className={`hover-tip${tip.above ? " above" : ""}`}
      role="tooltip"
      style={{ left: tip.x, top: tip.y }}
      ref={(element) => {
        // Kept 8 px from the window's edges.
        if (!element) return;
        const width = element.offsetWidth;
        const left = Math.min(Math.max(kMargin, tip.x - width / 2), window.innerWidth - kMargin - width);
        element.style.left = `${left}px`;
      }}
    >
      {tip.text}
    </div>
  );
}
