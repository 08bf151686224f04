// @vitest-environment jsdom
import { act } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, describe, expect, it } from "vitest";
import type { AvailableUpdate } from "../api/types";
import { useUpdateOffer, type UpdateApi } from "./updateOffer";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let host: HTMLDivElement;
afterEach(() => host?.remove());

function Offer({ api }: { api: UpdateApi }) {
  const offer = useUpdateOffer(api);
  return (
    <>
      {offer.pill}
      {offer.dialog}
    </>
  );
}

async function render(api: UpdateApi) {
  host = document.createElement("div");
  document.body.append(host);
  await act(async () => createRoot(host).render(<Offer api={api} />));
}

const button = (text: string) =>
  [...document.querySelectorAll("button")].find((b) => b.textContent === text) as HTMLButtonElement | undefined;
const update = (installable: boolean): AvailableUpdate => ({
  version: "1.0.3",
  notesUrl: "https://norvale.app/releases/#1-0-3",
  downloadUrl: "https://downloads.norvale.app/latest/linux",
  installable,
});

describe("update offer", () => {
  it("shows nothing without an update or when the check fails", async () => {
    await render({ updateCheck: async () => null });
    expect(host.querySelector(".update-pill")).toBeNull();
    await render({ updateCheck: () => Promise.reject("offline") });
    expect(host.querySelector(".update-pill")).toBeNull();
  });

  it("installs in place: Updating… with both buttons off, then the failure's whole text", async () => {
    let finish: (failure?: string) => void = () => undefined;
    const api: UpdateApi = {
      updateCheck: async () => update(true),
      updateInstall: () => new Promise<void>((resolve, reject) => (finish = (f) => (f ? reject(f) : resolve()))),
    };
    await render(api);
    const pill = host.querySelector(".update-pill") as HTMLButtonElement;
    expect(pill.title).toBe("Update to Norvale 1.0.3");
    expect(pill.textContent).toBe("Update to Norvale 1.0.3");
    await act(async () => pill.click());
    expect(document.body.textContent).toContain("Norvale downloads the update, checks its signature, and restarts to finish.");
    expect(button("What’s New in 1.0.3")).toBeUndefined();
    await act(async () => button("Update and Restart")!.click());
    expect(button("Updating…")!.disabled).toBe(true);
    expect(button("Not Now")!.disabled).toBe(true);
    const failure = "Norvale can update after the scan finishes.\nDetails: scanning";
    await act(async () => finish(failure));
    expect(document.querySelector("[role=alert]")!.textContent).toContain(failure);
    expect(button("Update and Restart")!.disabled).toBe(false);
  });
});
