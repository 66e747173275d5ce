// A mouse without fast playback (the Pelago): a text that asks for it is
// refused, rather than setting a flag the page offers no box to clear.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { Emulator, Server, launchBrowser, screenshot } from "./harness.mjs";

let emulator, server, browser, page;
const pageErrors = [];

before(async () => {
  emulator = await new Emulator().start("pelago");
  server = await new Server(emulator).start();
  browser = await launchBrowser();
  page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
  page.on("pageerror", (e) => pageErrors.push(e));
  await page.goto(server.appUrl);
  await page.getByRole("status").filter({ hasText: "Connected" }).waitFor();
});

after(async () => {
  if (page) await screenshot(page, "macros-nofast-last");
  await browser?.close();
  await server?.stop();
  await emulator?.stop();
  assert.deepEqual(pageErrors, []);
});

test("a fast text is refused on the Pelago and its waits stay editable", async () => {
  const name = "Button 5 macro";
  await page.getByRole("tab", { name: "Mouse" }).click();
  await page.getByRole("combobox", { name: "Assign button 5" }).selectOption({ label: "Macro" });
  await page.getByLabel(`${name} limits`).filter({ hasText: "no fast playback on this mouse" }).waitFor();
  await page.getByText("Text form").first().click();
  await page.getByLabel(`${name} text`).fill("fast\ndown KeyA\nup KeyA\n");
  await page.getByRole("button", { name: "Import text" }).click();
  await page.getByRole("alert").filter({ hasText: "this mouse has no fast playback" }).waitFor();
  assert.equal(await page.getByRole("spinbutton", { name: `${name} event 2 delay` }).isDisabled(), false);
  await page.getByRole("button", { name: "Export to text" }).click();
  assert.doesNotMatch(await page.getByLabel(`${name} text`).inputValue(), /fast/);
});
