// The settings pages against a station with one parcel measured: the device
// configuration with language and units, and each page's own requests.
import { test, before, after, beforeEach } from "node:test";
import assert from "node:assert/strict";
import { Station } from "./station.js";
import { openBrowser, openPage, screenshot } from "./browser.js";

let station;
let browser;
let page;

before(async () => {
  station = await new Station().start({ scenario: "parcel", interval: 700 });
  browser = await openBrowser();
  page = await openPage(browser, station.url + "/#/settings/device");
});

after(async () => {
  await browser?.close();
  await station?.stop();
});

// Errors stay until closed; each test looks only at its own.
beforeEach(() => page?.evaluate(() => document.getElementById("notices").replaceChildren()));

const noErrors = async () => assert.deepEqual(await page.locator(".notice.error").allTextContents(), []);

async function saveDevice(change) {
  await page.goto(station.url + "/#/settings/device");
  const form = page.locator("#device-form");
  await form.locator('select[name="SystemLanguage"]').waitFor();
  await change(form);
  // Only this save's confirmation counts, not one left from an earlier save.
  await page.evaluate(() => document.getElementById("notices").replaceChildren());
  await form.locator('button[type="submit"]').click();
  await page.locator(".notice.info").first().waitFor();
}

test("a configuration change persists across a reload", async (t) => {
  const missing = await station.missing("GET /api/configuration/", "POST /api/configuration/");
  if (missing) return t.skip(missing);
  await saveDevice(async (form) => {
    await form.locator('select[name="VolumeUnits"]').selectOption("1");
    await form.locator('input[name="ShowGrid"]').check();
    await form.locator('input[name="usescanner"]').uncheck();
  });
  await page.reload();
  const form = page.locator("#device-form");
  await page.waitForFunction(() => document.querySelector('#device-form select[name="VolumeUnits"]')?.value === "1");
  assert.equal(await form.locator('input[name="ShowGrid"]').isChecked(), true);
  assert.equal(await form.locator('input[name="usescanner"]').isChecked(), false);
  const stored = await station.json("/api/configuration/");
  assert.equal(stored.VolumeUnits, 1);
  assert.equal(stored.ShowGrid, true);
  assert.equal(stored.usescanner, undefined, "false is left out of the reply");
  // No time was set, so the clock was left alone.
  await noErrors();
});

test("switching units changes the shown values", async (t) => {
  const missing = await station.missing("GET /api/configuration/", "POST /api/configuration/", "POST /api/mesure");
  if (missing) return t.skip(missing);
  const record = await station.storeMeasurement({ barcode: "4601234567890", weight: "12345", long: "352", width: "240",
    height: "125" });
  const cell = (field) => page.locator(`#history-rows tr[data-id="${record.id}"] [data-field="${field}"]`);
  const shown = async (texts) => {
    for (const [field, text] of Object.entries(texts)) assert.equal(await cell(field).textContent(), text, field);
  };
  await saveDevice(async (form) => {
    await form.locator('select[name="MesureUnits"]').selectOption("0");
    await form.locator('select[name="WeightUnits"]').selectOption("0");
    await form.locator('select[name="VolumeUnits"]').selectOption("0");
  });
  await page.goto(station.url + "/#/history");
  await cell("weight").waitFor();
  await shown({ weight: "12345 g", sizes: "0.352 × 0.24 × 0.125 m", volume: "10.56 l" });

  await saveDevice(async (form) => {
    await form.locator('select[name="MesureUnits"]').selectOption("1");
    await form.locator('select[name="WeightUnits"]').selectOption("1");
    await form.locator('select[name="VolumeUnits"]').selectOption("1");
  });
  await page.goto(station.url + "/#/history");
  await cell("weight").waitFor();
  await shown({ weight: "12.345 kg", sizes: "352 × 240 × 125 mm", volume: "0.0106 m³" });

  // An edit is typed in the shown units and stored in grams and millimetres.
  await page.locator(`#history-rows tr[data-id="${record.id}"] button.edit`).click();
  const editing = page.locator(`#edit-dialog form[data-id="${record.id}"]`);
  assert.equal(await editing.locator('input[name="weight"]').inputValue(), "12.345");
  await editing.locator('input[name="weight"]').fill("2,5");
  await editing.locator("button.save").click();
  await cell("weight").filter({ hasText: "2.5 kg" }).waitFor();
  assert.equal((await station.json(`/api/mesure/${record.id}`))[0].weight, "2500");
  // The live view follows the same units.
  await page.goto(station.url + "/#/live");
  await page.locator('#last-details [data-field="weight"]', { hasText: "kg" }).waitFor();
});

