export function KeyboardView() { return <p>Coming.</p>; }
