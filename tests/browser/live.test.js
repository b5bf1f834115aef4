// The live view against a station whose core-sim plays the demo: parcels
// placed by hand, scanned, measured and taken off.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, rmSync, writeFileSync } from "node:fs";
import path from "node:path";
import { Station } from "./station.js";
import { openBrowser, openPage, screenshot } from "./browser.js";

let station;
let browser;
let page;

before(async () => {
  station = await new Station().start({ scenario: "demo", interval: 1000 });
  browser = await openBrowser();
  page = await openPage(browser, station.url + "/");
});

after(async () => {
  await browser?.close();
  await station?.stop();
});

test("the page connects to the station, and its first load stays under 150 KB", async () => {
  await page.locator("#link[data-state=online]").waitFor({ timeout: 15000 });
  await page.waitForLoadState("networkidle");
  const files = page.files.filter((f) => !new URL(f.url).pathname.startsWith("/api/"));
  const total = files.reduce((sum, f) => sum + f.bytes, 0);
  console.log(`first load: ${files.length} files, ${total} bytes`);
  assert.ok(total < 150 * 1024, `first load is ${total} bytes:\n${files.map((f) => `${f.bytes} ${f.url}`).join("\n")}`);
});

test("a parcel placed by core-sim appears live with its photo", async (t) => {
  // The notifier starts once the core's start-up time is over.
  await station.until("the notifier to start", () => station.hasNotifier() || station.log().includes("WS: Waiting"), 15000)
    .catch(() => {});
  if (!station.hasNotifier()) return t.skip("waiting for the live notifier (WS: Running new ws notifier) to land");

  await page.locator("#state-panel[data-state=measure]").waitFor({ timeout: 60000 });
  const panel = page.locator("#state-panel");
  assert.match(await panel.getAttribute("class"), /green/);
  assert.equal(await page.locator("#state-title").textContent(), "Measured");

  const barcode = await page.locator('#last-details [data-field="barcode"]').textContent();
  assert.match(barcode, /^\d{13}$/, "core-sim's EAN-13 code, read by the station's scanner");
  assert.match(await page.locator('#last-details [data-field="weight"]').textContent(), /^\d+ g$/);
  assert.match(await page.locator('#last-details [data-field="long"]').textContent(), /^[\d.]+ m$/);
  // erp-sim answers "OK", so the delivery is confirmed.
  await page.locator('#last-details [data-field="erp"]', { hasText: "Delivered" }).waitFor({ timeout: 15000 });

  const photo = page.locator("#last-photo");
  await photo.waitFor({ state: "visible" });
  await page.waitForFunction(() => document.getElementById("last-photo").naturalWidth > 0);
  assert.match(await photo.getAttribute("src"), /^\/public\/photos\/\d+\.png/);

  await screenshot(page, "live.png");
  assert.deepEqual(page.errors, []);
});

test("hands on the platform turn the state red with what to do", async (t) => {
  if (!station.hasNotifier()) return t.skip("waiting for the live notifier to land");
  // The demo places every parcel by hand before it lies still.
  await page.locator('#state-panel[data-state="measure_error.hand"]').waitFor({ timeout: 60000 });
  assert.match(await page.locator("#state-panel").getAttribute("class"), /red/);
  assert.equal(await page.locator("#state-title").textContent(), "Hands in the measuring area");
  assert.match(await page.locator("#state-hint").textContent(), /Take your hands off the platform/);
});

test("a missing depth sensor or scales reported by core-sim show their message", async (t) => {
  if (!station.hasNotifier()) return t.skip("waiting for the live notifier to land");
  const cases = [
    ["nolidar", "server_error.no_lidar", "No depth sensor", /Check its cable and power/],
    ["noscales", "server_error.no_scales", "No scales", /The scales do not answer/],
  ];
  for (const [scenario, state, title, hint] of cases) {
    await station.startCore(scenario, 500);
    await page.locator(`#state-panel[data-state="${state}"]`).waitFor({ timeout: 30000 });
    assert.equal(await page.locator("#state-title").textContent(), title);
    assert.match(await page.locator("#state-hint").textContent(), hint);
    assert.match(await page.locator("#state-panel").getAttribute("class"), /red/);
  }
});

