// Every message the notifier can send, as the live view shows it: the
// station's own WebSocket is replaced by one the test speaks through, so each
// state is shown exactly once and in a known order.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { Station } from "./station.js";
import { openBrowser } from "./browser.js";

let station;
let browser;
let page;
let notifier;

before(async () => {
  station = await new Station().start({ scenario: "parcel" });
  browser = await openBrowser();
  page = await (await browser.newContext({ viewport: { width: 1024, height: 600 } })).newPage();
  await page.routeWebSocket("**/ws/notifier", (ws) => {
    notifier = ws;
  });
  await page.goto(station.url + "/");
  await page.locator("#link[data-state=online]").waitFor();
});

after(async () => {
  await browser?.close();
  await station?.stop();
});

const send = (message) => notifier.send(JSON.stringify({ deliveredto1c: "", ...message }));

test("each state shows its title, what to do, and the colour of the lights", async () => {
  // [state, error, title, hint, colour]
  const cases = [
    ["idle", "", "Ready", /place (it|a parcel) on the platform/i, "green"],
    ["measure_error", "barcode", "Barcode missing", /Scan the parcel's barcode with the scanner/, "red"],
    ["measure_error", "hand", "Hands in the measuring area", /Take your hands off/, "red"],
    ["server_error", "no_lidar", "No depth sensor", /depth sensor does not answer/, "red"],
    ["server_error", "no_scales", "No scales", /scales do not answer/, "red"],
    ["server_error", "no_scanner", "No barcode scanner", /Plug the barcode scanner in/, "red"],
    ["server_error", "backend_fail", "Measuring system failure", /measuring core does not answer/, "red"],
    ["server_error", "something_new", "server_error: something_new", /^$/, "red"],
  ];
  for (const [state, error, title, hint, colour] of cases) {
    await send(error ? { state, error } : { state });
    const key = error ? `${state}.${error}` : state;
    await page.locator(`#state-panel[data-state="${key}"]`).waitFor();
    assert.equal(await page.locator("#state-title").textContent(), title, key);
    assert.match(await page.locator("#state-hint").textContent(), hint, key);
    assert.match(await page.locator("#state-panel").getAttribute("class"), new RegExp(colour), key);
  }
});

test("a measurement message shows its values, its photo and its delivery", async () => {
  const photo = await station.storeMeasurement({ barcode: "4601234567890", weight: "2500", long: "400", width: "300",
    height: "200" });
  const message = { state: "measure", id: photo.id, barcode: "4601234567890", mesuretime: "2026-12-15 10:20:30",
    weight: "2500", long: "400", height: "200", width: "300", photo: photo.photo };
  await send({ ...message, deliveredto1c: "ERR" });
  await page.locator("#state-panel[data-state=measure]").waitFor();
  const field = (name) => page.locator(`#last-details [data-field="${name}"]`);
  const expected = { id: String(photo.id), barcode: "4601234567890", time: "2026-12-15 10:20:30", weight: "2500 g",
    long: "0.4 m", width: "0.3 m", height: "0.2 m", volume: "24 l", erp: "Not delivered" };
  for (const [name, text] of Object.entries(expected)) assert.equal(await field(name).textContent(), text, name);
  await page.waitForFunction(() => document.getElementById("last-photo").naturalWidth > 0);
  // The repeats of a parcel that stays carry the ERP's later verdict.
  await send({ ...message, deliveredto1c: "OK" });
  await field("erp").filter({ hasText: "Delivered" }).waitFor();
});

test("a message is text, never markup", async () => {
  await send({ state: "measure", id: 99, barcode: "<img src=x onerror=alert(1)>", weight: "1" });
  await page.locator('#last-details [data-field="barcode"]', { hasText: "<img src=x" }).waitFor();
  assert.equal(await page.locator("#last-details img").count(), 0);
});
