// The Automation page in Chromium against the real zvr and the emulator:
// rules made there switch the emulated mouse when the focus moves.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync, statSync } from "node:fs";
import { createRequire } from "node:module";
import { join } from "node:path";
import { Emulator, Server, launchBrowser, reportFocus, screenshot, waitFor } from "./harness.mjs";

const require = createRequire(import.meta.url);
const axeSource = readFileSync(require.resolve("axe-core/axe.min.js"), "utf8");

let emulator, server, browser, page;
const pageErrors = [];

// The outside source, as a user's script would report the focus.
const setFocus = (appId, title) => reportFocus(page, server, appId, title);

async function selected() {
  return (await emulator.state("tarvik")).selectedProfile;
}

before(async () => {
  emulator = await new Emulator().start("tarvik");
  server = await new Server(emulator).start();
  browser = await launchBrowser();
  page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  page.on("pageerror", (e) => pageErrors.push(e));
  await page.goto(server.appUrl);
  await page.getByRole("status").filter({ hasText: "Connected" }).waitFor();
});

after(async () => {
  await browser?.close();
  await server?.stop();
  await emulator?.stop();
});

test("a rule picked from the focused window switches the mouse, and the default switches back", async () => {
  await page.getByRole("tab", { name: "Automation" }).click();
  const now = page.getByRole("definition").filter({ hasText: /no desktop focus source/ });
  await now.waitFor();
  await setFocus("org.example.Game", "Level 1");
  await page.getByText("org.example.Game — Level 1").waitFor();

  await page.getByRole("button", { name: "Pick from what is focused now" }).click();
  assert.equal(await page.getByRole("textbox", { name: "Application id" }).inputValue(), "org.example.Game");
  await page.getByRole("textbox", { name: "Rule name" }).fill("game");
  await page.getByRole("combobox", { name: "Profile slot", exact: true }).selectOption({ label: "Profile 3" });
  await page.getByRole("button", { name: "Add rule" }).click();
  const rules = page.getByRole("table", { name: "Rules in order" });
  await rules.getByRole("row", { name: /game \(matches now\).*app org\.example\.Game.*tarvik profile 3/ }).waitFor();
  // New rules apply to the window focused now.
  await waitFor(async () => (await selected()) === 2, "profile 3 selected");
  const file = join(emulator.directory, "config", "zvr", "rules.json");
  assert.equal(statSync(file).mode & 0o777, 0o600);
  assert.deepEqual(JSON.parse(readFileSync(file, "utf8")).rules[0].actions, [{ device: "tarvik", slot: 2 }]);
  await page.getByRole("table", { name: "Recent switches" }).getByRole("row", { name: /org\.example\.Game.*game.*selected/ }).waitFor();

  await page.getByRole("combobox", { name: "Default profile slot" }).selectOption({ label: "Profile 1" });
  await page.getByRole("button", { name: "Set default" }).click();
  await rules.getByRole("row", { name: /^default.*tarvik profile 1/ }).waitFor();
  await setFocus("org.example.Editor", "notes");
  await waitFor(async () => (await selected()) === 0, "profile 1 selected again");
  await rules.getByRole("row", { name: /default \(matches now\)/ }).waitFor();
  await screenshot(page, "automation");

  await page.evaluate(axeSource);
  const violations = await page.evaluate(async () => (await window.axe.run(document)).violations);
  const serious = violations.filter((v) => v.impact === "serious" || v.impact === "critical");
  assert.deepEqual(serious.map((v) => v.id), []);

  await page.setViewportSize({ width: 800, height: 800 });
  const overflow = await page.evaluate(() => document.documentElement.scrollWidth - document.documentElement.clientWidth);
  assert.ok(overflow <= 0, `the page scrolls by ${overflow} px at 800 px`);
  await page.setViewportSize({ width: 1280, height: 800 });

  await page.getByRole("button", { name: "Remove game" }).click();
  await rules.getByRole("row", { name: /^game/ }).waitFor({ state: "detached" });
  assert.deepEqual(JSON.parse(readFileSync(file, "utf8")).rules, []);
  assert.deepEqual(pageErrors, []);
});
