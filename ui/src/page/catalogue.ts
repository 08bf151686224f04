// Every English text of the page, in named sections. A text that depends on
// values is a function of them.
import { countText, formatNumber } from "./format";
import { homeText, settingsText, setupText } from "./settingsText";

export type Platform = "mac" | "windows" | "linux" | "other";

export function detectPlatform(userAgent: string): Platform {
  if (/Mac|iPhone|iPad/.test(userAgent)) return "mac";
  if (/Windows/.test(userAgent)) return "windows";
  if (/Linux|X11/.test(userAgent)) return "linux";
  return "other";
}

export function fileManager(platform: Platform): string {
  if (platform === "mac") return "Finder";
  if (platform === "windows") return "Explorer";
  return "Files";
}

export type MediaMix = "photo" | "video" | "mixed" | "unknown";

const mediaParts = (photos: number, videos: number): string[] => {
  const parts: string[] = [];
  if (photos > 0 || videos === 0) parts.push(countText(photos, "photo", "photos"));
  if (videos > 0) parts.push(countText(videos, "video", "videos"));
  return parts;
};

const visualHint: Record<Platform, string> = {
  mac: "Face comparisons may help choose a photo. Closed-eye sorting is unavailable.",
  windows: "Windows uses pixel checks. Face comparisons are available on Mac; closed-eye sorting is unavailable.",
  linux: "Linux uses pixel checks. Face comparisons and closed-eye sorting are unavailable.",
  other: "Norvale uses pixel checks here. Face comparisons and closed-eye sorting are unavailable.",
};

