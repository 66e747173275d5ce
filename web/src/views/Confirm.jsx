// A modal question before something that cannot be undone.
import { useEffect, useRef } from "preact/hooks";

export function Confirm({ open, title, text, action, onConfirm, onCancel }) {
  const dialog = useRef(null);
  useEffect(() => {
    if (open) dialog.current?.showModal();
    else dialog.current?.close();
  }, [open]);
  return (
    <dialog ref={dialog} aria-label={title} onClose={onCancel}>
      <h2>{title}</h2>
      <p>{text}</p>
      <div class="row">
        <button type="button" class="primary" onClick={onConfirm}>{action}</button>
        <button type="button" onClick={onCancel}>Keep</button>
      </div>
    </dialog>
  );
}
