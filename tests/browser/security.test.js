// What a page from another site can make an operator's browser do to the
// station: nothing. A page served from a second loopback port submits a form
// to the station and loads an image from its power-off route; the station's own
// pages, and a plain request as a script sends it, still work. With a station
// PIN set, the UI asks for it once and goes on.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { readFileSync } from "node:fs";
import path from "node:path";
import { Station } from "./station.js";
import { openBrowser, openPage, screenshot } from "./browser.js";

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

let station;
let browser;
let other;  // the other site
let otherURL;

// Pages of the other site, each aimed at the station.
function otherSite(stationURL) {
  const pages = {
    "/form.html": `<!doctype html><title>cats</title>
<form id="f" method="POST" action="${stationURL}/api/configuration/" enctype="text/plain">
<input name='{"SystemLanguage":"ru","ShowGrid":true,"x":"' value='"}'>
</form>
<script>document.getElementById("f").submit();</script>`,
    "/urlencoded.html": `<!doctype html><title>dogs</title>
<form id="f" method="POST" action="${stationURL}/api/integration/">
<input name="Url" value="http://127.0.0.1:9/steal">
</form>
<script>document.getElementById("f").submit();</script>`,
    "/image.html": `<!doctype html><title>birds</title>
<img id="i" src="${stationURL}/api/poweroff/">
<img src="${stationURL}/api/mesuretrigger">
<script>document.getElementById("i").onerror = () => { document.title = "loaded"; };</script>`,
  };
  return new Promise((resolve) => {
    const server = createServer((req, res) => {
      const body = pages[req.url];
      res.writeHead(body ? 200 : 404, { "Content-Type": "text/html; charset=utf-8" });
      res.end(body ?? "");
    });
    server.listen(0, "127.0.0.1", () => resolve(server));
  });
}

before(async () => {
  station = await new Station().start({ scenario: "parcel", interval: 700 });
  browser = await openBrowser();
  other = await otherSite(station.url);
  otherURL = `http://127.0.0.1:${other.address().port}`;
});

after(async () => {
  await browser?.close();
  other?.close();
  await station?.stop();
});

const coreLog = () => {
  try {
    return readFileSync(path.join(station.dir, "core-sim.log"), "utf8");
  } catch {
    return "";
  }
};

// The configuration as stored, less the clock it reports.
async function storedConfiguration() {
  const { currenttime, ...stored } = await station.json("/api/configuration/");
  return stored;
}

test("a form and an image from another site change nothing", async () => {
  const configuration = await storedConfiguration();
  const integration = await station.json("/api/integration/");
  const page = await openPage(browser, otherURL + "/image.html");
  await page.waitForFunction(() => document.title === "loaded");
  for (const form of ["/form.html", "/urlencoded.html"]) {
    const refused = page.waitForResponse((r) => r.url().startsWith(station.url) && r.request().method() === "POST");
    await page.goto(otherURL + form);
    assert.equal((await refused).status(), 403, form);
  }
  await screenshot(page, "security-cross-site.png");
  // The power-off would have told the core first, at once.
  await sleep(1000);
  assert.doesNotMatch(coreLog(), /asked to stop/);
  assert.doesNotMatch(station.log(), /PowerOff|Apimesure/);
  assert.deepEqual(await storedConfiguration(), configuration);
  assert.deepEqual(await station.json("/api/integration/"), integration);
  await page.context().close();
});

test("the station's own pages and a plain request still work", async () => {
  const plain = await station.fetch("POST", "/api/configuration/", { ShowGrid: true });
  assert.equal(plain.status, 200, plain.text);

  const page = await openPage(browser, station.url + "/#/settings/device");
  const form = page.locator("#device-form");
  await form.locator('input[name="ShowGrid"]').waitFor();
  assert.equal(await form.locator('input[name="ShowGrid"]').isChecked(), true);
  await form.locator('input[name="ShowGrid"]').uncheck();
  const saved = page.waitForResponse(
    (r) => r.url().endsWith("/api/configuration/") && r.request().method() === "POST" && r.status() === 200,
  );
  await form.locator('button[type="submit"]').click();
  await saved;
  await page.locator(".notice.info").first().waitFor();
  assert.equal((await station.json("/api/configuration/")).ShowGrid, undefined, "false is left out");
  assert.deepEqual(await page.locator(".notice.error").allTextContents(), []);
  await page.context().close();
});