export const messages = {
  appName: "Norvale",
  back: "Back",
  photosSafe: "Norvale never erases your photos or videos.",
  filesUntouched: "No files are touched.",
  allGroups: "All groups",
  settingsButton: "Settings",
  close: "Close",
  save: "Save",
  cancel: "Cancel",
  details: "Details",
  hideDetails: "Hide Details",
  tryAgain: "Try Again",
  stepsLabel: "Progress",
  steps: ["Choose", "Scan", "Review", "Move"] as const,
  stepLabel: (name: string, state: "done" | "current" | "todo") =>
    state === "done" ? `${name}, finished` : state === "current" ? `${name}, current step` : name,
  separator: " · ",
  pending: { working: "Working…" },
  media: (photos: number, videos: number) => mediaParts(photos, videos).join(" and "),
  counts: (photos: number, videos: number) =>
    photos === 0 && videos === 0 ? "Empty" : mediaParts(photos, videos).join(" · "),
  errors: {
    generic: "Something went wrong.",
    waitForNorvale: "Wait until Norvale finishes.",
    moveDidNotFinish: "The move did not finish.",
  },
  special: {
    random: "Random photos",
    noDate: "No date",
    screenshots: "Screenshots",
    whatsApp: "WhatsApp",
    deleted: "Deleted",
  },
  topBar: {
    shortcuts: "Keyboard Shortcuts",
    settings: "Settings",
    reviewHistory: "Review history",
    moveHistory: "Move history",
    undo: "Undo",
    redo: "Redo",
    undoMove: "Undo Move",
    redoMove: "Redo Move",
  },
  shortcuts: {
    title: "Keyboard Shortcuts",
    hint: "Keys work when their action is on screen. Text fields and dialogs keep their own keys.",
    note: "Delete only sets items aside in DELETED for the planned move. Undoing a move asks first. Files move only when you focus Move and press Enter, or click it.",
    or: " or ",
  },
  loading: { status: "Opening Norvale…" },
  welcome: {
    heading: "Sort photos and videos into events",
    intro: "Photos and videos from the same day, event or trip go into their own folder.",
    choose: "Choose a Folder…",
    dragHint: "or drag a folder into this window",
    findDuplicates: "Find duplicates",
    findDuplicatesHint: "Find exact copies. May take longer.",
    compareVisually: "Compare visually",
    compareVisuallyHint: (platform: Platform) =>
      `Checks photos for similar frames and technical issues. Nothing is deleted. ${visualHint[platform]} Scanning takes longer while this is on.`,
    recent: "Recent",
    continue: "Continue",
    showIn: (manager: string) => `Show in ${manager}`,
    remove: (name: string) => `Remove ${name} from Recent`,
    sorted: (items: number) => `Sorted ${countText(items, "item", "items")}`,
    readyToReview: (groups: number) => `${countText(groups, "group", "groups")} ready to review`,
    savedReview: "Saved review and edits",
    scanned: (date: string) => ` · Scanned ${date}`,
    removedAnnouncement: (name: string) =>
      `Previews and thumbnails deleted. ${name}. Saved review and Undo history are kept. Also delete saved history?`,
    removeFailed: (name: string) => `Couldn’t delete previews and thumbnails for “${name}”. Try again.`,
    removedTitle: "Previews and thumbnails deleted",
    historyDeletedTitle: "Saved history deleted",
    removedDetail: "Saved review and Undo history are kept.",
    alsoDeleteHistory: "Also Delete Saved History",
    dismissNotice: (name: string) => `Dismiss notification for ${name}`,
    deleteTitle: "Delete saved history?",
    deleteBody: "Removes the saved scan, review, edits, Undo and export history.",
    deleteWarning: "Completed moves can no longer be undone.",
    deleteConfirm: "Delete Saved History",
    deleting: "Deleting…",
    deleteFailed: "Couldn’t delete saved history. Try again, or cancel to keep it.",
    deletedAnnouncement: (name: string) => `Saved history deleted. ${name}. Norvale never erases your photos or videos.`,
  },
  visualUnavailable: {
    macos: "Photo checks need macOS 14 or later.",
    noResponse: "Photo checks did not respond. Try again.",
    noStart: "Photo checks could not start. Try again after restarting Norvale.",
    other: "Not available on this computer.",
  },
  scanning: {
    looking: "Looking at your files…",
    duplicates: "Checking for duplicates…",
    comparing: "Comparing photos…",
    grouping: "Putting your files into groups…",
    reading: (folder: string) => `Reading “${folder}”`,
    copiesChecked: (n: number) => `${countText(n, "potential copy", "potential copies")} checked`,
    ofPhotos: (done: number, total: number) => `${formatNumber(done)} of ${countText(total, "photo", "photos")}`,
    ofFiles: (done: number, total: number) => `${formatNumber(done)} of ${countText(total, "file", "files")}`,
    found: (n: number) => `${countText(n, "file", "files")} found`,
    finding: "Finding photos and videos",
    visualHint: "This step takes the longest. You can turn it off on the start screen or in Settings.",
    readingHint: "Reading dates and places. This can take a while.",
    cancel: "Cancel",
    stopping: "Stopping…",
    almostDone: "Almost done. This can't be stopped now.",
  },
  drop: {
    accept: "Drop the folder to start",
    elsewhere: "Go back to the start to sort a different folder",
    busy: "Wait until Norvale finishes",
    recovery: "Finish what Norvale started first",
  },
  review: {
    groups: (n: number) => countText(n, "group", "groups", false),
    groupsCount: (n: number) => countText(n, "group", "groups"),
    duplicatesFound: "Duplicates found",
    duplicatesOnly: "Extra copies will be set aside. The retained copies stay in the source.",
    mediaFrom: (media: string, source: string) => `${media} from “${source}”`,
    analyzedSome: (analyzed: number, photos: number) =>
      `${formatNumber(analyzed)} of ${countText(photos, "photo", "photos")} analyzed for similar and bad shots.`,
    analyzedAll: (photos: number) =>
      photos === 1 ? "1 photo analyzed for similar and bad shots." : `All ${formatNumber(photos)} photos analyzed for similar and bad shots.`,
    noneSuggested: "None were suggested for set aside.",
    notAnalyzed: "Screenshots, WhatsApp photos and photos in Random or No date are not analyzed.",
    tools: "Review tools",
    groupSize: "Group size",
    presets: { moreSmaller: "More", balanced: "Balanced", fewerLarger: "Fewer" },
    reset: "Reset",
    resetTip: "Reset all review edits",
    rescan: "Rescan",
    rescanTip: (source: string | null) => (source ? `Scan “${source}” again` : "Scan this folder again"),
    search: "Search groups",
    searchPlaceholder: "Name, date, place or folder",
    closeSearch: "Close search",
    matches: (matches: number, total: number) => `${formatNumber(matches)} of ${countText(total, "group", "groups")}`,
    noMatches: "No groups match. Clear the filter to see them all.",
    issueOne: "Norvale ran into a problem while reading this folder.",
    issueMany: "Norvale ran into some problems while reading this folder.",
    show: "Show",
    hide: "Hide",
    skipped: (n: number) => `${countText(n, "photo", "photos")} skipped`,
    failed: (n: number) => `${countText(n, "photo", "photos")} failed`,
    otherFolders: "Other folders",
    setAside: "Set aside",
    combine: "Combine",
    combineLabel: (a: string, b: string) => `Combine ${a} with ${b}`,
    open: (headline: string) => `Open ${headline}`,
    folderLabel: (folder: string) => `Folder: ${folder}`,
    takenWith: (labels: string) => `Taken with ${labels}`,
    subfolders: (names: string) => `Subfolders: ${names}`,
    similar: (n: number) => `${formatNumber(n)} similar`,
    badShots: (n: number) => countText(n, "bad shot", "bad shots"),
    setAsideCaption: (parts: string) => `${parts} set aside`,
    setAsideLabel: (similar: number, bad: number) =>
      [similar > 0 ? countText(similar, "similar photo", "similar photos") : "", bad > 0 ? countText(bad, "bad shot", "bad shots") : ""]
        .filter(Boolean)
        .join(" and ") + " set aside",
    viewed: "Viewed",
    unview: (headline: string) => `Mark ${headline} as not viewed`,
    unviewTip: "Viewed. Click to mark as not viewed.",
    devices: { phone: "Phone", camera: "Camera", whatsApp: "WhatsApp", unknown: "Unknown device" },
    folderNotes: {
      whatsApp: "WhatsApp media, kept apart from events and trips",
      screenshots: "Screenshots and screen recordings, any date",
      noDate: "No usable capture date",
      random: "Groups too small to keep, plus items you sent here",
      deleted: "Goes into the DELETED folder. Nothing is erased.",
    } as Record<string, string>,
    openFolder: (title: string, counts: string, note: string) => `Open ${title}. ${counts}. ${note}`,
    duplicates: "Duplicates",
    duplicatesMove: "Extra copies move into DUPLICATES, keeping their folder paths.",
    duplicatesPartial: "Matching files with different companions stay together.",
    extraFiles: (n: number) => countText(n, "extra file", "extra files"),
    openDuplicates: (note: string) => `Open Duplicates. ${note}`,
    continue: "Continue",
    continueTip: (keys: string) => `Continue (${keys})`,
    intoFolders: (media: string, folders: number) => `${media} into ${countText(folders, "folder", "folders")}`,
    photosWord: (n: number) => countText(n, "photo", "photos", false),
    videosWord: (n: number) => countText(n, "video", "videos", false),
    foldersWord: (n: number) => countText(n, "folder", "folders", false),
    emptyWithIssues: "Norvale couldn't prepare photos or videos from this folder.",
    empty: "This folder has no photos or videos.",
    chooseAnother: "Choose Another Folder",
    resetTitle: "Reset all review edits?",
    resetConfirm: "Reset Review Edits",
    rescanTitle: (source: string | null) => (source ? `Scan “${source}” again?` : "Scan this folder again?"),
    rescanBodyEdited: "Norvale reads the folder again and rebuilds the groups. Your review edits will be lost.",
    rescanBody: "Norvale reads the folder again and rebuilds the groups.",
    rescanConfirm: "Rescan",
  },
  detail: {
    tools: "Group tools",
    previousGroup: (title: string) => `Previous group, ${title}`,
    nextGroup: (title: string) => `Next group, ${title}`,
    noPreviousGroup: "Previous Group",
    noNextGroup: "Next Group",
    previousTip: (title: string, keys: string) => `Previous group: ${title} (${keys})`,
    nextTip: (title: string, keys: string) => `Next group: ${title} (${keys})`,
    select: "Select",
    done: "Done",
    split: "Split",
    splitGroup: "Split Group",
    doneSplitting: "Done Splitting",
    userMadeNoSplit: "Groups you made yourself can't be split.",
    rename: "Rename",
    renameTip: (keys: string) => `Rename (${keys})`,
    delete: "Delete",
    deleteGroup: "Delete Group",
    deleteGroupTip: (keys: string) => `Delete Group (${keys})`,
    folderTip: (path: string) => `Folder: ${path}`,
    screenshotsNote: "Every screenshot and screen recording, whatever its date.",
    splitHere: "Split Here",
    // Spoken after the button's own text, which a name must hold.
    splitHereLabel: (day: string) => `start a new group on ${day}`,
    noCaptureDate: "No capture date",
    keptBest: (n: number) => `, Kept. Best of ${countText(n, "similar photo", "similar photos")}.`,
    folderName: "Folder name",
    useAutomaticName: "Use Automatic Name",
    nameCharacters: `Leave out / \\ : * ? " < > | and don't end the name with a dot or space.`,
    nameReserved: "DELETED and DUPLICATES are reserved folder names.",
    splitTitle: "Split group here?",
    splitBody: "Start a new group at the item on the right.",
    lastInFirstGroup: "Last item in the first group",
    firstInNewGroup: "First item in the new group",
    deleteTitle: "Delete group?",
    deleteBody: (media: string) => `${media} will be moved to the Deleted folder.`,
    selected: (n: number) => `${formatNumber(n)} selected`,
    clear: "Clear",
    returnShort: "Return",
    returnToSuggested: "Return to Suggested Group",
    addToGroup: "Add to Group…",
    selectAll: "Select All",
    selectBar: "Select",
    splitHint: "Choose a scissors marker to start a new group at the following thumbnail. Press Escape to finish splitting.",
    pickerTitle: "Add to group",
    filterGroups: "Filter groups",
    filterPlaceholder: "Type a name or date",
    chooseGroup: "Choose a group",
    newGroup: "New group",
    noGroupsMatch: "No groups match.",
    newGroupName: "Name (optional)",
    newGroupPlaceholder: "For example, Birthday",
    makeGroup: "Make Group",
    itemActions: "Item actions",
    deselect: "Deselect",
    startNewGroupHere: "Start a New Group Here",
    showIn: (manager: string) => `Show in ${manager}`,
    rawPhoto: "RAW photo",
    rawAlsoAvailable: "RAW file also available",
    rawExportLook: (look: string) => `RAW export: ${look}`,
    isSelected: "selected",
  },
  rawExport: {
    looks: {
      off: "Off",
      original: "Original rendering",
      natural: "Natural",
      film: "Film",
      vintage: "Vintage",
      blackAndWhite: "Black & White",
    } as Record<string, string>,
    lookName: (look: string) => messages.rawExport.looks[look] ?? look,
    // The five looks in the order they are offered; "off" comes first where
    // a group or photo may stay out of the export.
    lookOrder: ["original", "natural", "film", "vintage", "blackAndWhite"],
    descriptions: {
      original: "LibRaw’s standard rendering, with no extra adjustments.",
      natural: "Exposure, white balance and color corrected for each photo.",
      film: "Film-inspired color and tone, adapted to each photo.",
      vintage: "Faded color, matte blacks and grain, adapted to each photo.",
      blackAndWhite: "Rich monochrome with fine grain, adapted to each photo.",
    } as Record<string, string>,
    mixed: "Mixed",
    rawPhotos: (n: number) => countText(n, "RAW photo", "RAW photos"),
    stripLabel: "RAW export",
    toggle: "Export RAW photos",
    checking: "Checking RAW export availability…",
    willExport: (e: number, n: number) => `${formatNumber(e)} of ${countText(n, "RAW photo", "RAW photos")} will export after Move.`,
    offHint: "Create JPG or HEIC copies after Move. Originals are kept.",
    lookForAll: "Look for all groups",
    format: "Format",
    quality: "Quality",
    qualityLabel: "Export quality",
    customized: (n: number) => (n === 1 ? "1 group has its own look." : `${formatNumber(n)} groups have their own look.`),
    useForAll: "Use for All",
    footer: "Exports go to RAW Export beside each group’s RAW folder. Full resolution, SDR sRGB.",
    chipTag: (n: number) => `RAW ${formatNumber(n)}`,
    chipLabel: (title: string, n: number) => `RAW export look for ${title}, ${countText(n, "RAW photo", "RAW photos")}`,
    sameAsAll: (label: string) => `Same as all (${label})`,
    sameAsAllGroups: (label: string) => `Same as all groups (${label})`,
    sameAsGroup: (label: string) => `Same as group (${label})`,
    sameAsGroupShort: "Same as group",
    ownLookTip: "This group has its own look",
    allLookTip: "Uses the look for all groups",
    toolbar: "RAW export",
    toolbarCaption: (e: number, n: number) => `${formatNumber(e)} of ${formatNumber(n)} RAW`,
    toolbarTip: (e: number, n: number) => `${formatNumber(e)} of ${countText(n, "RAW photo", "RAW photos")} will export`,
    groupLookLabel: "RAW export look for this group",
    preview: "Preview",
    clearExceptions: "Clear Exceptions",
    exceptionsTip: (n: number) => (n === 1 ? "1 photo has its own look." : `${formatNumber(n)} photos have their own look.`),
    selectionLabel: (n: number) => `RAW export look for ${countText(n, "selected RAW photo", "selected RAW photos")}`,
    dialogTitle: "Export preview",
    done: "Done",
    previewAlt: (label: string) => `${label} RAW export preview`,
    rendering: "Rendering preview…",
    lookControl: "Look",
    originalShort: "Original",
    previous: "Previous RAW photo",
    next: "Next RAW photo",
    position: (i: number, n: number) => `${formatNumber(i)} of ${formatNumber(n)}`,
    filmstrip: "RAW photos in this group",
    filmstripItem: (i: number, n: number, look: string | null) =>
      `RAW photo ${formatNumber(i)} of ${formatNumber(n)}${look ? `, ${look}` : ""}`,
    notExported: "This photo isn’t exported.",
    exportsWith: (label: string, fromGroup: boolean) => `This photo exports with ${label}${fromGroup ? " (group)" : ""}.`,
    useForPhoto: (label: string) => `Use ${label} for This Photo`,
    results: {
      exporting: "Exporting RAW photos",
      titles: {
        completed: "RAW exports complete",
        partial: "Some RAW exports need attention",
        cancelled: "RAW export cancelled",
        interrupted: "RAW export interrupted",
        queued: "RAW export ready",
      } as Record<string, string>,
      title: "RAW export",
      caption: (c: number, t: number, f: number) =>
        `${formatNumber(c)} of ${formatNumber(t)} exported${f > 0 ? ` · ${formatNumber(f)} failed` : ""} · Originals are kept`,
      noJob: "Move is complete. Originals are kept.",
      dismiss: "Dismiss RAW export results",
      progress: "RAW export progress",
      showFolder: (manager: string) => `Show its folder in ${manager}`,
      sizes: (from: string, to: string) => `${from} → ${to}`,
      showFiles: (n: number) => `Show ${countText(n, "File", "Files")}`,
      hideFiles: "Hide Files",
      cancel: "Cancel Export",
      cancelling: "Cancelling…",
      resume: "Continue Export",
      retry: "Retry Export",
      showExportFolder: "Show RAW Export Folder",
      showIn: (manager: string) => `Show in ${manager}`,
      filesLabel: "Exported files",
    },
  },
  move: {
    titleFolders: (n: number) => countText(n, "folder", "folders"),
    titleScanAgain: "Scan again to make a new plan",
    titleAlreadySorted: "This folder has already been sorted",
    titleFailed: "Norvale couldn't check the folders.",
    titleChecking: "Checking…",
    intoNorvale: (count: string, noun: string) => `${count} ${noun} into NORVALE`,
    extraIntoNorvale: (n: number) => `${countText(n, "extra file", "extra files")} into NORVALE`,
    inside: (name: string) => `inside “${name}”`,
    cloudNote: (provider: string) =>
      `This folder syncs with ${provider}. Pause syncing until the move finishes, so files don't change while they move.`,
    planningStep: (n: number) => (n === 1 ? "Planning 1 folder" : `Planning ${formatNumber(n)} folders`),
    sameNameStep: "Checking for files with the same name",
    notesHeading: "Also",
    notes: {
      duplicates: (n: number) =>
        n === 1
          ? "1 extra file will go into DUPLICATES, keeping its original folder path."
          : `${formatNumber(n)} extra files will go into DUPLICATES, keeping their original folder paths.`,
      cleanup: "Empty source subfolders will be removed when their metadata can be restored. Undo restores them.",
      untouched: (n: number) =>
        n === 1
          ? "1 file that isn't a photo or video will stay where it is."
          : `${formatNumber(n)} files that aren't photos or videos will stay where they are.`,
      raw: (n: number, format: string, quality: number) =>
        `After Move, export ${countText(n, "RAW photo", "RAW photos")} as ${format.toUpperCase()} at quality ${formatNumber(quality)}, into each group’s RAW Export folder. Original files are kept.`,
      renamed: (n: number) =>
        n === 1
          ? "1 file will get a number added to its name because another file has the same name."
          : `${formatNumber(n)} files will get a number added to their name because another file has the same name.`,
    },
    rawByGroup: "RAW exports by group",
    created: "What will be created",
    setAsideLine: (name: string, n: number) => `${name}/ · ${countText(n, "photo", "photos")}`,
    totals: (files: number, folders: number) =>
      `${countText(files, "file", "files")} into ${countText(folders, "folder", "folders")}`,
    fileWord: (n: number) => countText(n, "file", "files", false),
    folderWord: (n: number) => countText(n, "folder", "folders", false),
    nothingMoved: "Nothing has moved yet.",
    scanAgainPlan: "Scan again to make a new plan.",
    fixProblem: "Fix the problem above to continue.",
    overwrite: "Some files would overwrite each other. Scan again.",
    canUndo: "You can undo this.",
    viewResults: "View Results",
    scanAgain: "Scan Again",
    move: "Move",
    barLabel: "Move",
    moveAndExport: (media: string) => `Move and Export · ${media}`,
    moveFiles: (n: number) => `Move ${countText(n, "File", "Files")}`,
    moveVideos: (n: number) => `Move ${countText(n, "Video", "Videos")}`,
    moveMixed: (n: number) => `Move ${formatNumber(n)} Photos and Videos`,
    movePhotos: (n: number) => `Move ${countText(n, "Photo", "Photos")}`,
  },
  moving: {
    filling: (name: string) => `Filling “${name}”`,
    progress: (done: number, total: number) => `${formatNumber(done)} of ${formatNumber(total)}`,
    hint: "Keep the folder closed in other apps until this finishes. If you quit, Norvale helps you finish next time.",
    norvale: "NORVALE",
  },
  done: {
    extraSetAside: (n: number) => `${countText(n, "extra file", "extra files")} set aside`,
    allDone: "All done",
    line: (folders: number, place: string) => `In ${countText(folders, "folder", "folders")} inside “${place}”`,
    notes: {
      events: (items: number, folders: number) =>
        `${countText(items, "item", "items")} in ${countText(folders, "event or trip folder", "event and trip folders")}`,
      other: (items: number, folders: number) =>
        `${countText(items, "item", "items")} in ${countText(folders, "other folder", "other folders")}`,
      deleted: (items: number) => `${countText(items, "item", "items")} set aside in DELETED`,
      duplicates: (files: number) => `${countText(files, "extra copy", "extra copies")} in DUPLICATES`,
      similar: (items: number, size: string) => `${countText(items, "similar photo", "similar photos")} set aside · ${size}`,
      badShots: (items: number, size: string) => `${countText(items, "bad shot", "bad shots")} set aside · ${size}`,
      untouched: (n: number) =>
        n === 1
          ? "1 file that isn't a photo or video stayed where it was"
          : `${formatNumber(n)} files that aren't photos or videos stayed where they were`,
      removed: (n: number) => `Removed ${countText(n, "empty source folder", "empty source folders")}.`,
    },
    show: "Show",
    keptFolders: "Some source folders were kept",
    barLabel: "All done",
    sortAnother: "Sort Another Folder",
  },
  undone: {
    everythingBack: "Everything is back where it was",
    line: "Back where they were",
    barLabel: "Everything is back where it was",
    chooseAnother: "Choose Another Folder",
    reviewGroups: "Review Groups",
  },
  undo: {
    spotsStep: "Making sure their old spots are free",
    rawNote:
      "RAW exports already made stay in RAW Export. Undo moves the originals back and stops exports that haven't started.",
    safe: "Anything you added stays.",
    confirm: "Put Them Back",
    failedTitle: "Undo couldn't finish",
  },
  redo: {
    destinationsStep: "Making sure their sorted destinations are free",
    body: "Norvale repeats the original move using the same folders and file names.",
    safe: "Existing RAW exports stay. Redo does not start another RAW export.",
    confirm: "Redo Move",
    changed: (n: number) => `${countText(n, "file", "files")} changed or would conflict with this move.`,
    changedHint: "Nothing was moved. Check the files and try again.",
    failedTitle: "Redo couldn’t finish",
    unavailable: "Redo is unavailable.",
  },
  recovery: {
    attentionTitle: "Some files need your attention",
    inFolder: (name: string) => `In “${name}”`,
    nothingGuessed: "Nothing was guessed or deleted.",
    help: "Norvale can't tell whether some files were moved. Look for them in the folder and in NORVALE, put any renamed ones back, then choose Check Again.",
    filesToCheck: (n: number) => `Show ${countText(n, "File to Check", "Files to Check")}`,
    hideFiles: "Hide Files",
    notNow: "Not Now",
    notNowTip: "Leave this for now. Nothing changes, and Norvale asks again next time.",
    checkAgain: "Check Again",
    moveTitle: "The last move didn't finish",
    undoTitle: "The last Undo didn't finish",
    moved: (moved: number, total: number) => `${formatNumber(moved)} of ${countText(total, "file", "files")} were moved.`,
    putBackFirst: "Put Them Back finishes the move first, then returns every file.",
    putBackCount: (moved: number, total: number) =>
      `${formatNumber(moved)} of ${countText(total, "file", "files")} were put back.`,
    putBack: "Put Them Back",
    finishMoving: "Finish Moving",
    finishPuttingBack: "Finish Putting Back",
  },
  // What a desktop notification says when long work ends while the window
  // is in the background; the folder is named when there is one.
  attention: {
    scanned: "Scan complete",
    scannedBody: (folder: string | null) =>
      folder ? `“${folder}” is ready to review.` : "Your folder is ready to review.",
    moved: "Move complete",
    movedBody: (folder: string | null) => (folder ? `The photos in “${folder}” are sorted.` : "Your photos are sorted."),
    stopped: "The move didn't finish",
    stoppedBody: (folder: string | null) =>
      folder ? `Open Norvale to finish the move in “${folder}”.` : "Open Norvale to finish the move.",
    undone: "Undo complete",
    undoneBody: (folder: string | null) =>
      folder ? `The photos in “${folder}” are back where they were.` : "Your photos are back where they were.",
  },
  duplicates: {
    title: (n: number) => countText(n, "extra file", "extra files"),
    subtitle: "One copy of each stays in sorting; the extra goes into DUPLICATES with its folder path.",
    partialSubtitle: "Matching files with different companions stay together and are not moved into DUPLICATES.",
    tools: "Duplicate tools",
    search: "Search duplicates",
    searchPlaceholder: "Type a filename or folder",
    closeSearch: "Close search",
    matches: (matches: number, total: number) => `${formatNumber(matches)} of ${countText(total, "duplicate", "duplicates")}`,
    noMatches: "No duplicates match.",
    comparisons: "Duplicate comparisons",
    extraCopies: "Extra copies",
    keptTogether: "Kept together",
    compare: (name: string) => `Compare the copies of ${name}`,
    stays: "Stays",
    extra: "Extra",
    together: "Together",
    unavailable: "Unavailable",
    keepOther: "Keep the Other Copy",
    keepThis: "Keep This Copy Instead",
    // Spoken after the button's own text, which a name must hold.
    keepLabel: (shown: string, name: string) => `${shown}, keep ${name} in sorting instead`,
    done: "Done",
    partialNote: "These matching files stay together because their companion files differ.",
    retainedCopy: "Retained copy",
    extraCopy: "Extra copy",
    goesToDuplicates: "Goes to DUPLICATES",
    staysInSorting: "Stays in normal sorting",
    previewLabel: (name: string, label: string) => `Preview ${name}, ${label.toLowerCase()}`,
    filename: "Filename",
    sourcePath: "Source path",
    companions: "Companion files",
  },
  quality: {
    reasons: {
      best: "Best",
      eyesClosed: "Eyes closed",
      faceBlurred: "Blurred face",
      faceCutOff: "Face cut off",
      lessSharp: "Less sharp",
      tilted: "Tilted",
      tooDark: "Too dark",
      tooBright: "Too bright",
      smallerCopy: "Smaller copy",
      blank: "Blank",
      blurry: "Blurry",
      accidental: "Accidental",
      manual: "Your choice",
      similarFrame: "Similar frame",
    } as Record<string, string>,
    keepers: {
      eyesClosed: "Eyes open",
      faceBlurred: "Sharpest face",
      faceCutOff: "Best framing",
      lessSharp: "Sharpest",
      tilted: "Straightest",
      tooDark: "Best exposure",
      tooBright: "Best exposure",
      smallerCopy: "Original",
    } as Record<string, string>,
    best: "Best",
    yourChoice: "Your choice",
    setBy: "set aside by you",
    rowsHeading: "Set aside",
    similarRow: "Similar photos",
    badShotsRow: "Bad shots",
    photos: (n: number) => countText(n, "photo", "photos"),
    similarTitle: (n: number) => `${countText(n, "similar photo", "similar photos")} set aside`,
    badShotsTitle: (n: number) => `${countText(n, "bad shot", "bad shots")} set aside`,
    similarSubtitle: (folder: string) => `The best of each set stays; the others go into “${folder}”.`,
    badShotsSubtitle: (folder: string) => `They look unintentional and go into “${folder}”.`,
    nothingDeleted: "Nothing is deleted.",
    pixelNote: "Norvale compares the pixels: sharpness, exposure, blank frames and how alike two photos look.",
    tools: "Set aside tools",
    show: "Show",
    setHeading: (n: number) => countText(n, "similar photo", "similar photos"),
    loading: "Loading photos…",
    selectHint: "Click photos to select them.",
    keptCaption: (keeper: string) => `Kept · ${keeper}`,
    entryLabel: (position: number, of: number, kept: boolean, text: string) =>
      `Photo ${formatNumber(position)} of ${formatNumber(of)}, ${kept ? "Kept" : "Set aside"}, ${text}`,
    keptBadge: "Kept",
    keepInstead: "Keep This One Instead",
    keepBoth: "Keep Both",
    keepInGroup: "Keep in Group",
    setAside: "Set Aside",
    compare: "Compare",
    compareTitle: "Compare photos",
    kept: "Kept",
    alsoKept: "Also kept",
    setAsideState: "Set aside",
    paneLabel: (state: string, detail: string) => `${state}. ${detail}`,
    zoomHint: "Click Zoom on Hover or press Z, then hover a photo to see it up close. Scroll to change the zoom.",
    keepInsteadNote: "The currently kept photo will be set aside.",
    previousPhoto: "Previous Photo",
    nextPhoto: "Next Photo",
    position: (i: number, n: number) => `${formatNumber(i)} of ${formatNumber(n)}`,
    keepRight: "Keep the Photo on the Right",
    keepSetAsideInstead: "Keep Set-Aside Photo Instead",
    photoSegment: "Photo",
  },
  // A review screen waiting for its plan: a heading for assistive
  // technology, and what is loading.
  planPending: {
    review: "Review",
    groupDetail: "Group",
    setAside: "Set aside",
    loadingGroups: "Loading groups…",
  },
  preview: {
    close: "Close",
    zoom: "Zoom on Hover",
    zoomTip: "Zoom on Hover (Z)",
    unavailable: "This preview isn't available.",
    video: "Video",
    play: "Play",
    pause: "Pause",
    seek: "Seek video",
    seekValue: (elapsed: string, duration: string) => `${elapsed} of ${duration}`,
    clock: (elapsed: string, duration: string) => `${elapsed} / ${duration}`,
    videoFailed: "Video playback isn't available. Showing one frame.",
    fileIn: (name: string, folder: string) => `${name} in ${folder}`,
  },
  settings: settingsText,
  home: homeText,
  setup: setupText,
  update: {
    pillLead: "Update to ",
    pillProduct: "Norvale ",
    pillName: (version: string) => `Update to Norvale ${version}`,
    title: (version: string) => `Update to Norvale ${version}?`,
    installBody: "Norvale downloads the update, checks its signature, and restarts to finish.",
    downloadBody: "Norvale opens the download in your browser. Install it the way you installed Norvale.",
    safe: "Your review and Move history are kept.",
    install: "Update and Restart",
    download: "Download",
    installing: "Updating…",
    notNow: "Not Now",
    whatsNew: (version: string) => `What’s New in ${version}`,
  },
};

