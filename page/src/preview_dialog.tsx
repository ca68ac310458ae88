import type { PreviewPayload } from "./types";

interface PreviewDialogProps {
  payload: PreviewPayload;
  on_edit: (rewritten: string) => void;
  on_apply: () => void;
  on_cancel: () => void;
}

export function PreviewDialog({ payload, on_edit, on_apply, on_cancel }: PreviewDialogProps) {
  return (
    <div className="preview-overlay">
      <div className="preview-modal" role="dialog" aria-modal="true" aria-labelledby="preview-title">
        <div className="preview-header-row">
          <h2 id="preview-title">Review Changes</h2>
          <div className="btn-row">
            <button type="button" className="secondary-btn" onClick={on_cancel}>
              Cancel
            </button>
            <button type="button" className="primary-btn" onClick={on_apply}>
              Apply &amp; Paste
            </button>
          </div>
        </div>
        <div className="preview-cols">
          <div className="preview-col">
            <label id="preview-original-label">Original</label>
            <div className="preview-box" role="textbox" aria-readonly="true" aria-multiline="true"
              aria-labelledby="preview-original-label" tabIndex={0}>
              {payload.original}
            </div>
          </div>
          <div className="preview-arrow" aria-hidden="true">
            {"\u2192"}
          </div>
          <div className="preview-col">
            <label htmlFor="preview-rewritten">Rewritten</label>
            <textarea
              id="preview-rewritten"
              className="preview-box editable"
              value={payload.rewritten}
              onChange={(e) => on_edit(e.target.value)}
            />
          </div>
        </div>
      </div>
    </div>
  );
}
