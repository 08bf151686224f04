import { useEffect, useState } from "react";
import { Logo } from "../components/icons";
import { messages } from "../page/catalogue";

// Nothing for the first 400 ms, so a quick start never flashes.
export function LoadingScreen() {
  const [shown, setShown] = useState(false);
  useEffect(() => {
    const timer = setTimeout(() => setShown(true), 400);
    return () => clearTimeout(timer);
  }, []);
  if (!shown) return <div className="screen loading-screen" />;
  return (
    <div className="screen loading-screen shown">
      <div className="loading-pulse">
        <Logo size={56} />
      </div>
      <p className="loading-status" role="status">
        {messages.loading.status}
      </p>
    </div>
  );
}