export function visualUnavailableText(capabilities: { visualComparison?: boolean; reason?: string | null } | null): string {
  const reason = capabilities?.visualComparison === false ? (capabilities.reason ?? "") : "";
  const t = messages.visualUnavailable;
  if (reason === "Photo quality checks need macOS 14 or later.") return t.macos;
  if (
    ["analysis sidecar timed out", "analysis sidecar returned no response", "analysis sidecar request cancelled"].includes(
      reason,
    )
  )
    return t.noResponse;
  const lower = reason.toLowerCase();
  for (const start of [
    "helper failed to start",
    "failed to start or communicate with analysis sidecar:",
    "analysis sidecar exited with",
    "invalid sidecar response:",
    "analysis sidecar protocol mismatch",
  ])
    if (lower.startsWith(start)) return t.noStart;
  return t.other;
}

// The four media wordings: the entries that speak of the files of a plan or
// a move, with the nouns of its media mix.
export type MediaWording = ReturnType<typeof buildWording>;

const titleCase = (text: string) =>
  text
    .split(" ")
    .map((w) => (w === "and" ? w : w.charAt(0).toUpperCase() + w.slice(1)))
    .join(" ");

function buildWording(mix: MediaMix) {
  const s = mix === "photo" ? "photo" : mix === "video" ? "video" : "item";
  const n = mix === "mixed" ? "photos and videos" : `${s}s`;
  const S = titleCase(s);
  const N = titleCase(n);
  const count = (c: number) => `${formatNumber(c)} ${c === 1 ? s : n}`;
  return {
    s,
    n,
    S,
    N,
    count,
    photosSafe: `Norvale never erases your ${n}.`,
    review: {
      noGroups: `All your ${n} went into the folders below.`,
      homeAutomaticHint: (place?: string | null) =>
        place ? `Currently ${place}` : `Uses the place that appears most in your ${n}.`,
      resetEditsBody: `Your ${n} return to their suggested groups. Custom names, splits, combined groups, item placement, deletion marks and Keep / Set Aside choices are reset. Your settings, group size and duplicate-copy choices stay unchanged.`,
    },
    detail: {
      splitBefore: (i: number, total: number, gap?: string | null) =>
        `Split before ${s} ${formatNumber(i)} of ${formatNumber(total)}${gap ? `, ${gap}` : ""}`,
      deletePhotos: (c: number) => (c === 1 ? `Delete ${S}` : `Delete ${formatNumber(c)} ${N}`),
      movePhotos: `Add ${N}`,
      assignmentHint: `The selected ${n} will join the group you choose.`,
      newGroupHint: `Start a new group with just the selected ${n}.`,
      moveToRandom: "Send to Random",
      moveSelectedToRandom: (c: number) => `Send ${formatNumber(c)} ${c === 1 ? S : N} to Random`,
      photoActions: `${S} actions`,
      loading: `Loading ${n}…`,
      loadingProgress: (a: number, b: number) => `Loading ${n}… ${formatNumber(a)} of ${formatNumber(b)}`,
      photo: (i: number, total: number) => `${S} ${formatNumber(i)} of ${formatNumber(total)}`,
      selectModeHint: `Click ${n} to select them.`,
      selectHint: (modifier: string) =>
        `To select ${n}, press Select, click the circle on an item, or press ${modifier}A to select them all. Holding ⌘ or Ctrl while clicking also selects, and Shift-click selects a range. The context menu key opens an item's actions.`,
      deviceLine: (label: string, c: number) => `${label} · ${count(c)}`,
      specialNote: {
        random: `Stray ${n} from groups that were too small, and ${n} you sent here.`,
        noDate: `${N} without a usable date in their metadata or a recognized filename.`,
        whatsApp: `Recognized WhatsApp imports, kept separate from events and trips. Select ${n} to add them to a group.`,
        deleted: "These go into the DELETED folder. Nothing is erased. To keep an item, move it to a group or Random.",
      },
    },
    preview: {
      label: `${S} preview`,
      previous: `Previous ${S}`,
      next: `Next ${S}`,
      position: (i: number, total: number) => `${S} ${formatNumber(i)} of ${formatNumber(total)}`,
    },
    move: {
      planUndoneBody: `The previous move was undone. Scan this folder again before moving ${n}.`,
      alreadySortedBody: `Your ${n} have already been moved. View the sorted folder, or scan again to check for remaining or newly added files.`,
      checkStep: (c: number) => (c === 1 ? `Confirming your ${s} hasn't changed` : `Confirming ${count(c)} haven't changed`),
    },
    moving: { title: `Moving ${n}…`, returning: (name: string) => `Returning ${n} from “${name}”` },
    done: { titleSorted: (c: number) => `${count(c)} sorted` },
    undo: {
      confirmTitle: (c: number) =>
        c === 1 ? `Put ${count(c)} back where it was?` : `Put ${count(c)} back where they were?`,
      confirmBody: `Norvale moves your ${n} back and removes the empty folders it created.`,
      checking: `Checking your ${n}…`,
      checkStep: (c: number) => (c === 1 ? `Confirming your ${s} is still in place` : `Confirming ${count(c)} are still in place`),
      changed: (c: number) =>
        `${countText(c, "file was", "files were")} moved or renamed since sorting, so ${c === 1 ? "it" : "they"} can't be put back automatically.`,
      changedHint: `Nothing was moved. Your ${n} stay in the NORVALE folder.`,
      progressTitle: `Putting ${n} back…`,
      doneTitleCount: (c: number) => `${count(c)} put back`,
    },
    redo: {
      confirmTitle: (c: number) => `Move ${count(c)} into their sorted folders again?`,
      checkStep: (c: number) => `Checking ${count(c)} in their original folders`,
    },
  };
}

const wordings = {
  photo: buildWording("photo"),
  video: buildWording("video"),
  mixed: buildWording("mixed"),
  unknown: buildWording("unknown"),
};

export function mediaWording(mix: MediaMix): MediaWording {
  return wordings[mix];
}
