import { provider_name } from "./catalog";

export function ProcessingView({ provider }: { provider: string }) {
  return (
    <div className="container processing-view">
      <div className="spinner" aria-hidden="true" />
      <h2>Refining text...</h2>
      <p className="hint">Using {provider_name(provider)}</p>
    </div>
  );
}
