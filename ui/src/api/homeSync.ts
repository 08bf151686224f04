// Keeps the Home that the page keeps locally and the open project's home in
// step. The local Home counts: it goes into every project the page opens.
import { BackendApi, type Transport } from "./backend";
import { errorText } from "./errors";
import type { ChooseDefaults, Session } from "./types";
import { hasStoredSettings, readLocalHome, readSettings, readSetup, sameHome, storeLocalHome, type Home } from "../page/prefs";

export const kWorkspaceBusy = "Another Norvale operation is using this workspace. Please wait and try again.";
const kRetryWait = 100;
const kAttempts = 50;

const wait = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

function unfinished(status: string): boolean {
  return status === "APPLYING" || status === "INTERRUPTED" || status === "RECOVERY_REQUIRED";
}

export class HomeSyncedApi extends BackendApi {
  remembered: Session | null = null;

  private async syncHome(session: Session, retry: boolean): Promise<Session> {
    const local = readLocalHome();
    const project = await this.settingsGetRaw();
    if (!sameHome(local, project.home as Home | undefined)) {
      for (let attempt = 1; ; attempt++) {
        try {
          await super.settingsSet({ home: local });
          break;
        } catch (failure) {
          if (!retry || attempt >= kAttempts || errorText(failure) !== kWorkspaceBusy) throw failure;
          await wait(kRetryWait);
        }
      }
    }
    const synced: Session = { ...session, settings: { ...session.settings, home: local } };
    this.remembered = synced;
    return synced;
  }

  private settingsGetRaw() {
    return super.settingsGet();
  }

  override async sessionRestore(): Promise<Session | null> {
    const session = await super.sessionRestore();
    if (!session) return null;
    const moves = await super.moveRecover();
    // The project refuses settings changes until its move is finished.
    if (moves.some((m) => unfinished(m.status))) return session;
    return this.syncHome(session, true);
  }

  override async sessionResume(sessionId: string): Promise<Session> {
    return this.syncHome(await super.sessionResume(sessionId), false);
  }

  override async sessionChooseSource(
    path: string,
    checkDuplicates = true,
    visualComparison?: boolean,
    defaults?: ChooseDefaults,
  ): Promise<Session> {
    // The local Home goes into the project being left.
    if (defaults === undefined && this.remembered) await this.syncHome(this.remembered, false);
    let sent: ChooseDefaults | undefined;
    if (defaults !== undefined) sent = { ...defaults, home: readLocalHome() };
    else if (!this.remembered) sent = { ...readSetup().defaults, home: readLocalHome() };
    if (sent && hasStoredSettings()) sent.preferences = readSettings() as unknown as Record<string, unknown>;
    const session = await super.sessionChooseSource(path, checkDuplicates, visualComparison, sent);
    return this.syncHome(session, false);
  }

  override async settingsSet(patch: Record<string, unknown>): Promise<Record<string, unknown>> {
    const answer = await super.settingsSet(patch);
    if ("home" in patch) {
      storeLocalHome(answer.home);
      if (this.remembered)
        this.remembered = { ...this.remembered, settings: { ...this.remembered.settings, home: answer.home as Home } };
    }
    return answer;
  }
}

export function withHomeSync(transport?: Transport): HomeSyncedApi {
  return new HomeSyncedApi(transport);
}
