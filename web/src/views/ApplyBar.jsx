// The end of a profile form: what blocks the write, Apply and Discard, and
// the device's answer when it refused.
import { discardDraft, draftKey, state } from "../store.js";

export function ApplyBar({ device, index, problems, disabled, what }) {
  const key = draftKey(device, index);
  const edited = state.drafts[key] !== undefined;
  const applying = state.applying[key] !== undefined;
  return (
    <>
      {problems.length > 0 && (
        <ul class="problems" aria-label="Problems to mend before applying">
          {problems.map((p) => <li>{p}</li>)}
        </ul>
      )}
      <div class="actions">
        <button type="submit" class="primary" disabled={disabled || !edited || applying || problems.length > 0}>
          {applying ? "Applying…" : "Apply changes"}
        </button>
        <button type="button" disabled={!edited || applying} onClick={() => discardDraft(device, index)}>Discard changes</button>
        {edited && !applying && <span class="hint">Not yet written to the {what}.</span>}
        {state.refusals[key] && <span class="problem" role="alert">The {what} refused the change: {state.refusals[key]}</span>}
      </div>
    </>
  );
}
