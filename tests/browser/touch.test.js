// History on the panel's touch screen: compact rows with their ERP state,
// rows that stay under the finger while parcels arrive, search by any part
// of a barcode, a search that finds nothing told apart from an empty history,
// and every export saved under a name of its own.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import path from "node:path";
import { Station } from "./station.js";
import { openBrowser, screenshot } from "./browser.js";

let station;
let browser;
let page;
let notifier;

const rows = () => page.locator("#history-rows tr[data-id]");
const ids = () => rows().evaluateAll((trs) => trs.map((tr) => tr.dataset.id));

before(async () => {
  station = await new Station().start({ scenario: "parcel", interval: 500 });
  await station.until("a photo from core-sim", () => existsSync(path.join(station.dir, "core/photo.png")), 20000);
  await station.startCore("empty", 5000);
  browser = await openBrowser();
  const context = await browser.newContext({ viewport: { width: 800, height: 480 }, acceptDownloads: true });
  page = await context.newPage();
  page.errors = [];
  page.on("pageerror", (error) => page.errors.push(error.message));
  await page.routeWebSocket("**/ws/notifier", (ws) => { notifier = ws; });
});

after(async () => {
  await browser?.close();
  await station?.stop();
});

// A parcel stored, then announced the way the station announces it.
async function arrive(i) {
  const record = await station.storeMeasurement({ barcode: `46012345${String(i).padStart(5, "0")}`, weight: String(900 + i),
    long: "400", width: "300", height: "200", deliveredto1c: i % 3 === 0 ? "ERR" : "" });
  notifier.send(JSON.stringify({ ...record, state: "measure" }));
  return record;
}

test("an empty history says so, and is told apart from a search that finds nothing", async () => {
  await page.goto(station.url + "/#/history");
  await page.locator('#history-empty[data-reason="empty"]').waitFor();
  assert.equal(await page.locator("#history-empty").textContent(), "No measurements stored.");
  await station.storeMeasurement({ barcode: "4601234500000", weight: "900", long: "400", width: "300", height: "200" });
  await page.reload();
  await rows().first().waitFor();
  await page.locator("#search-barcode").fill("999999");
  await page.locator('#history-empty[data-reason="nomatch"]').waitFor();
  assert.equal(await page.locator("#history-empty p").textContent(), "No parcel matches \"999999\".");
  await page.locator("#clear-filter").click();
  await rows().first().waitFor();
  assert.equal(await page.locator("#search-barcode").inputValue(), "");
});

test("five rows or more show on the small panel, each with its ERP state whole, in both languages", async (t) => {
  for (let i = 1; i <= 7; i++) await station.storeMeasurement({ barcode: `46012345${String(i).padStart(5, "0")}`,
    weight: String(900 + i), long: "400", width: "300", height: "200", deliveredto1c: ["OK", "ERR", ""][i % 3] });
  for (const language of ["en", "ru"]) {
    await station.setLanguage(language);
    t.after(() => station.setLanguage("en"));
    await page.goto(station.url + "/#/history");
    await page.reload();
    await rows().nth(5).waitFor();
    const seen = await page.evaluate(() => [...document.querySelectorAll("#history-rows tr[data-id]")].map((tr) => {
      const badge = tr.querySelector('[data-field="erp"] .badge').getBoundingClientRect();
      const box = tr.getBoundingClientRect();
      return { inView: box.bottom <= innerHeight && box.top >= 0, badgeWhole: badge.right <= innerWidth && badge.width > 40 };
    }));
    const shown = seen.filter((r) => r.inView);
    assert.ok(shown.length >= 5, `${language}: ${shown.length} rows in view`);
    assert.ok(shown.every((r) => r.badgeWhole), `${language}: an ERP state is cut`);
    assert.ok(await page.evaluate(() => document.documentElement.scrollWidth <= document.documentElement.clientWidth),
      `${language}: no sideways scroll`);
    // Every button of a row is a touch target of 44 px or more.
    const small = await page.evaluate(() => [...document.querySelectorAll("#history-rows button, .toolbar button, .pager button")]
      .filter((b) => b.offsetParent !== null).map((b) => b.getBoundingClientRect())
      .filter((r) => r.height < 44 || r.width < 44).length);
    assert.equal(small, 0, `${language}: buttons under 44 px`);
    await screenshot(page, `history-small-panel-${language}.png`);
  }
});

