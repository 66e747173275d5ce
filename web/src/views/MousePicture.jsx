// A drawing of the mouse seen from above: each button and LED the profile
// has is a control on it. A button opens its assignment; an LED opens its
// colour. The LEDs are lit in their colour and effect.

// Body outlines (viewBox 0 0 200 320): our own simple drawings.
const BODIES = {
  // Right-handed: a thumb rest on the left, the right side falls away.
  Tarvik: "M100 12 C150 12 178 50 178 120 C178 200 168 262 132 296 C112 314 82 314 64 300 C40 282 30 250 26 214 C12 200 10 178 20 160 C22 100 36 12 100 12 Z",
  // Symmetric, a little wider at the back for the palm on the sensor.
  "Olren Sense": "M100 10 C152 10 176 52 176 124 C176 210 164 268 134 298 C116 316 84 316 66 298 C36 268 24 210 24 124 C24 52 48 10 100 10 Z",
  // Small and narrow: a travel mouse.
  Pelago: "M100 28 C142 28 160 62 160 126 C160 206 150 262 126 288 C112 302 88 302 74 288 C50 262 40 206 40 126 C40 62 58 28 100 28 Z",
};
const GENERIC = BODIES["Olren Sense"];

// Where each button id sits, as a shape of its own.
const ZONES = {
  leftbutton: { d: "M98 16 C60 18 40 52 38 120 L98 124 Z", label: [66, 80] },
  rightbutton: { d: "M102 16 C140 18 164 52 166 120 L102 124 Z", label: [134, 80] },
  middlebutton: { rect: [91, 46, 18, 34, 8], label: null },
  wheelup: { d: "M92 42 L100 30 L108 42 Z", label: null },
  wheeldown: { d: "M92 84 L100 96 L108 84 Z", label: null },
  buttonsix: { rect: [92, 102, 16, 10, 3], label: null },
  buttonseven: { rect: [92, 116, 16, 10, 3], label: null },
  buttoneight: { rect: [92, 130, 16, 10, 3], label: null },
  forwardbutton: { rect: [16, 150, 14, 30, 5], label: null },
  backbutton: { rect: [16, 184, 14, 30, 5], label: null },
};
// The wheel's light is a ring wide enough around the wheel (drawn over it)
// to be clicked beside it.
const LED_PLACES = { logo: { circle: [100, 238, 18] }, wheel: { rect: [80, 36, 40, 56, 16] } };
// The side buttons sit on each body's left edge.
const SIDE_X = { "Olren Sense": 22, Pelago: 38 };

function zoneOf(model, id) {
  const zone = ZONES[id];
  const x = SIDE_X[model];
  if (zone?.rect && x !== undefined && (id === "forwardbutton" || id === "backbutton")) return { ...zone, rect: [x, ...zone.rect.slice(1)] };
  return zone;
}

// How an LED with this effect is drawn: its colour, dark, or animated.
export function ledLook(effect, color) {
  switch (effect) {
    case "off":
      return { fill: "#2b2d33", className: "" };
    case "pulse":
    case "breath":
      return { fill: color, className: "led-pulse" };
    case "rainbow":
      return { fill: "#ff3b30", className: "led-rainbow" };
    case "dpi":
      return { fill: color, className: "led-dpi" };
    default:
      return { fill: color, className: "" };
  }
}

function Shape({ spec, ...props }) {
  if (spec.rect) {
    const [x, y, w, h, r] = spec.rect;
    return <rect x={x} y={y} width={w} height={h} rx={r} {...props} />;
  }
  if (spec.circle) {
    const [cx, cy, r] = spec.circle;
    return <circle cx={cx} cy={cy} r={r} {...props} />;
  }
  return <path d={spec.d} {...props} />;
}

const isMain = (b) => b.id === "leftbutton" || b.id === "rightbutton";

function activate(e, action) {
  if (e.key === "Enter" || e.key === " ") {
    e.preventDefault();
    action();
  }
}

export function MousePicture({ model, buttons, leds, selected, onButton, onLed }) {
  const body = BODIES[model] ?? GENERIC;
  const wheelLed = leds.find((l) => l.name === "wheel");
  const button = (b) => {
    const zone = zoneOf(model, b.id);
    if (!zone) return null;
    // The wheel's own light shows through the middle button.
    const lit = b.id === "middlebutton" && wheelLed;
    return (
      <Shape spec={zone} key={b.id} class={`mouse-button${b.slot === selected ? " chosen" : ""}${lit ? " over-led" : ""}`}
        role="button" tabIndex={0} aria-label={`Button ${b.slot + 1} (${b.text}): ${b.assigned}`} aria-pressed={b.slot === selected ? "true" : "false"}
        clip-path={isMain(b) ? `url(#${clip})` : undefined} onClick={() => onButton(b.slot)} onKeyDown={(e) => activate(e, () => onButton(b.slot))}>
        <title>{`Button ${b.slot + 1} (${b.text}): ${b.assigned}`}</title>
      </Shape>
    );
  };
  const clip = `mouse-outline-${String(model).replace(/[^A-Za-z0-9]/g, "")}`;
  return (
    <svg class="mouse-picture" viewBox="0 0 200 320" role="group" aria-label={`The ${model}: its buttons and lights`}>
      {/* The main buttons end where the body does (a click outside it hits nothing). */}
      <defs><clipPath id={clip}><path d={body} /></clipPath></defs>
      <path d={body} class="mouse-body" />
      {/* Left and right lie under the lights; the wheel and the rest over them. */}
      {buttons.filter(isMain).map(button)}
      {leds.map((led) => {
        const place = LED_PLACES[led.name];
        if (!place) return null;
        const look = ledLook(led.effect, led.color);
        return (
          <Shape spec={place} key={`led-${led.name}`} class={`mouse-led ${look.className}`} style={{ fill: look.fill, color: look.fill }}
            role="button" tabIndex={0} aria-label={`${led.text} light: ${led.color}, ${led.effect}`} onClick={() => onLed(led.index)}
            onKeyDown={(e) => activate(e, () => onLed(led.index))}>
            <title>{`${led.text} light: ${led.color}, ${led.effect}`}</title>
          </Shape>
        );
      })}
      {buttons.filter((b) => !isMain(b)).map(button)}
      {buttons.filter((b) => ZONES[b.id]?.label).map((b) => (
        <text x={ZONES[b.id].label[0]} y={ZONES[b.id].label[1]} class="mouse-label" aria-hidden="true">{b.slot + 1}</text>
      ))}
    </svg>
  );
}
