// The page's small line icons, drawn in the current text colour. Sizes are
// given in pixels at the standard text size and drawn in rem, so icons grow
// with the text.
type IconProps = { size?: number };

const rem = (pixels: number) => `${pixels / 16}rem`;

const svg = (size: number, children: React.ReactNode) => (
  <svg width={rem(size)} height={rem(size)} viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth={2}
    strokeLinecap="round" strokeLinejoin="round" aria-hidden="true" focusable="false">
    {children}
  </svg>
);

export const ChevronLeft = ({ size = 18 }: IconProps) => svg(size, <path d="M15 5l-7 7 7 7" />);
export const ChevronDown = ({ size = 14 }: IconProps) => svg(size, <path d="M6 9l6 6 6-6" />);
export const Close = ({ size = 16 }: IconProps) => svg(size, <path d="M6 6l12 12M18 6L6 18" />);
export const Check = ({ size = 16 }: IconProps) => svg(size, <path d="M5 12.5l4.5 4.5L19 7.5" />);
export const Folder = ({ size = 18 }: IconProps) =>
  svg(size, <path d="M3 6.5A1.5 1.5 0 0 1 4.5 5h4l2 2.5h9A1.5 1.5 0 0 1 21 9v9.5a1.5 1.5 0 0 1-1.5 1.5h-15A1.5 1.5 0 0 1 3 18.5z" />);
export const Warning = ({ size = 18 }: IconProps) =>
  svg(size, <><path d="M12 3.5L2.5 20h19z" /><path d="M12 10v4.5M12 17.5v.01" /></>);
export const Shield = ({ size = 18 }: IconProps) =>
  svg(size, <><path d="M12 3l7.5 3v5.5c0 4.5-3.2 8-7.5 9.5-4.3-1.5-7.5-5-7.5-9.5V6z" /><path d="M8.5 12l2.5 2.5 4.5-4.5" /></>);
export const Keyboard = ({ size = 18 }: IconProps) =>
  svg(size, <><rect x="2.5" y="6" width="19" height="12" rx="2" /><path d="M6 10h.01M10 10h.01M14 10h.01M18 10h.01M7 14h10" /></>);
// A cog with eight teeth around a hub; rays around a circle would read as
// a brightness control.
export const Gear = ({ size = 18 }: IconProps) =>
  svg(
    size,
    <>
      <circle cx="12" cy="12" r="3" />
      <path d="M10.23 4.61L10.44 2.12L13.56 2.12L13.77 4.61L15.97 5.52L17.88 3.91L20.09 6.12L18.48 8.03L19.39 10.23L21.88 10.44L21.88 13.56L19.39 13.77L18.48 15.97L20.09 17.88L17.88 20.09L15.97 18.48L13.77 19.39L13.56 21.88L10.44 21.88L10.23 19.39L8.03 18.48L6.12 20.09L3.91 17.88L5.52 15.97L4.61 13.77L2.12 13.56L2.12 10.44L4.61 10.23L5.52 8.03L3.91 6.12L6.12 3.91L8.03 5.52z" />
    </>,
  );
export const Undo = ({ size = 18 }: IconProps) => svg(size, <><path d="M9 14L4 9l5-5" /><path d="M4 9h10.5a5.5 5.5 0 0 1 0 11H11" /></>);
export const Redo = ({ size = 18 }: IconProps) => svg(size, <><path d="M15 14l5-5-5-5" /><path d="M20 9H9.5a5.5 5.5 0 0 0 0 11H13" /></>);

export const ChevronRight = ({ size = 18 }: IconProps) => svg(size, <path d="M9 5l7 7-7 7" />);
export const TextSize = ({ size = 18 }: IconProps) =>
  svg(size, <><path d="M3 19l5-13 5 13M5 14.5h6" /><path d="M14 19l3.5-8 3.5 8M15.2 16.5h4.6" /></>);
export const Layers = ({ size = 18 }: IconProps) =>
  svg(size, <><path d="M12 3l9 5-9 5-9-5z" /><path d="M3 13l9 5 9-5" /></>);
export const House = ({ size = 18 }: IconProps) =>
  svg(size, <><path d="M3.5 11L12 4l8.5 7" /><path d="M5.5 9.5V20h13V9.5" /><path d="M10 20v-5.5h4V20" /></>);
