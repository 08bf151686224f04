import { useEffect, useState } from "react";
import { invoke, isNative } from "./bridge";

type Place = { label: string; latitude: number; longitude: number };

// Until the real screens arrive: one command, its answer on screen.
export function App() {
  const [places, setPlaces] = useState<Place[] | null>(null);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    document.documentElement.dataset.native = String(isNative());
    let current = true;
    invoke<Place[]>("places_search", { query: "Oslo" })
      .then((answer) => current && setPlaces(answer))
      .catch((failure: unknown) => current && setError(String(failure)));
    return () => {
      current = false;
    };
  }, []);

  return (
    <main style={{ fontFamily: "system-ui, sans-serif", padding: "48px 32px", color: "#1c1c1e" }}>
      <h1 style={{ fontWeight: 600, fontSize: 28, margin: 0 }}>Norvale</h1>
      <p style={{ color: "#6e6e73" }}>places_search "Oslo"</p>
      {error !== null && (
        <p id="error" role="alert" style={{ color: "#c0392b" }}>
          {error}
        </p>
      )}
      {places === null && error === null && <p id="waiting">Asking…</p>}
      {places !== null && (
        <ul id="answer">
          {places.map((place) => (
            <li key={place.label}>
              {place.label} ({place.latitude.toFixed(3)}, {place.longitude.toFixed(3)})
            </li>
          ))}
        </ul>
      )}
    </main>
  );
}
