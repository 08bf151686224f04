import { Button } from "../components/controls";
import { messages } from "../page/catalogue";
import type { Screen } from "../page/appState";

// Screens of later steps: the step's name and a way back to the start.
export function PlaceholderScreen({ screen, onHome }: { screen: Screen; onHome: () => void }) {
  const name = messages.placeholder[screen as keyof typeof messages.placeholder] ?? screen;
  return (
    <div className="screen placeholder-screen" data-screen={screen}>
      <h1 tabIndex={-1}>{name}</h1>
      <p className="secondary">{messages.placeholder.body}</p>
      <Button onClick={onHome}>{messages.placeholder.home}</Button>
    </div>
  );
}
