// Billable weight, repeated barcodes and the outputs' outages on the station's
// own 800×480 screen, against real data: core-sim scans the same parcel again
// when it is started again, and a webhook pointed at a closed port fails.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { createServer } from "node:net";
import { Station } from "./station.js";
import { openBrowser, openPage, screenshot } from "./browser.js";

let station;
let browser;
let page;

before(async () => {
  station = await new Station().start({ scenario: "parcel", interval: 500 });
  browser = await openBrowser();
  page = await openPage(browser, station.url + "/#/live", { width: 800, height: 480 });
});

after(async () => {
  await browser?.close();
  await station?.stop();
});

const newest = async () => (await station.json("/api/mesure?sort=id&order=desc&limit=1"))[0];

async function inLanguage(language, body) {
  const config = await station.json("/api/configuration/");
  await station.fetch("POST", "/api/configuration/", { ...config, SystemLanguage: language });
  try {
    await page.reload();
    await page.locator("#link[data-state=online]").waitFor();
    await body();
  } finally {
    await station.fetch("POST", "/api/configuration/", { ...config, SystemLanguage: "en" });
    await page.reload();
  }
}

test("a parcel measured again within the window is told as a repeat on Live, with its billable weight", async (t) => {
  const missing = await station.missing("GET /api/parcelrules/");
  if (missing) return t.skip(missing);
  await page.locator("#state-panel[data-state=measure]").waitFor({ timeout: 60000 });
  const first = await station.until("the first parcel stored", newest);
  // Taken off and put back: core-sim starts over and scans the same code.
  await station.startCore("empty", 500);
  await page.locator("#state-panel[data-state=idle]").waitFor({ timeout: 30000 });
  await station.startCore("parcel", 500);
  const again = await station.until("the parcel stored again", async () => {
    const last = await newest();
    return last && last.id !== first.id && last;
  });
  assert.equal(again.barcode, first.barcode);
  assert.equal(again.repeatof, first.id);

  const repeat = page.locator("#repeat");
  await repeat.and(page.locator(":visible")).waitFor();
  // Both on one day: the earlier one's clock time.
  assert.equal(await repeat.textContent(), `Repeat of No. ${first.id} at ${first.mesuretime.slice(11)}`);
  // Coloured for attention, apart from the calm grey of the reading.
  const colour = (el) => el.evaluate((node) => getComputedStyle(node).backgroundColor);
  assert.notEqual(await colour(repeat), await colour(page.locator("#last-details")));
  assert.match(await page.locator("#last-details").getAttribute("class"), /repeated/);
  assert.equal(await page.locator("#billable").textContent(),
    `billable ${again.billableweight} g (volumetric ${again.volumetricweight ?? 0} g)`);
  assert.ok(again.billableweight >= Number(again.weight), "the larger of the two");
  assert.ok(await page.evaluate(() => document.documentElement.scrollHeight <= innerHeight), "Live still fits");
  await screenshot(page, "repeat-live-en.png");

  await inLanguage("ru", async () => {
    await page.locator("#repeat", { hasText: `Повтор № ${first.id}` }).waitFor();
    assert.match(await page.locator("#billable").textContent(), /^к оплате \d+ г/);
    await screenshot(page, "repeat-live-ru.png");
  });
  await station.startCore("empty", 5000);
});

test("History shows repeats only, with the earlier record named, the billable weight and the export's name", async (t) => {
  const missing = await station.missing("GET /api/parcelrules/");
  if (missing) return t.skip(missing);
  // 400 × 300 × 200 mm is 24 000 cm³: 4800 g at the divisor of 5000, above the 1200 g it weighs.
  const parcel = { barcode: "4607000000017", weight: "1200", long: "400", width: "300", height: "200" };
  const earlier = await station.storeMeasurement(parcel);
  const later = await station.storeMeasurement(parcel);
  await station.storeMeasurement({ ...parcel, barcode: "4607000000024" });
  const repeats = await station.json("/api/mesure?repeats=1");
  assert.ok(repeats.some((r) => r.id === later.id));

  await page.goto(station.url + "/#/history");
  await page.locator("#history-rows tr[data-id]").first().waitFor();
  await page.locator("#filter-repeats").check();
  const rows = page.locator("#history-rows tr[data-id]");
  await page.waitForFunction((n) => document.querySelectorAll("#history-rows tr[data-id]").length === n, repeats.length);
  assert.deepEqual(await rows.evaluateAll((trs) => trs.map((tr) => Number(tr.dataset.id))),
    repeats.map((r) => r.id).sort((a, b) => b - a));
  const row = page.locator(`#history-rows tr[data-id="${later.id}"]`);
  assert.equal(await row.locator(".badge.repeat").textContent(), `Repeat of No. ${earlier.id}`);
  assert.equal(await row.locator('[data-field="weight"] .weight').textContent(), "1200 g");
  assert.equal(await row.locator('[data-field="billableweight"]').textContent(), "billable 4800 g");
  assert.ok(await page.evaluate(() => document.documentElement.scrollWidth <= innerWidth), "the row fits 800 px");
  await screenshot(page, "repeat-history-en.png");

  // With a barcode too: both filters hold; a barcode without a repeat finds nothing.
  await page.locator("#search-barcode").fill("4607000000");
  await page.waitForFunction(() => document.querySelectorAll("#history-rows tr[data-id]").length === 1);
  assert.equal(await rows.first().getAttribute("data-id"), String(later.id));
  await page.locator("#history-exports summary").click();
  const [download] = await Promise.all([page.waitForEvent("download"), page.locator("#export-csv").click()]);
  assert.match(download.suggestedFilename(), /-measurements-repeats-all_\d{4}-\d{2}-\d{2}\.csv$/);
  const lines = readFileSync(await download.path(), "utf8").trimEnd().split("\n");
  assert.equal(lines.length, 2, lines.join("\n"));
  assert.match(lines[1], new RegExp(`,${later.id},${parcel.barcode},`));

  await page.locator("#search-barcode").fill("4607000000024");
  await page.locator('#history-empty[data-reason="nomatch"]').waitFor();
  await page.locator("#clear-filter").click();
  await page.waitForFunction(() => document.querySelectorAll("#history-rows tr[data-id]").length > 2);
  assert.equal(await page.locator("#filter-repeats").isChecked(), false);

  await inLanguage("ru", async () => {
    await page.locator("#filter-repeats").check();
    await row.locator(".badge.repeat", { hasText: `Повтор № ${earlier.id}` }).waitFor();
    assert.equal(await row.locator('[data-field="billableweight"]').textContent(), "к оплате 4800 г");
    await screenshot(page, "repeat-history-ru.png");
  });
});