export const Photo = ({ size = 18 }: IconProps) =>
  svg(size, <><rect x="3" y="4.5" width="18" height="15" rx="2.5" /><circle cx="9" cy="10" r="1.8" /><path d="M21 16l-5-5-8.5 8.5" /></>);
export const Sparkle = ({ size = 18 }: IconProps) =>
  svg(size, <path d="M12 3l1.8 5.4L19 10l-5.2 1.6L12 17l-1.8-5.4L5 10l5.2-1.6zM18.5 15.5l.8 2.2 2.2.8-2.2.8-.8 2.2-.8-2.2-2.2-.8 2.2-.8z" />);
export const Info = ({ size = 18 }: IconProps) =>
  svg(size, <><circle cx="12" cy="12" r="9" /><path d="M12 11v5.5M12 7.5v.01" /></>);
export const Search = ({ size = 16 }: IconProps) =>
  svg(size, <><circle cx="10.5" cy="10.5" r="6" /><path d="M15 15l5.5 5.5" /></>);
export const Pin = ({ size = 16 }: IconProps) =>
  svg(size, <><path d="M12 21s-6.5-6.2-6.5-11a6.5 6.5 0 0 1 13 0c0 4.8-6.5 11-6.5 11z" /><circle cx="12" cy="10" r="2.3" /></>);
export const Play = ({ size = 16 }: IconProps) => (
  <svg width={size} height={size} viewBox="0 0 24 24" aria-hidden="true" focusable="false">
    <path d="M8 5.5v13l10.5-6.5z" fill="currentColor" />
  </svg>
);
export const Pause = ({ size = 16 }: IconProps) => svg(size, <path d="M8.5 5.5v13M15.5 5.5v13" />);
export const Phone = ({ size = 15 }: IconProps) => svg(size, <><rect x="7" y="3" width="10" height="18" rx="2.5" /><path d="M11 18h2" /></>);
export const Camera = ({ size = 15 }: IconProps) =>
  svg(size, <><path d="M4 8h3.5l1.5-2.5h6L16.5 8H20v11H4z" /><circle cx="12" cy="13.5" r="3.2" /></>);
export const Chat = ({ size = 15 }: IconProps) => svg(size, <path d="M5 18.5l1.2-3.6A7.5 7.5 0 1 1 9 18z" />);
export const Device = ({ size = 15 }: IconProps) => svg(size, <><rect x="4" y="5" width="16" height="12" rx="2" /><path d="M9 20h6" /></>);
export const ZoomIn = ({ size = 18 }: IconProps) => svg(size, <><circle cx="11" cy="11" r="6.5" /><path d="M16 16l4.5 4.5M11 8.5v5M8.5 11h5" /></>);

// The product mark: three overlapping tiles.
export function Logo({ size = 56 }: IconProps) {
  return (
    <svg width={rem(size)} height={rem(size)} viewBox="0 0 64 64" aria-hidden="true" focusable="false" className="logo">
      <defs>
        <linearGradient id="logo-a" x1="0" y1="0" x2="1" y2="1">
          <stop offset="0" stopColor="#6cb4ff" />
          <stop offset="1" stopColor="#2f6fd6" />
        </linearGradient>
        <linearGradient id="logo-b" x1="0" y1="0" x2="1" y2="1">
          <stop offset="0" stopColor="#56e0ae" />
          <stop offset="1" stopColor="#1fa37a" />
        </linearGradient>
      </defs>
      <rect x="6" y="10" width="34" height="34" rx="9" fill="url(#logo-a)" />
      <rect x="24" y="20" width="34" height="34" rx="9" fill="url(#logo-b)" opacity="0.92" />
      <circle cx="41" cy="37" r="6" fill="#fff" opacity="0.9" />
    </svg>
  );
}

// Note and move icons.
export const Copies = ({ size = 18 }: IconProps) =>
  svg(size, <><rect x="8" y="8" width="12" height="12" rx="2" /><path d="M16 8V5.5A1.5 1.5 0 0 0 14.5 4h-9A1.5 1.5 0 0 0 4 5.5v9A1.5 1.5 0 0 0 5.5 16H8" /></>);
