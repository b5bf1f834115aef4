// Figures: totals in kilograms and cubic metres with grouped digits, a daily
// table that keeps its heads on a phone, today so far, parcels per hour and
// the delivered rate; and its exports, each saved under its own name.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import path from "node:path";
import { Station } from "./station.js";
import { openBrowser, openPage, screenshot } from "./browser.js";

let station;
let browser;
const two = (n) => String(n).padStart(2, "0");
const now = new Date();
const today = `${now.getFullYear()}-${two(now.getMonth() + 1)}-${two(now.getDate())}`;
const start = new Date(now);
start.setDate(now.getDate() - 13);
const first = `${start.getFullYear()}-${two(start.getMonth() + 1)}-${two(start.getDate())}`;

before(async () => {
  station = await new Station().start({ scenario: "parcel", interval: 500 });
  await station.until("a photo from core-sim", () => existsSync(path.join(station.dir, "core/photo.png")), 20000);
  await station.startCore("empty", 5000);
  for (const [i, grams] of [20000000, 20000000, 17442835].entries())
    await station.storeMeasurement({ barcode: `460123456780${i}`, weight: String(grams), long: "1000", width: "1000",
      height: "1000", deliveredto1c: i === 0 ? "OK" : "ERR" });
  browser = await openBrowser();
});

after(async () => {
  await browser?.close();
  await station?.stop();
});

test("figures read in kg and m³ with grouping, keep their labels on a phone, and show today so far", async () => {
  const daily = await station.json(`/api/stats/daily?from=${today}&to=${today}`);
  const counts = { en: ["57,442.8 kg", "3.00 m³"], ru: ["57 442,8 кг", "3,00 м³"] };
  for (const language of ["en", "ru"]) {
    const config = await station.json("/api/configuration/");
    await station.fetch("POST", "/api/configuration/", { ...config, SystemLanguage: language });
    const page = await openPage(browser, station.url + "/#/stats", { width: 390, height: 844 });
    await page.locator(`#stats-rows tr[data-day="${today}"]`).waitFor();
    const [kg, m3] = counts[language];
    const totals = (await page.locator("#stats-totals").textContent()).replace(/\u00a0|\u202f/g, " ");
    assert.ok(totals.includes(kg) && totals.includes(m3), totals);
    assert.equal((await page.locator('#stats-today [data-field="weight"]').textContent()).replace(/\u00a0|\u202f/g, " "), kg);
    assert.equal(await page.locator('#stats-today [data-field="count"]').textContent(), "3");
    // Heads of the table in view on the phone, and no sideways scroll.
    assert.equal(await page.locator("table.daily thead th").first().isVisible(), true);
    assert.ok(await page.evaluate(() => document.documentElement.scrollWidth <= document.documentElement.clientWidth));
    assert.equal(daily[0].delivered, 1);
    assert.equal(await page.locator('#stats-today [data-field="delivered"]').textContent(), "33 %");
    await screenshot(page, `figures-phone-${language}.png`);
    await page.context().close();
  }
  const config = await station.json("/api/configuration/");
  await station.fetch("POST", "/api/configuration/", { ...config, SystemLanguage: "en" });
});

test("parcels per hour of the day", async () => {
  // The hours come from the station's own reply, so a test that runs across
  // the turn of an hour reads the same as the page.
  const hours = await station.json(`/api/stats/hourly?day=${today}`);
  assert.equal(hours.reduce((n, x) => n + x.count, 0), 3, JSON.stringify(hours));
  const page = await openPage(browser, station.url + "/#/stats");
  // An hour without parcels is a bar of no height: present, not visible.
  await page.locator("#stats-hourly svg rect.bar").first().waitFor({ state: "attached" });
  assert.equal(await page.locator("#stats-hourly svg rect.bar").count(), 24);
  const titles = await page.locator("#stats-hourly rect.bar title").allTextContents();
  for (const { hour, count } of hours) assert.equal(titles[hour], `${hour}:00: ${count}`);
  assert.equal(titles.filter((text) => !text.endsWith(": 0")).length, hours.length, titles.join());
  await page.context().close();
});

test("each export of the figures is saved under the station's name and the days", async () => {
  const page = await openPage(browser, station.url + "/#/stats");
  await page.locator(`#stats-rows tr[data-day="${today}"]`).waitFor();
  const name = (await station.json("/api/status")).station.replace(/[^\p{L}\p{N}._-]+/gu, "-").replace(/^-+|-+$/g, "");
  const cases = [
    ["#stats-export-days", `${name}-daily-figures-${first}_${today}.csv`, /^\uFEFFDay;Parcels;Weight \(kg\);Volume \(m³\);Delivered\r\n/],
    ["#stats-export-csv", `${name}-measurements-${first}_${today}.csv`, /^state,error,uid/],
    ["#stats-export-sheet", `${name}-measurements-sheet-${first}_${today}.csv`, /^\uFEFFuid;barcode/],
    ["#stats-export-zip", `${name}-measurements-photos-${first}_${today}.zip`, /^PK/],
  ];
  for (const [button, name, start] of cases) {
    await page.locator("#stats-exports summary").click();
    const [download] = await Promise.all([page.waitForEvent("download"), page.locator(button).click()]);
    assert.equal(download.suggestedFilename(), name);
    const text = readFileSync(await download.path(), "utf8");
    assert.match(text, start, name);
    if (button === "#stats-export-days") assert.ok(text.includes(`${today};3;57442.835;3.0000;`), text);
  }
  await page.context().close();
});
