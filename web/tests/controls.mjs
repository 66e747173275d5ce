// Every control of every page and the browser test that uses it. The
// inventory test (controls.test.mjs) lists the controls each page shows, by
// role and accessible name as a screen reader finds them, and fails on one
// that no entry here matches, or on an entry whose test does not exist.
//
// A new control: add its entry here, next to its page, naming the test (file
// and title) that clicks or fills it and then checks the visible text and
// what the device holds. `name` is the exact accessible name or, for a family
// of controls (one per button, level or device), a regular expression.

const app = "app.test.mjs";
const controls = "controls.test.mjs";
const macros = "macros.test.mjs";

export const registry = [
  // Every page
  { page: "*", role: "tab", name: /^(Devices|Mouse|Keyboard|Live|Library|History|Automation|Firmware)$/, file: app, test: "no page has serious accessibility violations" },

  // Devices
  { page: "Devices", role: "combobox", name: /^Firmware mode of /, file: app, test: "follows a device that switches to its boot loader and back" },
  { page: "Devices", role: "button", name: /^Reset /, file: app, test: "a reset asks first, then gives the device its factory profiles" },

  // Mouse
  { page: "Mouse", role: "combobox", name: "Mouse", file: controls, test: "every DPI field says the mouse's own range and step" },
  { page: "Mouse", role: "button", name: /^Profile \d( \(active\))?$/, file: controls, test: "Make profile 2 active selects it in the mouse" },
  { page: "Mouse", role: "button", name: /^Make profile \d active$/, file: controls, test: "Make profile 2 active selects it in the mouse" },
  { page: "Mouse", role: "button", name: "Add profile", file: app, test: "a profile added and deleted in the app is added and deleted in the device" },
  { page: "Mouse", role: "button", name: /^Delete profile \d$/, file: app, test: "a profile added and deleted in the app is added and deleted in the device" },
  { page: "Mouse", role: "spinbutton", name: /^DPI level \d( [XY])?$/, file: app, test: "a DPI level written through the app is what the Tarvik holds, linked and apart" },
  { page: "Mouse", role: "checkbox", name: "Same DPI for X and Y", file: app, test: "a DPI level written through the app is what the Tarvik holds, linked and apart" },
  { page: "Mouse", role: "button", name: /^Button \d+ \(.+\): /, file: app, test: "a button clicked on the picture is the one assigned, and a pressed Ctrl+B is its key" },
  { page: "Mouse", role: "button", name: /^(Logo|Wheel) light/, file: app, test: "a button clicked on the picture is the one assigned, and a pressed Ctrl+B is its key" },
  { page: "Mouse", role: "button", name: /^Remove DPI level \d$/, file: controls, test: "a DPI level removed and added again is what the mouse holds" },
  { page: "Mouse", role: "button", name: "Add DPI level", file: controls, test: "a DPI level removed and added again is what the mouse holds" },
  { page: "Mouse", role: "combobox", name: "Selected DPI level", file: controls, test: "the selected DPI level is what the mouse holds" },
  { page: "Mouse", role: "textbox", name: "Logo colour", file: app, test: "the logo colour" /* one of the settings table's cases */ },
  { page: "Mouse", role: "textbox", name: "Wheel colour", file: controls, test: "an LED effect chosen in the app is what the mouse holds" },
  { page: "Mouse", role: "combobox", name: /^(Logo|Wheel) effect$/, file: controls, test: "an LED effect chosen in the app is what the mouse holds" },
  { page: "Mouse", role: "combobox", name: /^Assign button \d+$/, file: app, test: "button 2" },
  { page: "Mouse", role: "combobox", name: "Polling rate", file: app, test: "the polling rate" },
  { page: "Mouse", role: "spinbutton", name: /^(Angle snapping|Angle tuning|Lift distance|Click delay)$/, file: controls, test: "the sensor settings written through the app are what the mouse holds" },
  { page: "Mouse", role: "checkbox", name: "Heart-rate sensor", file: controls, test: "the heart-rate sensor switched in the app is what the Olren Sense holds" },
  { page: "Mouse", role: "button", name: "Apply changes", file: app, test: "a DPI level written through the app is what the Tarvik holds" },
  { page: "Mouse", role: "button", name: "Discard changes", file: app, test: "a DPI the device would refuse is refused before anything is sent" },

  // The macro editor, on the Mouse and Keyboard pages alike
  { page: "*", role: "spinbutton", name: /^.+ macro event \d+ delay$/, file: macros, test: "a recording of a and b, one wait edited, is what the Tarvik holds" },
  { page: "*", role: "button", name: /^(Record|Stop recording) .+ macro$/, file: macros, test: "a recording of a and b, one wait edited, is what the Tarvik holds" },
  { page: "*", role: "combobox", name: /^.+ macro event \d+ (action|key)$/, file: macros, test: "timeline steps: duplicate, insert, move, remove, every wait and scaling, as the Tarvik then holds them" },
  { page: "*", role: "button", name: /^(Move .+ macro event \d+ (up|down)|Duplicate .+ macro event \d+|Insert after .+ macro event \d+|Remove .+ macro event \d+)$/, file: macros, test: "timeline steps: duplicate, insert, move, remove, every wait and scaling, as the Tarvik then holds them" },
  { page: "*", role: "spinbutton", name: /^.+ macro (every wait|scale waits|fixed wait)$/, file: macros, test: "timeline steps: duplicate, insert, move, remove, every wait and scaling, as the Tarvik then holds them" },
  { page: "*", role: "button", name: /^(Set every wait|Scale waits)$/, file: macros, test: "timeline steps: duplicate, insert, move, remove, every wait and scaling, as the Tarvik then holds them" },
  { page: "*", role: "radio", name: /^(keep the recorded waits|one fixed wait|no waits)$/, file: macros, test: "timeline steps: duplicate, insert, move, remove, every wait and scaling, as the Tarvik then holds them" },
  { page: "*", role: "button", name: /^Add event to .+ macro$/, file: app, test: "a macro made in the app is stored and assigned to the button" },
  { page: "*", role: "button", name: /^(Undo in .+ macro|Export to text|Import text|Keep in the macro library|Use the kept macro|Delete the kept macro)$/, file: macros, test: "export then import gives the same macro; one past the limit cannot be applied" },
  { page: "*", role: "textbox", name: /^.+ macro (text|keep as)$/, file: macros, test: "export then import gives the same macro; one past the limit cannot be applied" },
  { page: "*", role: "combobox", name: /^.+ macro kept macro$/, file: macros, test: "export then import gives the same macro; one past the limit cannot be applied" },
  { page: "Mouse", role: "checkbox", name: /^.+ macro fast playback$/, file: macros, test: "the limits shown are the Tarvik's" },

  // Keyboard
  { page: "Keyboard", role: "button", name: /^Keyboard profile \d( \(active\))?$/, file: controls, test: "Make keyboard profile 2 active selects it in the keyboard" },
  { page: "Keyboard", role: "button", name: /^Make keyboard profile \d active$/, file: controls, test: "Make keyboard profile 2 active selects it in the keyboard" },
  { page: "Keyboard", role: "button", name: "Add keyboard profile", file: app, test: "a keyboard profile added and deleted in the app is added and deleted in the keyboard" },
  { page: "Keyboard", role: "button", name: /^Delete keyboard profile \d$/, file: app, test: "a keyboard profile added and deleted in the app is added and deleted in the keyboard" },
  { page: "Keyboard", role: "combobox", name: "Lighting effect", file: controls, test: "the keyboard's lighting written through the app is what it holds" },
  { page: "Keyboard", role: "spinbutton", name: "Intensity", file: controls, test: "the keyboard's lighting written through the app is what it holds" },
  { page: "Keyboard", role: "textbox", name: "Effect colour", file: controls, test: "the keyboard's lighting written through the app is what it holds" },
  { page: "Keyboard", role: "textbox", name: "Key colour", file: app, test: "a key coloured on the picture is that colour in the keyboard" },
  { page: "Keyboard", role: "button", name: "Colour the chosen keys", file: app, test: "a key coloured on the picture is that colour in the keyboard" },
  { page: "Keyboard", role: "button", name: /^\w+ key, #[0-9A-F]{6}$/, file: app, test: "a key coloured on the picture is that colour in the keyboard" },
  { page: "Keyboard", role: "button", name: "Fill all keys", file: controls, test: "Fill all keys colours every key and Clear choice chooses none" },
  { page: "Keyboard", role: "button", name: "Clear choice", file: controls, test: "Fill all keys colours every key and Clear choice chooses none" },
  { page: "Keyboard", role: "radio", name: /^(remaps it|chooses it for colouring)$/, file: app, test: "a key clicked on the picture is remapped in the keyboard" },
  { page: "Keyboard", role: "combobox", name: "Key to remap", file: app, test: "a key remapped to a macro in the app holds that macro in the keyboard" },
  { page: "Keyboard", role: "button", name: "Remap key", file: app, test: "a key remapped to a macro in the app holds that macro in the keyboard" },
  { page: "Keyboard", role: "button", name: "Apply changes", file: app, test: "a key coloured on the picture is that colour in the keyboard" },
  { page: "Keyboard", role: "button", name: "Discard changes", file: controls, test: "the keyboard's lighting written through the app is what it holds" },

  // The keyboard's own macro controls
  { page: "Keyboard", role: "spinbutton", name: /^.+ macro (repeat count|wait after the last event)$/, file: macros, test: "a recording with a repeat count, stopped by holding Escape, is what the keyboard holds, rounded as shown" },
  { page: "Keyboard", role: "checkbox", name: /^.+ macro fast playback$/, file: macros, test: "a recording with a repeat count, stopped by holding Escape, is what the keyboard holds, rounded as shown" },

  // Automation
  { page: "Automation", role: "button", name: "Pick from what is focused now", file: "automation.test.mjs", test: "a rule picked from the focused window switches the mouse, and the default switches back" },
  { page: "Automation", role: "textbox", name: /^(Rule name|Application id|Title \(regular expression\)|Executable)$/, file: controls, test: "a rule on the window's title switches its mouse, one for another program does not, and no default changes nothing" },
  { page: "Automation", role: "combobox", name: /^(XWayland|Mouse|Profile slot|Load from the library|Default mouse|Default profile slot)$/, file: controls, test: "a rule on the window's title switches its mouse, one for another program does not, and no default changes nothing" },
  { page: "Automation", role: "button", name: /^(Add rule|Set default|Change nothing by default|Remove .+|Move .+ up)$/, file: controls, test: "a rule on the window's title switches its mouse, one for another program does not, and no default changes nothing" },

  // Live
  { page: "Live", role: "button", name: /^(Start|Stop) live metrics$/, file: app, test: "charts receive points while the emulated mouse is used" },

  // Library
  { page: "Library", role: "combobox", name: /^(Device|Profile slot)$/, file: app, test: "a profile kept, downloaded, loaded into another slot, uploaded and deleted" },
  { page: "Library", role: "textbox", name: "Library name", file: app, test: "a profile kept, downloaded, loaded into another slot, uploaded and deleted" },
  { page: "Library", role: "button", name: /^(Save to library|Upload profile file|Download profile file)$/, file: app, test: "a profile kept, downloaded, loaded into another slot, uploaded and deleted" },
  { page: "Library", role: "button", name: /^(Load .* into profile \d|Delete .*)$/, file: app, test: "a profile kept, downloaded, loaded into another slot, uploaded and deleted" },

  // History
  { page: "History", role: "button", name: /^(Show|Delete) session of /, file: app, test: "a recorded session appears with its figures, charts and applications, and is deleted after confirming" },

  // Firmware
  { page: "Firmware", role: "combobox", name: "Device to update", file: app, test: "an upload runs to 100 % and the new version shows" },
  { page: "Firmware", role: "button", name: /^(Firmware file|Upload firmware)$/, file: app, test: "an upload runs to 100 % and the new version shows" },
];

// The entries that match a control seen on `page`.
export function entriesFor(page, role, name) {
  return registry.filter(
    (e) =>
      (e.page === "*" || e.page === page) &&
      e.role === role &&
      (typeof e.name === "string" ? e.name === name : e.name.test(name)),
  );
}
