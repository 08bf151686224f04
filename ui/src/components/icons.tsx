// The page's small line icons, drawn in the current text colour.
type IconProps = { size?: number };

const svg = (size: number, children: React.ReactNode) => (
  <svg width={size} height={size} viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth={2}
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
export const Gear = ({ size = 18 }: IconProps) =>
  svg(size, <><circle cx="12" cy="12" r="3" /><path d="M12 2.5v3M12 18.5v3M2.5 12h3M18.5 12h3M5.3 5.3l2.1 2.1M16.6 16.6l2.1 2.1M5.3 18.7l2.1-2.1M16.6 7.4l2.1-2.1" /></>);
export const Undo = ({ size = 18 }: IconProps) => svg(size, <><path d="M9 14L4 9l5-5" /><path d="M4 9h10.5a5.5 5.5 0 0 1 0 11H11" /></>);
export const Redo = ({ size = 18 }: IconProps) => svg(size, <><path d="M15 14l5-5-5-5" /><path d="M20 9H9.5a5.5 5.5 0 0 0 0 11H13" /></>);

// The product mark: three overlapping tiles.
export function Logo({ size = 56 }: IconProps) {
  return (
    <svg width={size} height={size} viewBox="0 0 64 64" aria-hidden="true" focusable="false" className="logo">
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
