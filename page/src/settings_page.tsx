import { useEffect, useRef, useState } from "react";
import { find_provider } from "./catalog";
import { error_text, hideWindow, invoke, listen } from "./host";
import type { Action, AppConfig, PreviewPayload } from "./types";
import { ActionsTab } from "./actions_tab";
import { SettingsTab } from "./settings_tab";
import { PreviewDialog } from "./preview_dialog";
import { ProcessingView } from "./processing_view";
import { StatusBar } from "./status_bar";

type Tab = "actions" | "settings";

const SAVED_SHOWN_MS = 2000;

/**
 * The keys a save writes, in the order their providers first entered the
 * cache; the saved provider's entry is the text in the field now.
 */
export function key_list(
  cache: ReadonlyMap<string, string>,
  provider: string,
  typed: string,
): Array<[string, string]> {
  const keys = new Map(cache);
  keys.set(provider, typed);
  return [...keys];
}

function as_payload(value: unknown): PreviewPayload {
  const p = (value ?? {}) as Partial<PreviewPayload>;
  return { original: String(p.original ?? ""), rewritten: String(p.rewritten ?? "") };
}

export function SettingsPage() {
  const [active_tab, set_active_tab] = useState<Tab>("actions");
  const [loading, set_loading] = useState(true);
  const [status_text, set_status_state] = useState("");
  const [page_config, set_page_config] = useState<AppConfig | null>(null);
  const [api_key_input, set_api_key_input] = useState("");
  const [preview_payload, set_preview_payload] = useState<PreviewPayload | null>(null);
  const [processing, set_processing] = useState(false);
  const [editing_action_id, set_editing_action_id] = useState<string | null>(null);
  const [draft_action, set_draft_action] = useState<Action | null>(null);
  // The action just added, scrolled into view when its card first shows.
  const [reveal_action_id, set_reveal_action_id] = useState<string | null>(null);

  // Never rendered, so a ref; the Map keeps the order in which providers first
  // entered it, which is the order save_settings writes their keys in.
  const key_cache = useRef(new Map<string, string>());

  // Every status change bumps the generation, so the timer of an older
  // "Saved!" never wipes a newer text.
  const status_generation = useRef(0);
  const timers = useRef(new Set<ReturnType<typeof setTimeout>>());

  // Saves run one after another, each from the list the previous one left:
  // otherwise a later save's save_config can land between an earlier save's
  // save_config and its keys, and the page would end up showing a list the
  // program no longer holds.
  const save_chain = useRef<Promise<void>>(Promise.resolve());
  const pending_saves = useRef<AppConfig[]>([]);
  // page_config.actions, updated at once rather than at the next render.
  const saved_actions = useRef<Action[]>([]);
  const applying = useRef(false);

  function set_status(text: string) {
    status_generation.current += 1;
    set_status_state(text);
  }

  function show_saved() {
    set_status("Saved!");
    const generation = status_generation.current;
    const timer = setTimeout(() => {
      timers.current.delete(timer);
      if (status_generation.current === generation) set_status("");
    }, SAVED_SHOWN_MS);
    timers.current.add(timer);
  }

  async function load_settings() {
    set_loading(true);
    try {
      const answer = await invoke<AppConfig>("get_config", {});
      const copy: AppConfig = { ...answer };
      if (copy.provider == null || copy.provider === "") copy.provider = "openai";
      const key = await invoke<string | null>("get_api_key", { provider: copy.provider });
      if (copy.preview_before_paste == null) copy.preview_before_paste = false;
      saved_actions.current = copy.actions;
      set_page_config(copy);
      set_api_key_input(typeof key === "string" ? key : "");
      set_loading(false);
    } catch (error) {
      console.error("Loading the settings failed:", error);
      set_status("Failed to load settings.");
      set_loading(false);
    }
  }

  useEffect(() => {
    void load_settings();
    const subscriptions = [
      listen("preview-update", (message) => {
        set_preview_payload(as_payload(message.payload));
        set_processing(false);
      }),
      listen("processing_start", () => {
        set_processing(true);
        set_preview_payload(null);
      }),
      listen("processing_complete", () => {
        set_processing(false);
      }),
    ];
    for (const s of subscriptions) {
      s.catch((error) => console.error("Subscribing to an event failed:", error));
    }
    const pending_timers = timers.current;
    return () => {
      for (const s of subscriptions) {
        s.then((unlisten) => unlisten()).catch(() => {});
      }
      for (const t of pending_timers) clearTimeout(t);
      pending_timers.clear();
    };
    // Once: the page loads its settings and subscribes only at start.
  }, []);

  // The list a change of the actions starts from: that of the newest save
  // still under way, else the saved one.
  function list_base(): Action[] {
    const pending = pending_saves.current;
    return pending.length > 0 ? pending[pending.length - 1].actions : saved_actions.current;
  }

  async function run_save(config: AppConfig, keys: Array<[string, string]>) {
    set_status("Saving...");
    try {
      await invoke("save_config", { newConfig: config });
      for (const [provider, key] of keys) {
        // A blank field never deletes a stored key.
        if (key.trim() === "") continue;
        await invoke("save_api_key", { provider, key });
      }
    } catch (error) {
      console.error("Saving the settings failed:", error);
      set_status(`Error saving: ${error_text(error)}`);
      return;
    }
    saved_actions.current = config.actions;
    // Choices made on the Settings tab since this save started stay as the
    // user left them, so the key field never belongs to another provider
    // than the one shown selected.
    set_page_config((current) =>
      current === null
        ? config
        : {
            ...config,
            provider: current.provider,
            model: current.model,
            preview_before_paste: current.preview_before_paste,
          },
    );
    show_saved();
  }

  function save_settings(config: AppConfig) {
    const keys = key_list(key_cache.current, config.provider, api_key_input);
    pending_saves.current.push(config);
    save_chain.current = save_chain.current.then(async () => {
      try {
        await run_save(config, keys);
      } finally {
        pending_saves.current.splice(pending_saves.current.indexOf(config), 1);
      }
    });
  }

  async function switch_provider(id: string) {
    if (page_config === null) return;
    const cache = key_cache.current;
    cache.set(page_config.provider, api_key_input);
    let key: string;
    if (cache.has(id)) {
      key = cache.get(id) ?? "";
    } else {
      try {
        const answer = await invoke<string | null>("get_api_key", { provider: id });
        key = typeof answer === "string" ? answer : "";
      } catch (error) {
        console.error("Reading the API key failed:", error);
        return;
      }
    }
    const first_model = find_provider(id)?.models[0]?.id;
    set_api_key_input(key);
    set_page_config((current) =>
      current === null ? current : { ...current, provider: id, model: first_model ?? current.model },
    );
  }

  function add_action() {
    if (page_config === null) return;
    const action: Action = {
      id: crypto.randomUUID(),
      name: "New Action",
      hotkey: "Ctrl+Shift+X",
      prompt: "Summarize this text.",
    };
    save_settings({ ...page_config, actions: [...list_base(), action] });
    set_editing_action_id(action.id);
    set_draft_action(action);
    set_reveal_action_id(action.id);
  }

  function select_tab(tab: Tab) {
    set_active_tab(tab);
    set_reveal_action_id(null);
  }

  function start_edit(action: Action) {
    set_editing_action_id(action.id);
    set_draft_action({ ...action });
    // The user has moved on: the new card must not pull the view away.
    set_reveal_action_id(null);
  }

  function cancel_edit() {
    set_editing_action_id(null);
    set_draft_action(null);
  }

  function save_edit() {
    if (page_config === null || draft_action === null) return;
    const draft = draft_action;
    const actions = list_base().map((a) => (a.id === draft.id ? draft : a));
    save_settings({ ...page_config, actions });
    cancel_edit();
  }

  function delete_action(id: string) {
    if (page_config === null) return;
    if (!window.confirm("Delete this action?")) return;
    save_settings({ ...page_config, actions: list_base().filter((a) => a.id !== id) });
  }

  async function apply_preview() {
    // A second click before the window has gone must not paste twice.
    if (preview_payload === null || applying.current) return;
    applying.current = true;
    const text = preview_payload.rewritten;
    try {
      await hideWindow();
      await invoke("perform_paste", { text });
      set_preview_payload(null);
    } catch (error) {
      console.error("Applying the preview failed:", error);
      set_status(`Apply Failed: ${error_text(error)}`);
    } finally {
      applying.current = false;
    }
  }

  function cancel_preview() {
    set_preview_payload(null);
    hideWindow().catch(() => {});
  }

  const status_bar = status_text !== "" ? <StatusBar text={status_text} /> : null;

  if (loading || page_config === null) {
    return (
      <div className="container">
        <div>Loading...</div>
        {status_bar}
      </div>
    );
  }

  // The main view stays mounted behind ProcessingView, so that a press keeps
  // its scroll position and fields as they were and builds no new tree.
  const dialog_open = preview_payload !== null;
  return (
    <>
      {processing && <ProcessingView provider={page_config.provider} />}
      <div className="container" hidden={processing} inert={processing}>
        {preview_payload !== null && (
          <PreviewDialog
            payload={preview_payload}
            on_edit={(rewritten) => set_preview_payload((p) => (p === null ? p : { ...p, rewritten }))}
            on_apply={() => void apply_preview()}
            on_cancel={cancel_preview}
          />
        )}
        <nav className="sidebar" inert={dialog_open}>
          <h1>Ravelo</h1>
          <button
            type="button"
            className={active_tab === "actions" ? "active" : undefined}
            aria-current={active_tab === "actions" ? "page" : undefined}
            onClick={() => select_tab("actions")}
          >
            My Actions
          </button>
          <button
            type="button"
            className={active_tab === "settings" ? "active" : undefined}
            aria-current={active_tab === "settings" ? "page" : undefined}
            onClick={() => select_tab("settings")}
          >
            Settings
          </button>
        </nav>
        {/* Keyed by tab, so that each tab opens at its top. */}
        <main key={active_tab} className="content" inert={dialog_open}>
          {active_tab === "actions" ? (
            <ActionsTab
              actions={page_config.actions}
              editing_action_id={editing_action_id}
              draft_action={draft_action}
              reveal_action_id={reveal_action_id}
              on_revealed={() => set_reveal_action_id(null)}
              on_add={add_action}
              on_edit={start_edit}
              on_draft_change={set_draft_action}
              on_cancel_edit={cancel_edit}
              on_save_edit={save_edit}
              on_delete={delete_action}
            />
          ) : (
            <SettingsTab
              config={page_config}
              api_key_input={api_key_input}
              on_api_key_change={set_api_key_input}
              on_switch_provider={(id) => void switch_provider(id)}
              on_select_model={(model) => set_page_config((c) => (c === null ? c : { ...c, model }))}
              on_preview_change={(preview_before_paste) =>
                set_page_config((c) => (c === null ? c : { ...c, preview_before_paste }))
              }
              // With the action list of a save still under way, so that this
              // save does not undo it.
              on_save={() => save_settings({ ...page_config, actions: list_base() })}
            />
          )}
        </main>
        {status_bar}
      </div>
    </>
  );
}
