import { useEffect, useId, useRef } from "react";
import type { Action } from "./types";

/** The first 60 UTF-16 code units, always followed by "...". */
export function prompt_preview(prompt: string): string {
  return `${prompt.slice(0, 60)}...`;
}

interface ActionCardProps {
  action: Action;
  draft: Action | null;
  reveal: boolean;
  on_revealed: () => void;
  on_edit: (action: Action) => void;
  on_draft_change: (draft: Action) => void;
  on_cancel_edit: () => void;
  on_save_edit: () => void;
  on_delete: (id: string) => void;
}

function ActionCard(props: ActionCardProps) {
  const { action, draft, reveal, on_revealed, on_edit, on_draft_change, on_cancel_edit, on_save_edit, on_delete } =
    props;
  const field = useId();
  const card = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (!reveal) return;
    card.current?.scrollIntoView({ block: "nearest" });
    on_revealed();
  }, [reveal, on_revealed]);

  if (draft === null) {
    return (
      <div className="action-card" ref={card}>
        <div className="action-header">
          <h3>{action.name}</h3>
          <span className="hotkey-badge">{action.hotkey}</span>
        </div>
        <p className="prompt-preview">{prompt_preview(action.prompt)}</p>
        <div className="btn-row small">
          <button type="button" className="secondary-btn" onClick={() => on_edit(action)}>
            Edit
          </button>
          <button type="button" className="danger-btn" onClick={() => on_delete(action.id)}>
            Delete
          </button>
        </div>
      </div>
    );
  }

  return (
    <div className="action-card editing" ref={card}>
      <div className="form-group">
        <label htmlFor={`${field}-name`}>Name</label>
        <input
          id={`${field}-name`}
          type="text"
          value={draft.name}
          onChange={(e) => on_draft_change({ ...draft, name: e.target.value })}
        />
      </div>
      <div className="form-group">
        <label htmlFor={`${field}-hotkey`}>Hotkey</label>
        <input
          id={`${field}-hotkey`}
          type="text"
          value={draft.hotkey}
          onChange={(e) => on_draft_change({ ...draft, hotkey: e.target.value })}
        />
      </div>
      <div className="form-group">
        <label htmlFor={`${field}-prompt`}>Prompt</label>
        <textarea
          id={`${field}-prompt`}
          rows={4}
          value={draft.prompt}
          onChange={(e) => on_draft_change({ ...draft, prompt: e.target.value })}
        />
      </div>
      <div className="btn-row small">
        <button type="button" className="secondary-btn" onClick={on_cancel_edit}>
          Cancel
        </button>
        <button type="button" className="primary-btn small" onClick={on_save_edit}>
          Save
        </button>
      </div>
    </div>
  );
}

interface ActionsTabProps {
  actions: Action[];
  editing_action_id: string | null;
  draft_action: Action | null;
  reveal_action_id: string | null;
  on_revealed: () => void;
  on_add: () => void;
  on_edit: (action: Action) => void;
  on_draft_change: (draft: Action) => void;
  on_cancel_edit: () => void;
  on_save_edit: () => void;
  on_delete: (id: string) => void;
}

export function ActionsTab(props: ActionsTabProps) {
  const { actions, editing_action_id, draft_action } = props;
  return (
    <>
      <div className="header-row">
        <h2>Automation Actions</h2>
        <button type="button" className="primary-btn small" onClick={props.on_add}>
          + New Action
        </button>
      </div>
      <div className="actions-list">
        {actions.map((action) => (
          <ActionCard
            key={action.id}
            action={action}
            draft={action.id === editing_action_id ? draft_action : null}
            reveal={action.id === props.reveal_action_id}
            on_revealed={props.on_revealed}
            on_edit={props.on_edit}
            on_draft_change={props.on_draft_change}
            on_cancel_edit={props.on_cancel_edit}
            on_save_edit={props.on_save_edit}
            on_delete={props.on_delete}
          />
        ))}
      </div>
    </>
  );
}