export const FolderMinus = ({ size = 18 }: IconProps) =>
  svg(size, <><path d="M3 6.5A1.5 1.5 0 0 1 4.5 5h4l2 2.5h9A1.5 1.5 0 0 1 21 9v9.5a1.5 1.5 0 0 1-1.5 1.5h-15A1.5 1.5 0 0 1 3 18.5z" /><path d="M9 14h6" /></>);
export const FileStays = ({ size = 18 }: IconProps) =>
  svg(size, <><path d="M14 3H7a2 2 0 0 0-2 2v14a2 2 0 0 0 2 2h10a2 2 0 0 0 2-2V8z" /><path d="M14 3v5h5" /></>);
export const Aperture = ({ size = 18 }: IconProps) =>
  svg(size, <><circle cx="12" cy="12" r="9" /><path d="M14.3 3.3L9 12.5M20.5 9.5h-10.7M19 17.5l-5.3-9.2M9.7 20.7l5.3-9.2M3.5 14.5h10.7M5 6.5l5.3 9.2" /></>);
export const Rename = ({ size = 18 }: IconProps) =>
  svg(size, <><path d="M4 7h10M4 12h7M4 17h5" /><path d="M14.5 19.5l6-6-2.5-2.5-6 6V19.5z" /></>);
export const Cloud = ({ size = 18 }: IconProps) =>
  svg(size, <path d="M7 18.5h10.5a4 4 0 0 0 .4-8 6 6 0 0 0-11.6 1.5A3.3 3.3 0 0 0 7 18.5z" />);
export const Trash = ({ size = 18 }: IconProps) =>
  svg(size, <><path d="M4 7h16M9.5 7V4.5h5V7M6.5 7l1 13h9l1-13" /></>);
export const Stack = ({ size = 18 }: IconProps) =>
  svg(size, <><rect x="4" y="9" width="16" height="11" rx="2" /><path d="M6.5 6h11M9 3h6" /></>);
export const Blur = ({ size = 18 }: IconProps) =>
  svg(size, <><rect x="3.5" y="5" width="17" height="14" rx="2" /><path d="M8 15c1.5-2 3-2 4.5-.5S15.5 16 17 13" /></>);
export const Help = ({ size = 18 }: IconProps) =>
  svg(size, <><circle cx="12" cy="12" r="9" /><path d="M9.5 9.5a2.5 2.5 0 1 1 3.5 2.3c-.6.3-1 .8-1 1.5v.7M12 17v.01" /></>);
// A web page that opens outside the program; a download.
export const ExternalLink = ({ size = 16 }: IconProps) =>
  svg(size, <><path d="M14 4h6v6M20 4l-9 9" /><path d="M18 14v4.5a1.5 1.5 0 0 1-1.5 1.5h-11A1.5 1.5 0 0 1 4 18.5v-11A1.5 1.5 0 0 1 5.5 6H10" /></>);
export const DownloadArrow = ({ size = 16 }: IconProps) =>
  svg(size, <><path d="M12 4v11M7 10.5l5 5 5-5" /><path d="M5 19.5h14" /></>);
export const ArrowRight = ({ size = 18 }: IconProps) => svg(size, <path d="M4 12h15M13 6l6 6-6 6" />);
export const Scissors = ({ size = 18 }: IconProps) =>
  svg(size, <><circle cx="6" cy="6" r="2.5" /><circle cx="6" cy="18" r="2.5" /><path d="M8 7.5L20 17M8 16.5L20 7M12.5 12h0" /></>);
export const ArrowLeft = ({ size = 18 }: IconProps) => svg(size, <path d="M20 12H5M11 6l-6 6 6 6" />);
export const Plus = ({ size = 18 }: IconProps) => svg(size, <path d="M12 5v14M5 12h14" />);
// Two crossing arrows: items sent to Random.
export const Shuffle = ({ size = 18 }: IconProps) =>
  svg(size, <><path d="M4 7h3.5c4 0 5 10 9 10H20M4 17h3.5c1.6 0 2.7-1.6 3.6-3.5M13 10c.9-1.6 2-3 3.5-3H20" /><path d="M17.5 4.5L20 7l-2.5 2.5M17.5 14.5L20 17l-2.5 2.5" /></>);
