export interface ModelEntry {
  id: string;
  name: string;
  tag: string;
  desc: string;
  icon: string;
}

export interface ProviderEntry {
  id: string;
  name: string;
  badge: string;
  placeholder: string;
  helper?: string;
  models: ModelEntry[];
}

export const PROVIDER_CATALOG: readonly ProviderEntry[] = [
  {
    id: "openai",
    name: "OpenAI",
    badge: "(Recommended)",
    placeholder: "sk-...",
    models: [
      {
        id: "gpt-4o",
        name: "GPT-4o",
        tag: "(Recommended)",
        desc: "OpenAI's latest and most capable model",
        icon: "\u{1F3C6}",
      },
      {
        id: "gpt-4o-mini",
        name: "GPT-4o-mini",
        tag: "(Cheaper)",
        desc: "lower cost, good for basic edits",
        icon: "\u{1F4B8}",
      },
    ],
  },
  {
    id: "google",
    name: "Google Gemini",
    badge: "",
    placeholder: "AIza...",
    helper: "Models may vary in cost and response quality. Costs are set by Google Gemini API.",
    models: [
      {
        id: "gemini-2.5-flash",
        name: "Gemini 2.5 Flash",
        tag: "(Recommended)",
        desc: "Good balance of speed and quality",
        icon: "\u{1F947}",
      },
      {
        id: "gemini-2.5-pro",
        name: "Gemini 2.5 Pro",
        tag: "(Higher quality)",
        desc: "High quality. Requires billing for reliable uptime.",
        icon: "\u{1F4AA}",
      },
      {
        id: "gemini-2.5-flash-lite",
        name: "Gemini 2.5 Flash-Lite",
        tag: "(Lower cost)",
        desc: "Fast and economical",
        // With the emoji selector: without it the sign is drawn as a plain text glyph.
        icon: "\u{26A1}\u{FE0F}",
      },
    ],
  },
];

export function find_provider(id: string): ProviderEntry | undefined {
  return PROVIDER_CATALOG.find((p) => p.id === id);
}

/** Shown for a provider the catalogue does not know: its id stands in for its name. */
export function provider_name(id: string): string {
  return find_provider(id)?.name ?? id;
}
