export function LiveView() { return <p>Coming.</p>; }