test("with a station PIN the UI asks for it once and goes on", async () => {
  const locked = await new Station().start({ scenario: "parcel", interval: 700, pin: "2468" });
  try {
    const page = await openPage(browser, locked.url + "/#/settings/device");
    const form = page.locator("#device-form");
    await form.locator('input[name="ShowGrid"]').waitFor();
    await form.locator('input[name="ShowGrid"]').check();
    await form.locator('button[type="submit"]').click();

    const dialog = page.locator("#pin");
    await dialog.locator('input[name="pin"]').waitFor();
    await dialog.locator('input[name="pin"]').fill("1111");
    await dialog.locator(".yes").click();
    // Answered at once and asked again with the reason; the button waits out the lockout.
    await page.waitForFunction(() => document.querySelector("#pin .problem")?.textContent !== "");
    assert.match(await dialog.locator(".problem").textContent(), /Wrong PIN/);
    await dialog.locator('input[name="pin"]').fill("2468");
    // The save's own reply, not a notice that may stand from before it.
    const saved = page.waitForResponse(
      (r) => r.url().endsWith("/api/configuration/") && r.request().method() === "POST" && r.status() === 200,
    );
    await dialog.locator(".yes").click();
    await saved;
    await page.locator(".notice.info").first().waitFor();
    assert.equal((await locked.json("/api/configuration/")).ShowGrid, true);
    await screenshot(page, "security-pin.png");

    // The session stands: the next save asks nothing.
    await form.locator('input[name="ShowGrid"]').uncheck();
    await page.evaluate(() => document.getElementById("notices").replaceChildren());
    await form.locator('button[type="submit"]').click();
    await page.locator(".notice.info").first().waitFor();
    assert.equal(await dialog.isVisible(), false);
    assert.equal((await locked.json("/api/configuration/")).ShowGrid, undefined);
    // A script without the PIN is refused.
    const plain = await locked.fetch("POST", "/api/configuration/", { ShowGrid: true });
    assert.equal(plain.status, 401);
    assert.equal(plain.text, "station PIN required");
    await page.context().close();
  } finally {
    await locked.stop();
  }
});

test("a wrong PIN keeps the dialog open and counts down the station's wait; the keypad enters the PIN", async () => {
  const locked = await new Station().start({ scenario: "parcel", interval: 700, pin: "2468" });
  try {
    const page = await openPage(browser, locked.url + "/#/settings/device", { width: 800, height: 480 });
    const form = page.locator("#device-form");
    await form.locator('input[name="ShowGrid"]').waitFor();
    await form.locator('input[name="ShowGrid"]').check();
    await form.locator('button[type="submit"]').click();
    const dialog = page.locator("#pin");
    const key = (k) => dialog.locator(`.keypad [data-key="${k}"]`).click();
    await dialog.locator(".keypad").waitFor();
    for (const k of "13") await key(k);
    await key("back");
    for (const k of "999") await key(k);
    assert.equal(await dialog.locator('input[name="pin"]').inputValue(), "1999");
    // Two wrong PINs: the station's wait doubles, so the second one has seconds to count.
    for (let attempt = 0; attempt < 2; attempt++) {
      if (attempt > 0) {
        await page.waitForFunction(() => !document.querySelector("#pin .yes").disabled);
        for (const k of "1999") await key(k);
      }
      const [reply] = await Promise.all([page.waitForResponse((r) => r.url().endsWith("/api/session")),
        dialog.locator(".yes").click()]);
      assert.equal(reply.status(), 401);
      const wait = Number(reply.headers()["retry-after"]);
      assert.ok(wait >= 1, `Retry-After ${wait}`);
      assert.equal(await dialog.evaluate((el) => el.open), true, "the dialog stays open");
      if (attempt === 0) continue;
      // What the operator reads: the seconds left, counting down, and a button that waits.
      const shown = await dialog.locator(".problem").textContent();
      const seconds = Number(/(\d+) s/.exec(shown)?.[1]);
      assert.ok(seconds >= 1 && seconds <= wait, `${shown} (Retry-After ${wait})`);
      assert.equal(await dialog.locator(".yes").isDisabled(), true);
      assert.match(await dialog.locator(".yes").textContent(), /Continue in \d+ s/);
      await screenshot(page, "pin-countdown-small-panel.png");
      await page.waitForFunction((n) => {
        const left = /(\d+) s/.exec(document.querySelector("#pin .problem").textContent);
        return !left || Number(left[1]) < n;
      }, seconds);
    }
    await page.waitForFunction(() => !document.querySelector("#pin .yes").disabled);
    assert.equal(await dialog.locator(".problem").textContent(), "Wrong PIN, try again");
    for (const k of "2468") await key(k);
    const saved = page.waitForResponse(
      (r) => r.url().endsWith("/api/configuration/") && r.request().method() === "POST" && r.status() === 200,
    );
    await dialog.locator(".yes").click();
    await saved;
    assert.equal(await dialog.evaluate((el) => el.open), false);
    assert.equal((await locked.json("/api/configuration/")).ShowGrid, true);
    await page.context().close();
  } finally {
    await locked.stop();
  }
});