test("rows stay under the finger while parcels arrive, and the bar brings the new ones in", async () => {
  await page.goto(station.url + "/#/history");
  await page.reload();
  await rows().nth(4).waitFor();
  const before = await ids();
  const target = rows().nth(2).locator("button.edit");
  const box = await target.boundingBox();
  // A finger on a row while two parcels arrive.
  const held = await rows().nth(2).locator(".barcode").boundingBox();
  await page.mouse.move(held.x + held.width / 2, held.y + held.height / 2);
  await page.mouse.down();
  await arrive(101);
  await arrive(102);
  await page.locator("#new-parcels", { hasText: "2 new parcels" }).waitFor();
  assert.deepEqual(await ids(), before, "no row moved");
  assert.deepEqual(await target.boundingBox(), box, "the row's button is where it was");
  await page.mouse.up();
  // Right after the finger leaves, a parcel still waits behind the bar.
  await arrive(103);
  await page.locator("#new-parcels", { hasText: "3 new parcels" }).waitFor();
  assert.deepEqual(await ids(), before);

  await page.locator("#new-parcels").click();
  await page.locator("#new-parcels").waitFor({ state: "hidden" });
  const after = await ids();
  assert.deepEqual(after.slice(3, 3 + before.length - 3), before.slice(0, before.length - 3));
  assert.equal((await rows().first().locator(".barcode").textContent()).slice(0, 13), "4601234500103");

  // Scrolled down the list, the same.
  await page.mouse.wheel(0, 200);
  await page.waitForFunction(() => window.scrollY > 0);
  const scrolled = await ids();
  await arrive(104);
  await page.locator("#new-parcels", { hasText: "1 new parcel:" }).waitFor();
  assert.deepEqual(await ids(), scrolled);
  assert.deepEqual(page.errors, []);
});

test("a search by the middle of a barcode finds it", async () => {
  await page.goto(station.url + "/#/history");
  await page.reload();
  await rows().first().waitFor();
  await page.locator("#search-barcode").fill("45001");
  await page.waitForFunction(() => [...document.querySelectorAll("#history-rows tr[data-id] .barcode")]
    .every((td) => td.textContent.includes("45001")) && document.querySelectorAll("#history-rows tr[data-id]").length > 0);
  const found = await rows().locator(".barcode").allTextContents();
  assert.ok(found.some((code) => code.startsWith("4601234500101")), found.join());
  assert.ok(found.every((code) => code.includes("45001")), found.join());
});

test("each export is saved under the station's name and the days it holds, and says what it is", async () => {
  await page.goto(station.url + "/#/history");
  await page.reload();
  await rows().first().waitFor();
  const today = new Date();
  const day = `${today.getFullYear()}-${String(today.getMonth() + 1).padStart(2, "0")}-${String(today.getDate()).padStart(2, "0")}`;
  await page.locator("#filter-from").fill(day);
  await Promise.all([page.waitForResponse((r) => r.url().includes(`from=${day}`)),
    page.locator("#filter-from").dispatchEvent("change")]);
  const name = (await station.json("/api/status")).station.replace(/[^\p{L}\p{N}._-]+/gu, "-").replace(/^-+|-+$/g, "");
  const cases = [
    ["#export-csv", `${name}-measurements-${day}_${day}.csv`, /^state,error,uid,barcode/],
    ["#export-excel", `${name}-measurements-sheet-${day}_${day}.csv`, /^\uFEFFuid;barcode;time;weight \(g\)/],
    ["#export-zip", `${name}-measurements-photos-${day}_${day}.zip`, /^PK/],
  ];
  for (const [button, name, start] of cases) {
    await page.locator("#history-exports summary").click();
    assert.ok((await page.locator(button).textContent()).length > 0);
    const [download] = await Promise.all([page.waitForEvent("download"), page.locator(button).click()]);
    assert.equal(download.suggestedFilename(), name);
    assert.match(readFileSync(await download.path(), "utf8").slice(0, 40), start, name);
  }
  // Each form is labelled for what it holds.
  await page.locator("#history-exports summary").click();
  assert.equal(await page.locator("#history-exports .hint").count(), 3);
});

