export function FirmwareView() { return <p>Coming.</p>; }
