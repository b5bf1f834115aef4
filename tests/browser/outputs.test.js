// The outputs and parcel rules page against a station measuring parcels: a
// webhook set up on the page gets the parcels, signed with the secret typed
// there, which the page never shows again; the divisor's presets and a custom
// value, and the values the page refuses before asking the station.
import { test, before, after, beforeEach } from "node:test";
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { createHmac } from "node:crypto";
import { Station } from "./station.js";
import { openBrowser, openPage, screenshot } from "./browser.js";

let station;
let browser;
let page;
let receiver;
const posts = [];

before(async () => {
  receiver = createServer((req, res) => {
    let body = "";
    req.on("data", (chunk) => { body += chunk; });
    req.on("end", () => {
      posts.push({ headers: req.headers, body });
      res.writeHead(204).end();
    });
  });
  await new Promise((resolve) => receiver.listen(0, "127.0.0.1", resolve));
  station = await new Station().start({ scenario: "parcel", interval: 700 });
  browser = await openBrowser();
  page = await openPage(browser, station.url + "/#/settings/outputs");
});

after(async () => {
  await browser?.close();
  await station?.stop();
  receiver?.close();
});

beforeEach(() => page?.evaluate(() => document.getElementById("notices").replaceChildren()));

async function open() {
  await page.goto(station.url + "/#/settings/outputs");
  await page.locator('#outputs input[name="webhookurl"]').waitFor();
  await page.locator('#parcelrules select[name="divisorPreset"]').waitFor();
}

async function saved(form) {
  await page.evaluate(() => document.getElementById("notices").replaceChildren());
  await form.locator('button[type="submit"]').click();
  await page.locator(".notice.info").first().waitFor();
}

test("a webhook set up on the page gets the parcels signed with a secret it never shows again", async (t) => {
  const missing = await station.missing("GET /api/outputs/", "POST /api/outputs/");
  if (missing) return t.skip(missing);
  await open();
  const form = page.locator("#outputs form");
  await form.locator('input[name="stationname"]').fill("dock-7");
  await form.locator('input[name="webhookenabled"]').check();
  await form.locator('input[name="webhookurl"]').fill(`http://127.0.0.1:${receiver.address().port}/parcels`);
  await form.locator('input[name="webhooksecret"]').fill("s3cret-hook");
  await saved(form);

  const stored = await station.json("/api/outputs/");
  assert.equal(stored.webhookenabled, true);
  assert.equal(stored.webhooksecret, "");
  assert.equal(stored.webhooksecretset, true);
  await page.reload();
  await page.locator('#outputs input[name="webhooksecret"]').waitFor();
  assert.equal(await page.locator('#outputs input[name="webhooksecret"]').inputValue(), "");

  await station.until("a parcel at the webhook", () => posts.length > 0, 60000);
  const post = posts[0];
  const doc = JSON.parse(post.body);
  assert.equal(doc.station, "dock-7");
  assert.equal(post.headers["idempotency-key"], String(doc.id));
  assert.equal(post.headers["x-signature-sha256"], createHmac("sha256", "s3cret-hook").update(post.body).digest("hex"));

  // Saved again without typing it, the secret stays.
  await saved(page.locator("#outputs form"));
  assert.equal((await station.json("/api/outputs/")).webhooksecretset, true);
  await screenshot(page, "outputs-webhook.png");
});

test("the divisor is a preset or a custom value, and the page refuses what the station would", async (t) => {
  const missing = await station.missing("GET /api/parcelrules/", "POST /api/parcelrules/");
  if (missing) return t.skip(missing);
  await open();
  const rules = page.locator("#parcelrules form");
  assert.equal(await rules.locator('select[name="divisorPreset"]').inputValue(), "5000");
  assert.equal(await rules.locator('input[name="volumetricdivisor"]').isVisible(), false);

  await rules.locator('select[name="divisorPreset"]').selectOption("6000");
  await saved(rules);
  assert.equal((await station.json("/api/parcelrules/")).volumetricdivisor, 6000);

  await rules.locator('select[name="divisorPreset"]').selectOption("custom");
  const custom = rules.locator('input[name="volumetricdivisor"]');
  await custom.fill("999");
  await rules.locator('input[name="repeatwindow"]').fill("-1");
  await rules.locator('button[type="submit"]').click();
  assert.equal(await custom.getAttribute("aria-invalid"), "true");
  assert.equal(await rules.locator('input[name="repeatwindow"]').getAttribute("aria-invalid"), "true");
  assert.equal((await station.json("/api/parcelrules/")).volumetricdivisor, 6000, "nothing was sent");

  await custom.fill("4500");
  await rules.locator('input[name="repeatwindow"]').fill("0");
  await saved(page.locator("#parcelrules form"));
  const stored = await station.json("/api/parcelrules/");
  assert.deepEqual(stored, { volumetricdivisor: 4500, repeatwindow: 0 });
  await page.reload();
  await page.locator('#parcelrules select[name="divisorPreset"]').waitFor();
  assert.equal(await page.locator('#parcelrules select[name="divisorPreset"]').inputValue(), "custom");
  assert.equal(await page.locator('#parcelrules input[name="volumetricdivisor"]').inputValue(), "4500");
  await screenshot(page, "outputs-rules.png");
});

test("an enabled MQTT output needs its broker, and a wildcard is refused on the page", async () => {
  await open();
  const form = page.locator("#outputs form");
  await form.locator('input[name="mqttenabled"]').check();
  await form.locator('input[name="mqtthost"]').fill("");
  await form.locator('input[name="mqttprefix"]').fill("wh/#");
  await form.locator('button[type="submit"]').click();
  assert.equal(await form.locator('input[name="mqtthost"]').getAttribute("aria-invalid"), "true");
  assert.equal(await form.locator('input[name="mqttprefix"]').getAttribute("aria-invalid"), "true");
  assert.equal((await station.json("/api/outputs/")).mqttenabled ?? false, false);
});
