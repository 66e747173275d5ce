// Small labelled controls shared by the views. Each carries its accessible
// name and, when the value is refused, says why next to it.
import { useId } from "preact/hooks";

// The problem's line is kept while there is none, so a problem that comes
// or goes moves nothing around it.
function Problem({ id, problem }) {
  return <span class="problem" id={`${id}-problem`} aria-hidden={problem ? undefined : "true"}>{problem ?? ""}</span>;
}

export function NumberField({ label, value, range, onInput, problem, disabled, unit }) {
  const id = useId();
  return (
    <div class={`field${problem ? " invalid" : ""}`}>
      <label for={id}>{label}</label>
      <input
        id={id}
        type="number"
        value={value ?? ""}
        min={range?.from}
        max={range?.to}
        step={range?.step}
        disabled={disabled}
        aria-invalid={problem ? "true" : undefined}
        aria-describedby={problem ? `${id}-problem` : undefined}
        onInput={(e) => onInput(e.currentTarget.value === "" ? "" : Number(e.currentTarget.value))}
      />
      {(range || unit) && (
        <span class="hint">
          {range ? `${range.from}–${range.to}` : ""}
          {unit ? (/^\w/.test(unit) ? ` ${unit}` : unit) : ""}
          {range?.step > 1 ? `, step ${range.step}` : ""}
        </span>
      )}
      <Problem id={id} problem={problem} />
    </div>
  );
}

export function SelectField({ label, value, options, onChange, disabled }) {
  const id = useId();
  return (
    <div class="field">
      <label for={id}>{label}</label>
      <select id={id} value={String(value)} disabled={disabled} onChange={(e) => onChange(e.currentTarget.value)}>
        {options.map(([v, text]) => (
          <option value={String(v)}>{text}</option>
        ))}
      </select>
    </div>
  );
}

export function ColorField({ label, value, onInput, disabled }) {
  const id = useId();
  return (
    <div class="field">
      <label for={id}>{label}</label>
      <input id={id} type="color" value={(value || "#000000").toLowerCase()} disabled={disabled}
        onInput={(e) => onInput(e.currentTarget.value.toUpperCase())} />
    </div>
  );
}

export function CheckField({ label, checked, onChange, disabled }) {
  const id = useId();
  return (
    <div class="field check">
      <input id={id} type="checkbox" checked={!!checked} disabled={disabled} onChange={(e) => onChange(e.currentTarget.checked)} />
      <label for={id}>{label}</label>
    </div>
  );
}

export function TextField({ label, value, onInput, problem, list, disabled }) {
  const id = useId();
  return (
    <div class={`field${problem ? " invalid" : ""}`}>
      <label for={id}>{label}</label>
      <input id={id} type="text" value={value ?? ""} list={list} disabled={disabled} spellcheck={false}
        aria-invalid={problem ? "true" : undefined} aria-describedby={problem ? `${id}-problem` : undefined}
        onInput={(e) => onInput(e.currentTarget.value)} />
      <Problem id={id} problem={problem} />
    </div>
  );
}
