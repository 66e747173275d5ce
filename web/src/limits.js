// The device's limits, checked before anything is sent: each problem in words.
import { keyNameSet } from "./names.js";
import { fromKeyboardJson, fromMouseJson, macroLimits, macroProblems as timelineProblems } from "./macroModel.js";

export function rangeProblem(value, range, what) {
  if (value === "" || value === null || value === undefined || Number.isNaN(Number(value))) return `${what}: enter a number`;
  const v = Number(value);
  if (!Number.isInteger(v)) return `${what}: ${v} is not a whole number`;
  if (!range) return null;
  if (v < range.from) return `${what}: ${v} is below ${range.from}`;
  if (v > range.to) return `${what}: ${v} is above ${range.to}`;
  if (range.step > 1 && (v - range.from) % range.step !== 0) return `${what}: ${v} is not in steps of ${range.step}`;
  return null;
}

// A macro in the device's JSON (`kind` "mouse" or "keyboard"), against what
// that device keeps (macroModel.js).
export function macroProblems(json, kind, caps, prefix) {
  const events = kind === "keyboard" ? fromKeyboardJson(json) : fromMouseJson(json);
  return timelineProblems(events, macroLimits(kind, caps), prefix);
}

const same = (a, b) => JSON.stringify(a) === JSON.stringify(b);

// Every problem the device would refuse, in words, before anything is sent.
// `linked`: one field sets X and Y, and is named without "X". A value as
// the device holds it (`base`, the profile as it was read) is sent back as
// it is and taken as it is: only what was changed is checked.
export function profileProblems(profile, caps, { linked = false, base = undefined } = {}) {
  const problems = [];
  const dpiRange = caps.dpi?.range;
  const xs = profile.dpi?.x ?? [];
  const ys = profile.dpi?.y ?? [];
  const baseXs = base?.dpi?.x, baseYs = base?.dpi?.y;
  const changed = (value, old) => base === undefined || !same(value, old);
  if (xs.length === 0 && changed(xs, baseXs ?? [])) problems.push("at least one DPI level is needed");
  if (xs.length > (caps.dpi?.maxLevel ?? 5)) problems.push(`at most ${caps.dpi?.maxLevel} DPI levels`);
  xs.forEach((x, i) => {
    const p = changed(x, baseXs?.[i]) ? rangeProblem(x, dpiRange, linked ? `DPI level ${i + 1}` : `DPI level ${i + 1} X`) : null;
    if (p) problems.push(p);
    // A Y of 0 follows X.
    const q = linked || !changed(ys[i], baseYs?.[i]) || ys[i] === 0 ? null : rangeProblem(ys[i], dpiRange, `DPI level ${i + 1} Y`);
    if (q) problems.push(q);
  });
  const selected = profile.dpi?.selectedDpi;
  if (selected !== undefined && selected !== 255 && selected >= xs.length && changed(selected, base?.dpi?.selectedDpi))
    problems.push("the selected DPI level does not exist");
  const ranged = [
    ["angleSnapping", caps.angleSnappingRange, "Angle snapping"],
    ["angleTuning", caps.angleTuningRange, "Angle tuning"],
    ["liftDistance", caps.liftDistanceRange, "Lift distance"],
    ["clickThreshold", caps.clickThresholdRange, "Click delay"],
  ];
  for (const [member, range, what] of ranged)
    if (profile[member] !== undefined && range && changed(profile[member], base?.[member])) {
      const p = rangeProblem(profile[member], range, what);
      if (p) problems.push(p);
    }
  const baseValues = base?.buttonValues ?? [];
  (profile.buttonValues ?? []).forEach((v, i) => {
    if (!changed(v, baseValues[i])) return;
    if (v && typeof v === "object" && v.action === 14 && !keyNameSet.has(v.key)) problems.push(`Button ${i + 1}: unknown key "${v.key}"`);
    if (v && typeof v === "object" && v.action === 15) problems.push(...macroProblems(v.macro ?? [], "mouse", caps, `Button ${i + 1} macro`));
  });
  return problems;
}