test("measure now takes a measurement and stores it", async (t) => {
  // With the scanner in use a measurement on demand needs a barcode that the
  // notifier has not taken yet; without it every parcel gets the zero code.
  const missing = await station.missing("GET /api/mesuretrigger", "POST /api/mesure", "POST /api/configuration/");
  if (missing) return t.skip(missing);
  const off = await station.fetch("POST", "/api/configuration/", { SystemLanguage: "en", usescanner: false });
  assert.equal(off.status, 200, off.text);
  await station.startCore("parcel", 500);
  await page.reload();
  await page.locator("#link[data-state=online]").waitFor({ timeout: 15000 });
  const before = (await station.json("/api/mesure")).length;
  await page.locator("#measure-now").click();
  await page.locator(".notice.info", { hasText: /Measurement \d+ stored/ }).waitFor({ timeout: 15000 });
  const stored = await station.json("/api/mesure");
  assert.ok(stored.length > before);
  assert.equal(await page.locator('#last-details [data-field="barcode"]').textContent(), "0000000000000");
  await page.waitForFunction(() => document.getElementById("last-photo").naturalWidth > 0);
});

// The station's refusal of a measurement on demand names its cause; the page
// says it in the operator's words. Each case sets the scanner and the core up
// so that exactly that cause happens.
test("measure now says which cause stopped it, in the page's language", async (t) => {
  const photos = path.join(station.dir, "public/photos/temp");
  const setScanner = async (usescanner, SystemLanguage = "en") => {
    const reply = await station.fetch("POST", "/api/configuration/", { SystemLanguage, usescanner });
    assert.equal(reply.status, 200, reply.text);
  };
  t.after(async () => {
    rmSync(photos, { force: true, recursive: true });
    mkdirSync(photos, { recursive: true });
    await setScanner(false);
    await page.reload();
  });
  const cases = [
    ["no barcode scanned", { usescanner: true, scenario: "unscanned" },
      "The measurement failed: No barcode was scanned. Scan the parcel's barcode, then try again."],
    ["the core refusing an empty platform", { usescanner: false, scenario: "empty" },
      "The measurement failed: The core did not measure the parcel. Lay it whole on the platform, hands off, then try again."],
    ["the photo copy not kept", { usescanner: false, scenario: "parcel", noPhotoFolder: true },
      "The measurement failed: The measurement was taken but could not be kept. Try again, and restart the station if it stays."],
    ["the core silent", { usescanner: false, scenario: "silence" },
      "The measurement failed: The core did not answer. Check that it is running, then try again."],
    ["the core silent, in Russian", { usescanner: false, scenario: "silence", language: "ru" },
      "Измерение не удалось: Ядро не ответило. Проверьте, что оно работает, и повторите."],
  ];
  for (const [what, { usescanner, scenario, noPhotoFolder, language }, message] of cases) {
    await setScanner(usescanner, language);
    await station.startCore(scenario, 500);
    // A code the scanner kept from an earlier parcel goes with one measurement first.
    if (usescanner) await station.fetch("GET", "/api/mesuretrigger");
    // Where the station copies the core's photo, a file that is no folder.
    if (noPhotoFolder) {
      rmSync(photos, { force: true, recursive: true });
      writeFileSync(photos, "");
    }
    await page.reload();
    await page.locator("#link[data-state=online]").waitFor({ timeout: 15000 });
    await page.evaluate(() => document.getElementById("notices").replaceChildren());
    const stores = [];
    const onRequest = (r) => r.method() === "POST" && r.url().endsWith("/api/mesure") && stores.push(r.url());
    page.on("request", onRequest);
    const reply = page.waitForResponse((r) => r.url().endsWith("/api/mesuretrigger"), { timeout: 20000 });
    await page.locator("#measure-now").click();
    assert.notEqual((await reply).status(), 200, what);
    const notice = page.locator(".notice.error span").first();
    await notice.waitFor();
    assert.equal(await notice.textContent(), message, what);
    page.off("request", onRequest);
    assert.deepEqual(stores, [], `${what}: the page stores nothing`);
    // The message leaves the button free for the next try.
    assert.ok(await page.locator("#measure-now").evaluate((button) => {
      const box = button.getBoundingClientRect();
      return document.elementFromPoint(box.x + box.width / 2, box.y + box.height / 2) === button;
    }), `${what}: Measure now is under the message`);
    if (noPhotoFolder) {
      rmSync(photos, { force: true });
      mkdirSync(photos, { recursive: true });
    }
  }
  await screenshot(page, "live-measure-refused-ru.png");
});

test("losing the station shows it, and the page reconnects by itself", async () => {
  // The test before reloads the page as it ends: stopping the station while
  // that load is under way would leave no page to tell it.
  await page.locator("#link[data-state=online]").waitFor({ timeout: 15000 });
  await station.stopApi();
  await page.locator("#link[data-state=offline]").waitFor({ timeout: 15000 });
  await page.locator("#state-panel[data-state=offline]").waitFor();
  assert.equal(await page.locator("#state-title").textContent(), "No connection to the station");
  await station.startApi();
  await page.locator("#link[data-state=online]").waitFor({ timeout: 15000 });
});