// A port that nothing listens on: the webhook's posts are refused at once.
async function closedPort() {
  const server = createServer();
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}

test("a failing webhook is named in the banner with its counts, and History sends a record to it again", async (t) => {
  const missing = await station.missing("GET /api/outputs/", "POST /api/outputs/");
  if (missing) return t.skip(missing);
  const url = `http://127.0.0.1:${await closedPort()}/parcels`;
  const on = await station.fetch("POST", "/api/outputs/", { webhookenabled: true, webhookurl: url });
  assert.equal(on.status, 200, on.text);
  t.after(() => station.fetch("POST", "/api/outputs/", { webhookenabled: false, webhookurl: url }));
  // A parcel the core measures goes to the outputs (one stored by hand does not).
  const before = (await newest()).id;
  await page.goto(station.url + "/#/live");
  await station.startCore("empty", 500);
  await page.locator("#state-panel[data-state=idle]").waitFor({ timeout: 30000 });
  await station.startCore("parcel", 500);
  const record = await station.until("a parcel measured", async () => {
    const last = await newest();
    return last.id !== before && last;
  });
  await station.startCore("empty", 5000);
  const sink = await station.until("the webhook failing", async () => {
    const s = (await station.json("/api/status")).sinks?.webhook;
    return s?.state === "failing" && s.failed > 0 && s;
  }, 20000);

  await page.goto(station.url + "/#/live");
  const banner = page.locator("#erp-banner");
  await banner.and(page.locator('[data-state="failing"]')).waitFor({ timeout: 30000 });
  const words = () => banner.evaluate((el) => el.firstChild.textContent);
  await station.until("the banner's counts", async () =>
    (await words()).includes(`Webhook failing: ${sink.failed} failed, ${sink.unsent} not sent yet`), 15000);
  assert.doesNotMatch(await words(), /ERP/, "the ERP itself is fine");
  assert.ok(await page.evaluate(() => document.documentElement.scrollHeight <= innerHeight), "Live still fits");
  await screenshot(page, "outage-webhook-en.png");
  await inLanguage("ru", async () => {
    await banner.and(page.locator('[data-state="failing"]')).waitFor({ timeout: 30000 });
    assert.match(await words(), /^Вебхук не работает: не приняты \d+, не отправлены \d+$/);
    await screenshot(page, "outage-webhook-ru.png");
  });

  // The edit dialog offers the outputs that are on; the station queues the record again.
  await page.goto(station.url + "/#/history");
  await page.locator(`#history-rows tr[data-id="${record.id}"] button.edit`).click();
  const dialog = page.locator(`#edit-dialog form[data-id="${record.id}"]`);
  assert.deepEqual(await dialog.locator("button.resend-sink").evaluateAll((bs) => bs.map((b) => b.dataset.sink)),
    ["webhook"]);
  await dialog.locator('button.resend-sink[data-sink="webhook"]').click();
  await page.locator(".notice.info", { hasText: `Measurement ${record.id} goes to Webhook again.` }).waitFor();
  await page.locator("#edit-dialog button.cancel").click();

  // Turned off, the output leaves the banner and the dialog.
  const off = await station.fetch("POST", "/api/outputs/", { webhookenabled: false, webhookurl: url });
  assert.equal(off.status, 200, off.text);
  await banner.waitFor({ state: "hidden", timeout: 30000 });
  await page.locator(`#history-rows tr[data-id="${record.id}"] button.edit`).click();
  await dialog.waitFor();
  assert.equal(await dialog.locator("button.resend-sink").count(), 0);
});