test("switching the language to Russian changes the texts", async (t) => {
  const missing = await station.missing("GET /api/configuration/", "POST /api/configuration/");
  if (missing) return t.skip(missing);
  await saveDevice((form) => form.locator('select[name="SystemLanguage"]').selectOption("ru"));
  await page.locator('header nav a[href="#/history"]', { hasText: "История" }).waitFor();
  assert.equal(await page.locator("html").getAttribute("lang"), "ru");
  assert.equal(await page.locator(".tabs a.active").textContent(), "Устройство");
  await page.goto(station.url + "/#/live");
  await page.reload();
  await page.locator("#measure-now", { hasText: "Измерить" }).waitFor();
  await screenshot(page, "live-ru.png");
  await saveDevice((form) => form.locator('select[name="SystemLanguage"]').selectOption("en"));
  await page.locator('header nav a[href="#/history"]', { hasText: "History" }).waitFor();
});

test("calibration: the values load, save, and the core confirms a calibration", async (t) => {
  const missing = await station.missing("GET /api/calibration/", "POST /api/calibration/", "GET /api/calibrationtrigger");
  if (missing) return t.skip(missing);
  await page.goto(station.url + "/#/settings/calibration");
  const gain = page.locator('#calibration-form input[name="digital_gain"]');
  await gain.waitFor();
  await gain.fill("7");
  await page.locator('#calibration-form button[type="submit"]').click();
  await page.locator(".notice.info", { hasText: "Calibration saved" }).waitFor({ timeout: 10000 });
  assert.equal((await station.json("/api/calibration/")).digital_gain, 7);
  await page.locator("#calibrate").click();
  await page.locator("#calibration-result", { hasText: "Calibration done." }).waitFor({ timeout: 10000 });
  await noErrors();
});

test("network: the interface state is read from the system, a bad address is refused with its reason", async (t) => {
  const missing = await station.missing("GET /api/network/", "POST /api/network/", "GET /api/net/eth");
  if (missing) return t.skip(missing);
  await page.goto(station.url + "/#/settings/network");
  // The fake ip, route and cat of this station describe a wired link that is up.
  await page.locator("#net-eth dd", { hasText: "192.168.10.20" }).waitFor();
  await page.locator("#net-eth dd", { hasText: "02:00:00:aa:bb:cc" }).waitFor();
  const mode = page.locator("#network-mode form");
  // The mode's own addresses are the hotspot's, shown when it is chosen.
  await mode.locator('select[name="mode"]').selectOption("spot");
  await mode.locator('input[name="DNSSERVER1"]').fill("300.1.1.1");
  await mode.locator('button[type="submit"]').click();
  // Refused on the page, beside the field, before anything is sent.
  await mode.locator('input[name="DNSSERVER1"][aria-invalid="true"]').waitFor();
  assert.equal(await mode.locator("#DNSSERVER1-error").textContent(), "Enter an IPv4 address, such as 192.168.1.50.");
});

test("ERP connection: a change is stored and shown", async (t) => {
  const missing = await station.missing("GET /api/integration/", "POST /api/integration/");
  if (missing) return t.skip(missing);
  await page.goto(station.url + "/#/settings/erp");
  const user = page.locator('#erp input[name="User"]');
  await user.waitFor();
  assert.equal(await page.locator('#erp input[name="Url"]').inputValue(), `${station.erpURL}ws/measure`);
  await user.fill("operator");
  await page.locator('#erp button[type="submit"]').click();
  await page.locator(".notice.info", { hasText: "ERP connection saved" }).waitFor();
  assert.equal((await station.json("/api/integration/")).User, "operator");
  await page.locator('#erp input[name="Url"]').fill("no scheme here");
  await page.locator('#erp button[type="submit"]').click();
  await page.locator('#erp input[name="Url"][aria-invalid="true"]').waitFor();
  assert.equal((await station.json("/api/integration/")).User, "operator");
});

