export interface Action {
  id: string;
  name: string;
  hotkey: string;
  prompt: string;
}

/** The configuration as get_config answers it; unknown keys travel back unchanged. */
export interface AppConfig {
  config_version: number;
  provider: string;
  model: string;
  api_key?: string | null;
  preview_before_paste: boolean;
  actions: Action[];
  [key: string]: unknown;
}

export interface PreviewPayload {
  original: string;
  rewritten: string;
}
