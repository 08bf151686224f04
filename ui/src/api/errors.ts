// A failure as the page shows it: the plain problem, and the technical text
// when the program gave one after a line break and "Details: ".

export type SplitError = { message: string; details: string | null };

export const kGenericError = "Something went wrong.";
const kMarker = "\nDetails: ";

export function errorText(failure: unknown): string {
  if (failure === null || failure === undefined) return "";
  if (failure instanceof Error) return failure.message;
  return String(failure);
}

export function splitError(failure: unknown): SplitError {
  const text = errorText(failure);
  const at = text.indexOf(kMarker);
  if (at >= 0) {
    // The program writes a blank line before the details: the line feed
    // that makes it belongs to neither part.
    const message = text.slice(0, at > 0 && text[at - 1] === "\n" ? at - 1 : at);
    return { message: message === "" ? kGenericError : message, details: text.slice(at + kMarker.length) };
  }
  return { message: text === "" ? kGenericError : text, details: null };
}