test("system: the version shows, and power off asks first", async (t) => {
  const missing = await station.missing("GET /api/update/");
  if (missing) return t.skip(missing);
  await page.goto(station.url + "/#/settings/system");
  await page.locator("#backend-version").waitFor();
  // Only the question: a real power-off request is never sent from here.
  await page.locator("#poweroff").click();
  await page.locator("#confirm .question", { hasText: "Power the station off?" }).waitFor();
  await page.locator("#confirm button.no").click();
  assert.equal(await page.locator("#system-result").textContent(), "");
  await noErrors();
});

test("changes: a settings change is listed first with its before and after, and older ones page back", async (t) => {
  const missing = await station.missing("GET /api/changes", "POST /api/integration/");
  if (missing) return t.skip(missing);
  const was = await station.json("/api/integration/");
  const [latest] = await station.json("/api/changes?limit=1");
  await page.goto(station.url + "/#/settings/erp");
  const user = page.locator('#erp input[name="User"]');
  await user.waitFor();
  await user.fill("supervisor");
  await page.locator('#erp input[name="Pass"]').fill("another-secret");
  await page.locator('#erp button[type="submit"]').click();
  await page.locator(".notice.info", { hasText: "ERP connection saved" }).waitFor();

  await page.goto(station.url + "/#/settings/changes");
  const first = page.locator("#changes-list li.change").first();
  await first.waitFor();
  assert.equal(await page.locator(".tabs a.active").textContent(), "Changes");
  assert.equal(await first.getAttribute("data-event"), String((latest?.event ?? 0) + 1), "one event more");
  assert.equal(await first.locator(".change-what").textContent(), "ERP connection");
  assert.equal(await first.locator(".change-client").textContent(), "from 127.0.0.1");
  assert.match(await first.locator("time").textContent(), /^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$/);
  const userLine = first.locator('li[data-key="User"]');
  assert.equal(await userLine.locator(".field-name").textContent(), "User");
  assert.equal(await userLine.locator(".was").textContent(), was.User || "—");
  assert.equal(await userLine.locator(".now").textContent(), "supervisor");
  // The password shows only that it changed.
  assert.equal(await first.locator('li[data-key="Pass"]').textContent(), "Password: changed (not shown)");
  assert.ok(!(await page.locator("#changes-list").textContent()).includes("another-secret"));
  await screenshot(page, "changes-panel-en.png");

  // Codes read as the device page names them; its unit fields are named crosswise.
  const config = await station.json("/api/configuration/");
  const kilograms = config.MesureUnits === 1;
  const saved = await station.fetch("POST", "/api/configuration/", { ...config, MesureUnits: kilograms ? 0 : 1 });
  assert.equal(saved.status, 200, saved.text);
  await page.reload();
  const units = page.locator('#changes-list li.change').first().locator('li[data-key="MesureUnits"]');
  assert.equal(await units.textContent(), kilograms ? "Weight in: kg → g" : "Weight in: g → kg");

  // Beyond a page of fifty, the older events are a click away, and back.
  const settings = await station.json("/api/integration/");
  for (let i = 0; i < 55; i++) {
    const reply = await station.fetch("POST", "/api/integration/", { ...settings, User: `user-${i}` });
    assert.equal(reply.status, 200, reply.text);
  }
  const top = (await station.json("/api/changes?limit=1"))[0].event;
  await page.reload();
  await page.locator(`#changes-list li.change[data-event="${top}"]`).waitFor();
  assert.equal(await page.locator("#changes-list li.change").count(), 50);
  assert.equal(await page.locator("#changes-newer").isDisabled(), true);
  assert.equal(await first.locator('li[data-key="User"] .now').textContent(), "user-54");
  await page.locator("#changes-older").click();
  await page.locator(`#changes-list li.change[data-event="${top - 50}"]`).waitFor();
  assert.equal(await first.getAttribute("data-event"), String(top - 50));
  await page.locator("#changes-newer").click();
  await page.locator(`#changes-list li.change[data-event="${top}"]`).waitFor();
  await noErrors();
});
