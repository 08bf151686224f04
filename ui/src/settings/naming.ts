// Example folder names shown beside the naming choices: a trip to Italy at
// the end of August 2026, in each folder language.
import type { FolderLanguage, FolderNames } from "../page/prefs";

const kExamples: Record<FolderLanguage, { trip: string; month: string }> = {
  en: { trip: "Italy trip", month: "Aug" },
  cs: { trip: "Výlet – Itálie", month: "srp" },
  de: { trip: "Reise – Italien", month: "Aug" },
  fr: { trip: "Voyage – Italie", month: "août" },
  es: { trip: "Viaje – Italia", month: "ago" },
  it: { trip: "Viaggio – Italia", month: "ago" },
  pl: { trip: "Wyjazd – Włochy", month: "sie" },
  sk: { trip: "Výlet – Taliansko", month: "aug" },
};

export function exampleFolderName(language: FolderLanguage, order: FolderNames): string {
  const { trip, month } = kExamples[language] ?? kExamples.en;
  return order === "nameFirst" ? `${trip}, ${month} 2026` : `2026-08-28 ${trip}`;
}
