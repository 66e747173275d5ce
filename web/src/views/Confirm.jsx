// A modal question before something that cannot be undone. The safe choice
// has the focus, so Enter pressed out of habit keeps everything as it is.
import { useEffect, useRef } from "preact/hooks";

export function Confirm({ open, title, text, action, cancel = "Keep", onConfirm, onCancel, children }) {
  const dialog = useRef(null);
  const keep = useRef(null);
  useEffect(() => {
    if (open) {
      if (!dialog.current?.open) dialog.current?.showModal();
      keep.current?.focus();
    } else dialog.current?.close();
  }, [open]);
  // Escape asks to cancel; the dialog closes only when `open` turns false,
  // so its state and the page's never disagree.
  return (
    <dialog ref={dialog} aria-label={title} onCancel={(e) => { e.preventDefault(); onCancel(); }}>
      <h2>{title}</h2>
      {text && <p>{text}</p>}
      {children}
      <div class="row">
        <button type="button" ref={keep} autofocus onClick={onCancel}>{cancel}</button>
        <button type="button" class="danger" onClick={onConfirm}>{action}</button>
      </div>
    </dialog>
  );
}
