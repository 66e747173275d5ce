export function HistoryView() { return <p>Coming.</p>; }
