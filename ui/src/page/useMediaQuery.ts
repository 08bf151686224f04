// Whether a media query holds, followed live.
import { useEffect, useState } from "react";

export function useMediaQuery(query: string): boolean {
  const [hit, setHit] = useState(() => typeof window !== "undefined" && !!window.matchMedia?.(query).matches);
  useEffect(() => {
    const list = window.matchMedia?.(query);
    if (!list) return;
    const change = () => setHit(list.matches);
    change();
    list.addEventListener("change", change);
    return () => list.removeEventListener("change", change);
  }, [query]);
  return hit;
}
