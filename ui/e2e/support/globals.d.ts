// What the tests keep on the page's window: the recorders of support/page.ts
// and scan.test.ts, and the window's event entry the page installs.
export type ScanStep = { heading: string; status: string; max: string | null; now: string | null };

declare global {
  interface Window {
    __norvaleEvent: (message: string) => void;
    __screens: string[];
    __scan: ScanStep[];
    __clicked: string[];
  }
}
