// The server's library of named macros (their text form), beside the
// profile library; what is loaded goes to the editor that asked for it.
import { connection, update } from "./store.js";

const waiting = new Map();

connection.onStatus((status) => {
  if (status === "open") connection.send("getMacroLibrary");
});
connection.on("macroLibrary", (m) => update({ macroLibrary: Array.isArray(m.macros) ? m.macros : [] }));
connection.on("libraryMacro", (m) => {
  const then = waiting.get(m.requestId);
  waiting.delete(m.requestId);
  if (then && typeof m.text === "string") then(m.text);
});

export const saveLibraryMacro = (name, text) => connection.send("saveLibraryMacro", { name, text });
export const removeLibraryMacro = (name) => connection.send("removeLibraryMacro", { name });
export function loadLibraryMacro(name, then) {
  const id = connection.send("loadLibraryMacro", { name });
  if (id !== null) waiting.set(id, then);
}
