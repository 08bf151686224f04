// The catalogue's sections for the settings panel, the Home chooser and the
// first-run welcome and setup (read through `messages.settings`,
// `messages.home` and `messages.setup`).
import type { Platform } from "./catalogue";
import { countText, formatNumber } from "./format";

export const kAppVersion = __NORVALE_VERSION__;

// Where automatic folder names are seen sorted: the user's own file manager.
const fileManagerPhrase = (platform: Platform) =>
  platform === "mac" ? "in Finder" : platform === "windows" ? "in Explorer" : "in your file manager";

export const settingsText = {
  title: "Settings",
  sectionsLabel: "Settings sections",
  sections: {
    appearance: "Appearance",
    folders: "Folders",
    grouping: "Grouping",
    home: "Home and trips",
    sources: "What to sort",
    analysis: "Photo analysis",
    about: "About",
  },
  loading: "Loading settings",
  loadFailed: "Settings couldn't be loaded.",
  saveFailed: "This setting couldn't be saved.",
  setupResetFailed: "Setup couldn't be reset. Try again.",
  saved: "Saved",
  appearance: {
    textSize: "Text size",
    textSizes: { standard: "Standard", large: "Large", extraLarge: "Extra large" },
    theme: "Theme",
    themes: { system: "System", light: "Light", dark: "Dark" },
    rawGroup: "RAW thumbnails",
    rawToggle: "Show thumbnails for RAW-only photos",
    rawHint: "RAW photos can take longer to load. JPEG+RAW pairs keep showing the JPEG.",
  },
  folders: {
    namesGroup: "Folder names",
    namesFooter: (platform: Platform) =>
      `Date first keeps automatic folder names in date order ${fileManagerPhrase(platform)}. Your own names stay as entered.`,
    language: "Folder name language",
    languageFooter: "Changes words such as “trip” and “No date”, and country names. City and region names stay as they are.",
    yearFolders: "Put event and trip folders in one folder per year",
    yearFoldersHint: (example: string) => `For example NORVALE/2026/${example}.`,
    devicesGroup: "Device folders",
    devices: { whenMixed: "When a group mixes devices", always: "Always", never: "Never" },
    devicesFooter: "Make one subfolder per phone or camera inside a group.",
  },
  grouping: {
    smallGroup: "Small groups",
    minGroupSize: "Minimum items per group",
    smallFooter: "Smaller groups go into the Random folder.",
    gapsGroup: "Hours between events",
    gaps: ["More", "Balanced", "Fewer"] as const,
    hoursUnit: "h",
    gapsFooter: "A pause longer than this starts a new event. Each value belongs to one grouping style in Review.",
    separateGroup: "Separate folders",
    screenshots: "Put screenshots and screen recordings in a separate folder",
    whatsapp: "Keep WhatsApp media separate from events and trips",
    whatsappHint: "Recognized imports go into monthly WhatsApp folders. You can add selected items to a group.",
  },
  home: {
    row: "Home",
    off: "No home",
    automatic: "Detect automatically",
    distance: "Home distance",
    kmUnit: "km",
    distanceFooter: "Photos and videos farther than this from home count as a trip.",
  },
  sources: {
    subfoldersGroup: "Subfolders",
    subfolders: "Include photos and videos in subfolders",
    subfoldersHint: "NORVALE is always skipped. Applies the next time you scan.",
    whatsappGroup: "WhatsApp media",
    whatsappSent: "Exclude sent WhatsApp photos",
    whatsappSentHint: "Leave photos in WhatsApp Media/WhatsApp Images/Sent in place.",
  },
  analysis: {
    group: "Visual comparison",
    compare: "Compare photos visually",
    compareHint: "Scanning takes longer while this is on.",
    similar: "Similar photos",
    badShots: "Bad shots",
    footer: (platform: Platform, pixelChecksOnly: boolean) => {
      if (!pixelChecksOnly || platform === "mac") return "Closed-eye sorting is unavailable.";
      if (platform === "windows")
        return "Windows uses pixel checks. Face comparisons are available on Mac. Closed-eye sorting is unavailable.";
      if (platform === "linux") return "Linux uses pixel checks. Face comparisons and closed-eye sorting are unavailable.";
      return "Norvale uses pixel checks here. Face comparisons and closed-eye sorting are unavailable.";
    },
  },
  about: {
    version: `Norvale · Version ${kAppVersion}`,
    whatsNew: "What’s New in This Version",
    support: "Contact Support",
    appData: "Show App Data Folder",
    setupAgain: "Show Setup Again",
    reset: "Reset All Settings",
    resetFooter:
      "Folder, home, source, photo analysis, grouping and RAW thumbnail options go back to their defaults. Text size and theme stay as they are.",
    credits: "Place names: GeoNames, licensed under CC BY 4.0. Data reduced to cities, regions and countries for offline lookup.",
    geonamesUrl: "https://www.geonames.org/",
    licenceUrl: "https://creativecommons.org/licenses/by/4.0/",
  },
  reset: {
    title: "Reset all settings?",
    confirm: "Reset Settings",
  },
  number: {
    decrease: "Decrease",
    increase: "Increase",
    range: (min: number, max: number) => `Enter a number from ${formatNumber(min)} to ${formatNumber(max)}`,
  },
  languages: {
    en: "English",
    cs: "Čeština",
    de: "Deutsch",
    fr: "Français",
    es: "Español",
    it: "Italiano",
    pl: "Polski",
    sk: "Slovenčina",
  },
};

