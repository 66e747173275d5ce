// What a firmware file carries, read in the browser before anything is sent.

export const MAX_FIRMWARE_BYTES = 0x3ffff;

// Target ids of the container's entries by device word, and the name the
// image list shows. By word, not by the device's model name: the older
// Tarvik is called "Tarvik" too, and its images are not the Tarvik's.
const MODELS = [
  ["tarvik", 1, "Tarvik"], ["olrensense", 2, "Olren Sense"], ["pelago", 3, "Pelago"], ["lumo", 4, "Lumo"],
  ["old_tarvik", 5, "Old Tarvik"], ["olren_classic", 6, "Olren Classic"], ["olrenpro", 8, "Olren Pro"],
];
const targetIds = Object.fromEntries(MODELS.map(([word, id]) => [word, id]));
const modelOf = Object.fromEntries(MODELS.map(([, id, name]) => [id, name]));

// The image of a read file that the named device takes, or undefined.
export const imageFor = (info, deviceWord) => info?.images?.find((i) => i.target === targetIds[deviceWord]);

// A version marker some images carry: "ZVFW", major, minor.
function markedVersion(bytes) {
  for (let i = 0; i + 6 <= bytes.length; i++)
    if (bytes[i] === 0x5a && bytes[i + 1] === 0x56 && bytes[i + 2] === 0x46 && bytes[i + 3] === 0x57) return `${bytes[i + 4]}.${bytes[i + 5]}`;
  return null;
}

// A .zvr container: a count at 4, then 16-byte entries (target id, offset,
// length, unused), little-endian.
export function readContainer(bytes) {
  if (bytes.length < 6) return { problem: "the file is too short to be a .zvr container" };
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const count = view.getUint16(4, true);
  if (6 + 16 * count > bytes.length) return { problem: "the container's table runs past the end of the file" };
  const images = [];
  for (let i = 0; i < count; i++) {
    const at = 6 + 16 * i;
    const target = view.getInt32(at, true);
    const offset = view.getUint32(at + 4, true);
    const length = view.getUint32(at + 8, true);
    if (offset + length > bytes.length) return { problem: `image ${i + 1} runs past the end of the file` };
    images.push({ target, model: modelOf[target] ?? `target ${target}`, length, version: markedVersion(bytes.subarray(offset, offset + length)) });
  }
  return { images };
}

// Intel HEX: ":" records with a length, address, type, data and checksum.
export function readIntelHex(text) {
  const lines = text.split(/\r?\n/).filter((l) => l.trim() !== "");
  let bytes = 0;
  let sawEnd = false;
  for (const [n, line] of lines.entries()) {
    if (!/^:([0-9A-Fa-f]{2})+$/.test(line.trim())) return { problem: `line ${n + 1} is not an Intel HEX record` };
    const data = line.trim().slice(1).match(/../g).map((h) => parseInt(h, 16));
    if (data.length < 5 || data[0] + 5 !== data.length) return { problem: `line ${n + 1} has the wrong length` };
    if (data.reduce((a, b) => a + b, 0) % 256 !== 0) return { problem: `line ${n + 1} has a wrong checksum` };
    if (data[3] === 0) bytes += data[0];
    if (data[3] === 1) sawEnd = true;
  }
  if (!sawEnd) return { problem: "the file has no end record" };
  return { images: [{ target: targetIds.lumo, model: "Lumo", length: bytes, version: null }] };
}

export function describeFirmware(name, bytes) {
  if (bytes.length === 0) return { problem: "the file is empty" };
  // The container around a HEX file adds 22 bytes.
  if (bytes.length > MAX_FIRMWARE_BYTES - (/\.hex$/i.test(name) ? 22 : 0))
    return { problem: `the file is larger than ${MAX_FIRMWARE_BYTES} bytes` };
  if (/\.zvr$/.test(name)) return readContainer(bytes);
  if (/\.hex$/i.test(name)) return readIntelHex(new TextDecoder().decode(bytes));
  return { problem: "choose a .zvr file, or the keyboard's .hex file" };
}

export const resultText = {
  FlashResult_Succeeded: "The update succeeded.",
  FlashResult_NotReady: "The device's boot loader was not ready; nothing was written.",
  FlashResult_AlreadyStarted: "The device was already being updated.",
  FlashResult_TransferFailed: "The transfer failed; the device stays in its boot loader. Try again.",
  FlashResult_UnexpectedlyStopped: "The device stopped the update; try again.",
  FlashResult_FileFailed: "The file was refused: it holds no image for this device, or could not be read.",
  FlashResult_Failed: "The update failed.",
};

// The server takes a .zvr container: the keyboard's HEX text travels as the
// container's image for the keyboard.
export function uploadBody(name, bytes) {
  if (!/\.hex$/i.test(name)) return bytes;
  const body = new Uint8Array(6 + 16 + bytes.length);
  const view = new DataView(body.buffer);
  view.setUint16(4, 1, true);
  view.setInt32(6, targetIds.lumo, true);
  view.setUint32(10, 6 + 16, true);
  view.setUint32(14, bytes.length, true);
  body.set(bytes, 6 + 16);
  return body;
}

// "major.minor" as two numbers (0.11 is above 0.9), or null.
export function parseVersion(text) {
  const m = /^(\d+)\.(\d+)$/.exec(String(text ?? "").trim());
  return m ? [Number(m[1]), Number(m[2])] : null;
}
export function compareVersions(a, b) {
  return a[0] - b[0] || a[1] - b[1];
}

// A mouse's update that reaches or leaves 0.11 makes the server reset every
// profile afterwards (an update from 0.11 to 0.11 counts).
const PROFILE_RESET_AT = [0, 11];
export function resetsProfiles(from, to) {
  const below = (v) => compareVersions(v, PROFILE_RESET_AT) <= 0;
  const above = (v) => compareVersions(v, PROFILE_RESET_AT) >= 0;
  return (below(from) && above(to)) || (above(from) && below(to));
}

// What the user should know before an update: a downgrade, and the profile
// reset. `next` is the image's own version when it carries one.
export function updateWarnings({ productType, current, next }) {
  const from = parseVersion(current);
  const to = parseVersion(next);
  const warnings = {};
  if (from && to && compareVersions(to, from) < 0) warnings.downgrade = true;
  if (productType === "mouse" && from) {
    if (to) {
      if (resetsProfiles(from, to)) warnings.resetsProfiles = "certain";
    } else if (compareVersions(from, PROFILE_RESET_AT) <= 0) {
      // Without a marker the new version is unknown: from 0.11 or below, most updates reset.
      warnings.resetsProfiles = "possible";
    }
  }
  return warnings;
}
