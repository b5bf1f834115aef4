// The history page against a station whose core-sim measures parcels: the
// list, its live growth, edit, delete and the CSV export.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { Station } from "./station.js";
import { openBrowser, openPage, screenshot } from "./browser.js";

let station;
let browser;
let page;
let missing;

const rows = () => page.locator("#history-rows tr[data-id]");
const row = (id) => page.locator(`#history-rows tr[data-id="${id}"]`);

before(async () => {
  station = await new Station().start({ scenario: "demo", interval: 700 });
  missing = await station.missing("GET /api/mesure", "PUT /api/mesure/1", "DELETE /api/mesure/1", "GET /api/mesurecsv");
  browser = await openBrowser();
  page = await openPage(browser, station.url + "/#/history");
});

after(async () => {
  await browser?.close();
  await station?.stop();
});

test("measurements from core-sim appear in the history as they are stored", async (t) => {
  if (missing) return t.skip(missing);
  await station.until("the notifier", () => station.hasNotifier(), 15000).catch(() => false);
  if (!station.hasNotifier()) {
    // Stored through the REST interface instead, so the other tests still have rows.
    for (const [i, weight] of [1250, 480, 10400].entries())
      await station.storeMeasurement({ barcode: `460123456789${i}`, weight: String(weight), long: "352", width: "240",
        height: "120" });
    await station.startCore("empty");
    return t.skip("waiting for the live notifier to land");
  }
  await station.until("a first measurement", async () => (await station.json("/api/mesure")).length >= 1, 60000);
  // Opened once; from here on the page must follow by itself.
  await page.reload();
  await rows().first().waitFor();
  const first = await rows().count();
  await page.waitForFunction((n) => document.querySelectorAll("#history-rows tr[data-id]").length > n, first,
    { timeout: 60000 });
  // Enough parcels: the platform stays empty from now on.
  await station.startCore("empty");
});

test("the history lists every stored measurement with its photo, newest first", async (t) => {
  if (missing) return t.skip(missing);
  const stored = await station.json("/api/mesure");
  if (stored.length === 0) return t.skip("no measurement was stored");
  await page.reload();
  await rows().first().waitFor();
  assert.equal(await rows().count(), stored.length);
  const newest = stored.at(-1);
  assert.equal(await rows().first().getAttribute("data-id"), String(newest.id));
  assert.equal(await rows().first().locator(".barcode").textContent(), newest.barcode);
  assert.equal(await rows().first().locator('[data-field="weight"] .weight').textContent(), `${Number(newest.weight || 0)} g`);
  // Thumbnails, not the whole photos, are what the list loads.
  assert.match(await rows().first().locator("img.thumb").getAttribute("src"), /\.thumb\.png\?v=/);
  await page.waitForFunction(() => [...document.querySelectorAll("#history-rows img.thumb")].every((img) => img.complete && img.naturalWidth > 0));
  assert.equal(await page.locator("#history-count").textContent(), `${stored.length} stored`);
  await screenshot(page, "history.png");
});

test("an edit of the barcode and values is stored", async (t) => {
  if (missing) return t.skip(missing);
  const [record] = await station.json("/api/mesure");
  if (!record) return t.skip("no measurement was stored");
  await row(record.id).locator("button.edit").click();
  const editing = page.locator(`#edit-dialog form[data-id="${record.id}"]`);
  await editing.locator('input[name="barcode"]').fill("EDITED-0001");
  await editing.locator('input[name="weight"]').fill("1234");
  // Sizes are shown in metres by default.
  await editing.locator('input[name="height"]').fill("0.25");
  await editing.locator("button.save").click();
  await row(record.id).locator(".barcode", { hasText: "EDITED-0001" }).waitFor();
  assert.equal(await row(record.id).locator('[data-field="weight"] .weight').textContent(), "1234 g");
  assert.match(await row(record.id).locator('[data-field="sizes"]').textContent(), / × 0\.25 m$/);

  const [stored] = await station.json(`/api/mesure/${record.id}`);
  assert.equal(stored.barcode, "EDITED-0001");
  assert.equal(stored.weight, "1234");
  assert.equal(stored.height, "250");
  assert.equal(stored.long, record.long, "a value left alone is not sent");
});

test("an edit with a value that is not a number is refused on the page", async (t) => {
  if (missing) return t.skip(missing);
  const [record] = await station.json("/api/mesure");
  if (!record) return t.skip("no measurement was stored");
  await row(record.id).locator("button.edit").click();
  const editing = page.locator(`#edit-dialog form[data-id="${record.id}"]`);
  await editing.locator('input[name="weight"]').fill("heavy");
  await editing.locator("button.save").click();
  await editing.locator('input[name="weight"][aria-invalid="true"]').waitFor();
  assert.equal(await editing.locator("#weight-error").textContent(), "Enter a number above zero.");
  await editing.locator("button.cancel").click();
  assert.equal((await station.json(`/api/mesure/${record.id}`))[0].weight, record.weight);
});

test("a delete asks first, then removes the measurement", async (t) => {
  if (missing) return t.skip(missing);
  const stored = await station.json("/api/mesure");
  if (stored.length < 2) return t.skip("fewer than two measurements were stored");
  const victim = stored.at(-1);
  await row(victim.id).locator("button.delete").click();
  await page.locator("#confirm .question", { hasText: `Delete measurement ${victim.id}` }).waitFor();
  await page.locator("#confirm button.no").click();
  assert.equal(await row(victim.id).count(), 1, "cancelled: still there");

  await row(victim.id).locator("button.delete").click();
  await page.locator("#confirm button.yes").click();
  await row(victim.id).waitFor({ state: "detached" });
  const reply = await station.fetch("GET", `/api/mesure/${victim.id}`);
  assert.equal(reply.status, 500);
  assert.match(reply.text, /record not found/);
});

test("a delete the station refuses says why in the page's words", async (t) => {
  if (missing) return t.skip(missing);
  const [record] = await station.json("/api/mesure");
  if (!record) return t.skip("no measurement was stored");
  await page.reload();
  await row(record.id).waitFor();
  // Gone behind the page's back.
  assert.equal((await station.fetch("DELETE", `/api/mesure/${record.id}`)).status, 200);
  await row(record.id).locator("button.delete").click();
  await page.locator("#confirm button.yes").click();
  await page.locator(".notice.error", { hasText: `Measurement ${record.id} could not be deleted: The measurement no longer exists.` }).waitFor();
});

test("the CSV export downloads every stored row", async (t) => {
  if (missing) return t.skip(missing);
  const stored = await station.json("/api/mesure");
  await page.locator("#history-exports summary").click();
  const [download] = await Promise.all([page.waitForEvent("download"), page.locator("#export-csv").click()]);
  // Named for the station and the days it holds.
  const name = (await station.json("/api/status")).station.replace(/[^\p{L}\p{N}._-]+/gu, "-").replace(/^-+|-+$/g, "");
  assert.ok(download.suggestedFilename().startsWith(`${name}-measurements-all_`), download.suggestedFilename());
  assert.match(download.suggestedFilename(), /-measurements-all_\d{4}-\d{2}-\d{2}\.csv$/);
  const lines = readFileSync(await download.path(), "utf8").trimEnd().split("\n");
  assert.equal(lines[0], "state,error,uid,barcode,time,weight,length,height,width,photo,deliveredto1c");
  assert.equal(lines.length, stored.length + 1);
  for (const record of stored) assert.ok(lines.some((line) => line.startsWith(`,,${record.id},${record.barcode},`)));
  assert.deepEqual(page.errors, []);
});
