// The banners under the group screen's header: a failed edit, a failed
// page of items, the selection hint for screen readers and the loading line.
import type { SplitError } from "../../api/errors";
import { ProblemBanner } from "../../components/controls";

export function DetailBanners({
  error,
  pageError,
  selectHint,
  loadingText,
  onDismissError,
}: {
  error: SplitError | null;
  pageError: SplitError | null;
  selectHint: string;
  loadingText: string | null;
  onDismissError: () => void;
}) {
  return (
    <>
      {error && <ProblemBanner message={error.message} details={error.details} onDismiss={onDismissError} />}
      {pageError && <ProblemBanner message={pageError.message} details={pageError.details} />}
      <p className="visually-hidden">{selectHint}</p>
      {loadingText && (
        <p className="detail-loading" aria-live="polite">
          {loadingText}
        </p>
      )}
    </>
  );
}
