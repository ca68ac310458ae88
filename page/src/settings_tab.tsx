import type { CSSProperties } from "react";
import { PROVIDER_CATALOG, find_provider } from "./catalog";
import type { AppConfig } from "./types";

const OPENAI_HINT = "Costs vary by model and provider. Most edits cost only cents.";

function provider_card_style(selected: boolean): CSSProperties {
  return {
    flex: 1,
    padding: "12px",
    border: `2px solid ${selected ? "#646cff" : "#444"}`,
    borderRadius: "8px",
    background: selected ? "#1e1e24" : "#1a1a1a",
    textAlign: "center",
    cursor: "pointer",
    // A card is a button for the keyboard and assistive technology, but it
    // should read like the page's text, not like a form control.
    font: "inherit",
  };
}

interface SettingsTabProps {
  config: AppConfig;
  api_key_input: string;
  on_api_key_change: (text: string) => void;
  on_switch_provider: (id: string) => void;
  on_select_model: (id: string) => void;
  on_preview_change: (on: boolean) => void;
  on_save: () => void;
}

export function SettingsTab(props: SettingsTabProps) {
  const { config } = props;
  const provider = find_provider(config.provider);
  const name = provider?.name ?? config.provider;
  const hint = provider?.helper ?? (config.provider === "openai" ? OPENAI_HINT : "");

  return (
    <>
      <h2>Global Settings</h2>

      <div className="form-group" role="group" aria-labelledby="provider-label">
        <label id="provider-label">LLM Provider</label>
        <div style={{ display: "flex", gap: "10px", marginBottom: "15px" }}>
          {PROVIDER_CATALOG.map((p) => {
            const selected = p.id === config.provider;
            return (
              <button
                key={p.id}
                type="button"
                aria-pressed={selected}
                style={provider_card_style(selected)}
                onClick={() => props.on_switch_provider(p.id)}
              >
                <div style={{ fontWeight: "bold", color: selected ? "#fff" : "#ccc" }}>{p.name}</div>
                <div style={{ fontSize: "0.8em", color: selected ? "#646cff" : "#888" }}>{p.badge}</div>
              </button>
            );
          })}
        </div>
      </div>

      <div className="form-group">
        <label htmlFor="api-key">API Key ({name})</label>
        <input
          id="api-key"
          type="password"
          autoComplete="off"
          spellCheck={false}
          placeholder={provider?.placeholder ?? ""}
          value={props.api_key_input}
          onChange={(e) => props.on_api_key_change(e.target.value)}
        />
      </div>

      <div className="form-group" role="group" aria-labelledby="model-label">
        <label id="model-label">Model Selection</label>
        <div className="model-grid">
          {(provider?.models ?? []).map((m) => {
            const selected = m.id === config.model;
            return (
              <button
                key={m.id}
                type="button"
                aria-pressed={selected}
                className={selected ? "model-card active" : "model-card"}
                onClick={() => props.on_select_model(m.id)}
              >
                <span className="model-icon" aria-hidden="true">
                  {m.icon}
                </span>
                <span className="model-info">
                  <span className="model-name">
                    {m.name} <span className="model-tag">{m.tag}</span>
                  </span>
                  <span className="model-desc">{m.desc}</span>
                </span>
              </button>
            );
          })}
        </div>
        {hint !== "" && <p className="hint">{hint}</p>}
      </div>

      <div className="form-group-checkbox">
        <label htmlFor="preview-toggle">
          <input
            id="preview-toggle"
            type="checkbox"
            checked={config.preview_before_paste}
            onChange={(e) => props.on_preview_change(e.target.checked)}
          />
          Show Preview before pasting
        </label>
        <p className="hint">If unchecked, Ravelo will paste the result immediately.</p>
      </div>

      <div className="btn-row">
        <button type="button" className="primary-btn" onClick={props.on_save}>
          Save Changes
        </button>
      </div>
    </>
  );
}
