// Live on the station's panels and on a phone: one screen that never scrolls,
// whose state, barcode, figures, photo and ERP outcome stay in view and in
// place parcel after parcel, in both languages. The station's notifier is
// replaced by one the test speaks through, so every parcel is known.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { Station } from "./station.js";
import { openBrowser, screenshot } from "./browser.js";

let station;
let browser;
let stored;

const sizes = [["panel", { width: 1024, height: 600 }], ["small-panel", { width: 800, height: 480 }],
  ["phone", { width: 390, height: 844 }]];

// Parcels unlike each other: short and long codes, light and heavy, small and
// large, delivered or not, and a repeat.
const parcels = (photo) => [
  { id: photo.id, barcode: "4601234567890", weight: "1250", long: "352", width: "240", height: "120",
    deliveredto1c: "OK", mesuretime: "2026-12-15 10:20:30" },
  { id: photo.id, barcode: "JJD0001234567890123456", weight: "31850", long: "1200", width: "800", height: "650",
    deliveredto1c: "ERR", mesuretime: "2026-12-15 10:20:35" },
  { id: photo.id, barcode: "7", weight: "5", long: "9", width: "9", height: "9", deliveredto1c: "",
    mesuretime: "2026-12-15 10:20:40", repeatof: 11, repeattime: "2026-12-15 10:18:00", billableweight: 7000,
    volumetricweight: 7000 },
].map((p) => ({ state: "measure", photo: photo.photo, ...p }));

// What must be seen, each by its element.
const watched = {
  state: "#state-title", barcode: '#last-details [data-field="barcode"]', weight: '#last-details [data-field="weight"]',
  sizes: '#last-details [data-field="sizes"]', volume: '#last-details [data-field="volume"]',
  erp: '#last-details [data-field="erp"]', photo: "#last-photo", measure: "#measure-now",
};

before(async () => {
  station = await new Station().start({ scenario: "parcel", interval: 700 });
  stored = await station.storeMeasurement({ barcode: "4601234567890", weight: "1250", long: "352", width: "240",
    height: "120" });
  await station.startCore("empty", 5000);
  browser = await openBrowser();
});

after(async () => {
  await browser?.close();
  await station?.stop();
});

// Where each watched element is, whether it is whole inside the window and
// not cut by its box, and whether the page can scroll.
function layout(selectors) {
  const doc = document.documentElement;
  const out = { scrolls: doc.scrollHeight > doc.clientHeight || doc.scrollWidth > doc.clientWidth, boxes: {}, outside: [],
    cut: [] };
  for (const [name, selector] of Object.entries(selectors)) {
    const el = document.querySelector(selector);
    const r = el.getBoundingClientRect();
    out.boxes[name] = [Math.round(r.left), Math.round(r.top), Math.round(r.width), Math.round(r.height)];
    if (r.width === 0 || r.left < 0 || r.top < 0 || r.right > innerWidth + 0.5 || r.bottom > innerHeight + 0.5) out.outside.push(name);
    if (el.scrollWidth > el.clientWidth + 1) out.cut.push(name);
  }
  out.weightPx = parseFloat(getComputedStyle(document.querySelector(selectors.weight)).fontSize);
  return out;
}

test("Live fits every screen without scrolling and keeps each element in view and in place, parcel after parcel", async () => {
  for (const language of ["en", "ru"]) {
    await station.setLanguage(language);
    for (const [name, viewport] of sizes) {
      const context = await browser.newContext({ viewport });
      const page = await context.newPage();
      let notifier;
      await page.routeWebSocket("**/ws/notifier", (ws) => { notifier = ws; });
      await page.goto(station.url + "/#/live");
      await page.locator("#link[data-state=online]").waitFor();
      let first = null;
      for (const [i, parcel] of parcels(stored).entries()) {
        notifier.send(JSON.stringify(parcel));
        await page.locator('#last-details [data-field="barcode"]', { hasText: parcel.barcode }).waitFor();
        await page.waitForFunction(() => document.getElementById("last-photo").naturalWidth > 0);
        const seen = await page.evaluate(layout, watched);
        const what = `${language} ${name} parcel ${i + 1}`;
        assert.equal(seen.scrolls, false, `${what}: the page scrolls`);
        assert.deepEqual(seen.outside, [], `${what}: out of the window`);
        assert.deepEqual(seen.cut, [], `${what}: cut short`);
        // Figures to be read from two metres on the panels.
        if (name !== "phone") assert.ok(seen.weightPx >= 40, `${what}: weight at ${seen.weightPx}px`);
        // Nothing moves from one parcel to the next but the width of the texts.
        const places = Object.fromEntries(Object.entries(seen.boxes).map(([k, [x, y, , h]]) =>
          [k, ["barcode", "weight", "sizes", "volume", "erp"].includes(k) ? y : [x, y, h]]));
        if (first === null) first = places;
        else assert.deepEqual(places, first, `${what}: moved`);
        if (i === 1) await screenshot(page, `live-${name}-${language}.png`);
      }
      // A state between parcels keeps the last one's figures where they were.
      notifier.send(JSON.stringify({ state: "measure_error", error: "hand" }));
      await page.locator('#state-panel[data-state="measure_error.hand"]').waitFor();
      assert.deepEqual((await page.evaluate(layout, watched)).outside, [], `${language} ${name}: between parcels`);
      await context.close();
    }
  }
  await station.setLanguage("en");
});

test("Live is calm while all is well, and colours only what needs the operator", async () => {
  const context = await browser.newContext({ viewport: { width: 1024, height: 600 } });
  const page = await context.newPage();
  let notifier;
  await page.routeWebSocket("**/ws/notifier", (ws) => { notifier = ws; });
  await page.goto(station.url + "/#/live");
  await page.locator("#link[data-state=online]").waitFor();
  const colour = async (message) => {
    notifier.send(JSON.stringify({ deliveredto1c: "", ...message }));
    const key = message.error ? `${message.state}.${message.error}` : message.state;
    await page.locator(`#state-panel[data-state="${key}"]`).waitFor();
    return page.locator("#state-panel").evaluate((el) => getComputedStyle(el).backgroundColor);
  };
  const calm = await colour({ state: "idle" });
  assert.equal(await colour({ ...parcels(stored)[0] }), calm, "a measured parcel is calm");
  // A grey: no hue of its own.
  const [r, g, b] = calm.match(/\d+/g).map(Number);
  assert.ok(Math.max(r, g, b) - Math.min(r, g, b) < 30, calm);
  for (const message of [{ state: "measure_error", error: "barcode" }, { state: "measure_error", error: "hand" },
    { state: "server_error", error: "no_scales" }]) assert.notEqual(await colour(message), calm, JSON.stringify(message));
  // A repeated barcode is marked.
  notifier.send(JSON.stringify(parcels(stored)[2]));
  await page.locator("#repeat", { hasText: "Repeat of No. 11" }).waitFor();
  await context.close();
});
