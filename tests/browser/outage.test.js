// An ERP outage told whole: the banner from the first failure, since when,
// failed and never-sent records apart, "catching up" while the backlog
// drains, gone once nothing waits; and a resend during the outage in the
// operator's words.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import path from "node:path";
import { Station } from "./station.js";
import { openBrowser, openPage, screenshot } from "./browser.js";

let station;
let browser;

before(async () => {
  station = await new Station().start({ scenario: "parcel", interval: 500 });
  await station.until("a photo from core-sim", () => existsSync(path.join(station.dir, "core/photo.png")), 20000);
  await station.startCore("empty", 5000);
  browser = await openBrowser();
});

after(async () => {
  await browser?.close();
  await station?.stop();
});

const banner = (page) => page.locator("#erp-banner");

test("the banner follows the pushed status from the first failure through catching up to clear, in both languages", async () => {
  const page = await openPage(browser, station.url + "/#/live", { width: 800, height: 480 });
  let status;
  await page.routeWebSocket("**/ws/status", (ws) => { status = ws; });
  await page.reload();
  await page.locator("#link[data-state=online]").waitFor();
  const base = { erp: "OK", erptime: "2026-12-15 10:00:00", pending: 0, failed: 0, unsent: 0, erpstate: "ok",
    failingsince: "" };
  const push = (doc) => status.send(JSON.stringify({ ...base, ...doc }));
  // [what the station says, the banner's state, its words in English and in Russian]
  const cases = [
    [{ erpstate: "failing", erp: "ERR", erptime: "2026-12-15 10:05:00", failingsince: "2026-12-15 10:01:02", pending: 102,
      failed: 4, unsent: 98 }, "failing",
    "The ERP has been failing since 2026-12-15 10:01:02 · 4 failed, 98 not sent yet",
    "ERP не работает с 15.12.2026 10:01:02 · не приняты: 4, ещё не отправлены: 98"],
    [{ erpstate: "catchingup", pending: 35 }, "catchingup", "The ERP is back, catching up: 35 left",
      "ERP снова работает, догоняет: осталось 35"],
  ];
  await page.locator("#link[data-state=online]").waitFor();
  for (const [doc, state, english] of cases) {
    push(doc);
    await banner(page).and(page.locator(`[data-state="${state}"]`)).waitFor();
    assert.equal(await banner(page).evaluate((el) => el.firstChild.textContent), english);
    assert.deepEqual(await page.evaluate(() => document.documentElement.scrollHeight <= innerHeight), true,
      "Live still fits");
    await screenshot(page, `outage-${state}-small-panel-en.png`);
  }
  push({ erpstate: "ok", pending: 0 });
  await banner(page).waitFor({ state: "hidden" });

  // The same in Russian.
  const config = await station.json("/api/configuration/");
  await station.fetch("POST", "/api/configuration/", { ...config, SystemLanguage: "ru" });
  try {
    await page.reload();
    await page.locator("#link[data-state=online]").waitFor();
    for (const [doc, state, , russian] of cases) {
      push(doc);
      await banner(page).and(page.locator(`[data-state="${state}"]`)).waitFor();
      assert.equal(await banner(page).evaluate((el) => el.firstChild.textContent), russian);
    }
  } finally {
    await station.fetch("POST", "/api/configuration/", { ...config, SystemLanguage: "en" });
  }
  await page.context().close();
});

test("with the ERP down a resend says why in plain words and the banner comes; with the ERP back it goes", async () => {
  const page = await openPage(browser, station.url + "/#/history", { width: 1024, height: 600 });
  await station.stopErp();
  const record = await station.storeMeasurement({ barcode: "4601234567810", weight: "1200", long: "400", width: "300",
    height: "200" });
  await page.reload();
  await page.locator(`#history-rows tr[data-id="${record.id}"] button.resend`).click();
  const notice = page.locator(".notice.error", { hasText: `Measurement ${record.id} could not be delivered` });
  await notice.waitFor({ timeout: 30000 });
  const text = await notice.textContent();
  assert.doesNotMatch(text, /http:|ERR POST|refused|connect/i, text);
  assert.match(text, /the ERP cannot be reached/);
  await banner(page).and(page.locator('[data-state="failing"]')).waitFor({ timeout: 30000 });
  await screenshot(page, "outage-history-panel-en.png");

  await station.startErp(new URL(station.erpURL).port);
  // The station posts the failed record again by itself.
  await banner(page).waitFor({ state: "hidden", timeout: 120000 });
  assert.equal((await station.json(`/api/mesure/${record.id}`))[0].deliveredto1c, "OK");
  await page.context().close();
});
