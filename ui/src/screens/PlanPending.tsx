// A screen of the review drawn before it has its plan or its group: after a
// step through the screen history, or when an edit took the group away. It
// shows the screen's own loading state and asks for the plan whenever the
// page is free and shows no error; the answer brings what the screen draws,
// or, when the group has gone, takes the page to all groups. A failure shows
// its text, and dismissing it asks again.
import { useEffect, useRef } from "react";
import type { SplitError } from "../api/errors";
import { ProblemBanner } from "../components/controls";
import { Logo } from "../components/icons";

export function PlanPending({
  screen,
  title,
  loading,
  busy,
  error,
  onLoad,
  onDismissError,
}: {
  screen: "review" | "groupDetail" | "setAside";
  title: string;
  loading: string;
  busy: boolean;
  error: SplitError | null;
  onLoad: () => void;
  onDismissError: () => void;
}) {
  const load = useRef(onLoad);
  load.current = onLoad;
  useEffect(() => {
    if (!busy && !error) load.current();
  }, [busy, error]);
  return (
    <div className="screen loading-screen shown" data-screen={screen} aria-busy={!error}>
      <h1 tabIndex={-1} className="visually-hidden">
        {title}
      </h1>
      {error ? (
        <ProblemBanner message={error.message} details={error.details} onDismiss={onDismissError} />
      ) : (
        <>
          <div className="loading-pulse">
            <Logo size={56} />
          </div>
          <p className="loading-status" role="status">
            {loading}
          </p>
        </>
      )}
    </div>
  );
}