export const homeText = {
  legend: "Home",
  manual: "Choose a city",
  manualCaption: "Trips are measured from this city.",
  automatic: "Detect automatically",
  automaticCaption: (detected?: string | null) =>
    detected ? `Currently ${detected}` : "Uses the place that appears most in your photos and videos.",
  unnamedPlace: "an unnamed place",
  days: (days: number) => countText(days, "day", "days"),
  off: "No home",
  offCaption: "Name every group by date, without trips.",
  cityPlaceholder: "Search a city or town",
  cityLabel: "City or town",
  resultsLabel: "Matching cities",
  selected: (label: string) => `Selected Home: ${label}`,
  typeMore: "Type at least two characters to search cities.",
  searching: "Searching online… Offline matches are available below.",
  noResults: "No matching cities. Try another name or enter coordinates.",
  disclosure: "City searches go to Photon (komoot). Photos, videos and their GPS stay on this computer.",
  osmCredit: "© OpenStreetMap contributors",
  osmUrl: "https://www.openstreetmap.org/copyright",
  coordinates: "Enter Coordinates",
  coordinatesCaption: "Decimal degrees: latitude −90 to 90, longitude −180 to 180. Use a decimal point.",
  latitude: "Latitude",
  longitude: "Longitude",
  placeName: "Place name (optional)",
  invalidCoordinates: "Enter a valid latitude and longitude.",
  dialogTitle: "Where is home?",
  dialogBody: "Days captured far from Home count as trips. You can set how far in Settings.",
};

export const setupText = {
  welcomeTitle: "Welcome to Norvale",
  welcomeIntro: "Organize your photos and videos into folders for events and trips.",
  examplesCaption: "Example folders",
  examples: [
    { name: "Coast trip", date: "August 2024", picture: "coast" },
    { name: "Camping weekend", date: "July 2025", picture: "camping" },
    { name: "Family afternoon", date: "October 2026", picture: "family" },
  ] as const,
  features: [
    "Group photos by date, trip, and camera",
    "Preview and zoom in your photos and videos",
    "Set aside blurry and accidental shots",
    "Compare and set aside similar photos",
    "Find duplicate photos and videos",
    "RAW shots to JPGs with built-in presets",
  ] as const,
  featuresLabel: "What Norvale does",
  getStarted: "Get Started",
  onThisComputer: "Your photos and videos are processed on this computer.",
  homeTitle: "Make Norvale yours",
  namingTitle: "How should folders be named?",
  step: (n: number) => `Step ${n} of 2`,
  homeBody: "Days captured far from Home count as trips. You can set how far in Settings.",
  namingBody: "Folder naming applies to new folders. Home applies throughout Norvale on this computer.",
  folderNames: "Folder names",
  dateFirst: "Date first",
  nameFirst: "Name first",
  exampleFolder: "Example folder",
  skip: "Skip Setup",
  next: "Next",
  nextHint: "Choose a city or another option to continue.",
  finish: "Finish Setup",
  saveFailed: "Setup couldn't be saved. Try again; your choices are still here.",
};
