// The first-run welcome: what Norvale does, with three example folders, and
// "Get Started" into the setup.
import { useRef } from "react";
import type { QualityCapabilities } from "../api/types";
import { Button, Checkmark } from "../components/controls";
import { Logo } from "../components/icons";
import { useModal } from "../components/overlays";
import { titleBarHandlers } from "../components/TopBar";
import { messages, visualUnavailableText } from "../page/catalogue";

type Picture = (typeof messages.setup.examples)[number]["picture"];

// Small line drawings over the brand's tile colours; they stand for the
// photos a folder would hold.
const kScenes: Record<Picture, { tone: number; art: React.ReactNode }> = {
  coast: {
    tone: 1,
    art: (
      <>
        <circle cx="172" cy="70" r="26" opacity="0.9" />
        <path d="M0 150 Q40 135 80 150 T160 150 T240 150 V240 H0z" opacity="0.45" />
        <path d="M0 178 Q40 163 80 178 T160 178 T240 178 V240 H0z" opacity="0.65" />
        <path d="M0 210 Q60 198 120 210 T240 210 V240 H0z" opacity="0.9" />
      </>
    ),
  },
  camping: {
    tone: 5,
    art: (
      <>
        <circle cx="60" cy="58" r="16" opacity="0.9" />
        <circle cx="150" cy="40" r="2.5" />
        <circle cx="190" cy="70" r="2" />
        <circle cx="110" cy="78" r="2" />
        <path d="M0 190 L40 120 L80 190z M170 190 L205 110 L240 170 V190z" opacity="0.45" />
        <path d="M70 200 L120 118 L170 200z" opacity="0.95" />
        <path d="M120 118 L108 200 H132z" opacity="0.35" />
        <path d="M0 200 H240 V240 H0z" opacity="0.7" />
      </>
    ),
  },
  family: {
    tone: 3,
    art: (
      <>
        <circle cx="190" cy="52" r="20" opacity="0.85" />
        <path d="M0 196 Q120 170 240 196 V240 H0z" opacity="0.6" />
        <circle cx="78" cy="122" r="13" />
        <path d="M60 200 Q60 146 78 146 Q96 146 96 200z" />
        <circle cx="160" cy="116" r="14" />
        <path d="M140 200 Q140 141 160 141 Q180 141 180 200z" />
        <circle cx="119" cy="148" r="10" />
        <path d="M105 200 Q105 164 119 164 Q133 164 133 200z" />
      </>
    ),
  },
};

function ExampleFolder({ name, date, picture }: { name: string; date: string; picture: Picture }) {
  const scene = kScenes[picture];
  return (
    <li className="example-folder">
      <div className="example-stack" aria-hidden="true">
        {[0, 1, 2].map((copy) => (
          <svg
            key={copy}
            className={`example-picture copy-${copy} tone-${scene.tone}`}
            viewBox="0 0 240 240"
            width="240"
            height="240"
            fill="currentColor"
          >
            {scene.art}
          </svg>
        ))}
      </div>
      <span className="example-name">{name}</span>
      <span className="example-date">{date}</span>
    </li>
  );
}

export function FirstWelcome({
  capabilities,
  onGetStarted,
}: {
  capabilities: QualityCapabilities | null;
  onGetStarted: () => void;
}) {
  const t = messages.setup;
  const ref = useRef<HTMLDivElement>(null);
  // Part of the page's overlays so the focus stays inside; Escape does not
  // leave the welcome.
  useModal(ref, true, () => undefined);
  const available = capabilities?.visualComparison !== false;
  const features = available ? t.features : t.features.slice(0, 2);
  return (
    <div ref={ref} className="first-welcome" role="dialog" aria-modal="true" aria-labelledby="first-welcome-title">
      <div className="drag-strip" {...titleBarHandlers} data-drag-region="true" />
      <div className="first-welcome-content">
        <Logo size={64} />
        <h1 id="first-welcome-title" tabIndex={-1} data-autofocus>
          {t.welcomeTitle}
        </h1>
        <p className="first-welcome-intro">{t.welcomeIntro}</p>
        <figure className="examples">
          <ul className="example-folders">
            {t.examples.map((e) => (
              <ExampleFolder key={e.name} name={e.name} date={e.date} picture={e.picture} />
            ))}
          </ul>
          <figcaption className="caption">{t.examplesCaption}</figcaption>
        </figure>
        <ul className="feature-list" aria-label={t.featuresLabel}>
          {features.map((feature) => (
            <li key={feature}>
              <Checkmark />
              {feature}
            </li>
          ))}
        </ul>
        {!available && <p className="secondary">{visualUnavailableText(capabilities)}</p>}
        <Button variant="primary" className="get-started" onClick={onGetStarted}>
          {t.getStarted}
        </Button>
        <p className="secondary">{t.onThisComputer}</p>
      </div>
    </div>
  );
}