test("the change log lists a measurement's edit with before and after, and its delete", async () => {
  await page.goto(station.url + "/#/history");
  await page.reload();
  await rows().nth(1).waitFor();
  const [edited, deleted] = await ids();
  const was = (await station.json(`/api/mesure/${edited}`))[0].barcode;
  await page.locator(`#history-rows tr[data-id="${edited}"] button.edit`).click();
  await page.locator('#edit-dialog input[name="barcode"]').fill("EDITED-0001");
  const saved = page.waitForResponse((r) => r.request().method() === "PUT" && r.status() === 200);
  await page.locator("#edit-dialog button.save").click();
  await saved;
  await page.locator(`#history-rows tr[data-id="${deleted}"] button.delete`).click();
  const gone = page.waitForResponse((r) => r.request().method() === "DELETE" && r.status() === 200);
  await page.locator("#confirm button.yes").click();
  await gone;

  await page.goto(station.url + "/#/settings/changes");
  const entries = page.locator("#changes-list li.change");
  await entries.first().waitFor();
  const removal = entries.filter({ hasText: `Measurement ${deleted} deleted` });
  await removal.waitFor();
  const edit = entries.filter({ hasText: `Measurement ${edited} changed` });
  assert.equal(await edit.locator('li[data-key="barcode"] .was').textContent(), was);
  assert.equal(await edit.locator('li[data-key="barcode"] .now').textContent(), "EDITED-0001");
  await screenshot(page, "changes-measurements-small-panel-en.png");
});

test("an edit of a parcel the ERP took is sent to it again at once, and its row follows", async () => {
  const record = await station.storeMeasurement({ barcode: "4601234599999", weight: "1200", long: "400", width: "300",
    height: "200", deliveredto1c: "OK" });
  await page.goto(station.url + "/#/history");
  await page.reload();
  const row = page.locator(`#history-rows tr[data-id="${record.id}"]`);
  await row.locator('[data-field="erp"] .badge.ok').waitFor();
  await row.locator("button.edit").click();
  await page.locator('#edit-dialog input[name="weight"]').fill("1300");
  const saved = page.waitForResponse((r) => r.request().method() === "PUT" && r.url().endsWith(`/api/mesure/${record.id}`));
  await page.locator("#edit-dialog button.save").click();
  // The station marks the edit for the ERP before it answers.
  assert.equal((await (await saved).json()).deliveredto1c, "ERR");
  await page.locator(".notice.info", { hasText: `Measurement ${record.id} changed. The ERP held it as it was` }).waitFor();
  assert.equal(await page.locator(".notice .offer-action").count(), 0, "nothing left for the operator to send");
  // The station's resend reaches erp-sim, and the row says so without a reload.
  await station.until("the corrected parcel delivered", async () =>
    (await station.json(`/api/mesure/${record.id}`))[0].deliveredto1c === "OK", 20000);
  await row.locator('[data-field="erp"] .badge.ok').waitFor({ timeout: 20000 });
  assert.match(await row.textContent(), /1300/);
  assert.deepEqual(page.errors, []);
});

test("without the station every page says so in its language, and takes no input", async () => {
  // A page of its own, speaking to the station's real notifier.
  const context = await browser.newContext({ viewport: { width: 800, height: 480 } });
  const own = await context.newPage();
  await own.goto(station.url + "/#/history");
  await own.locator("#link[data-state=online]").waitFor();
  await station.stopApi();
  try {
    for (const view of ["history", "stats", "settings/network"]) {
      await own.evaluate((v) => { location.hash = `#/${v}`; }, view);
      await own.locator("#offline").waitFor();
      assert.match(await own.locator("#offline").textContent(), /^No connection to the station/);
      assert.equal(await own.locator("#view").evaluate((el) => el.inert), true, view);
      assert.equal(await own.locator(".notice.error").count(), 0, `${view}: no browser error text`);
    }
    await screenshot(own, "offline-small-panel-en.png");
  } finally {
    await station.startApi();
  }
  await own.locator("#offline").waitFor({ state: "hidden", timeout: 15000 });
  assert.equal(await own.locator("#view").evaluate((el) => el.inert), false);
  await context.close();
});
