// What operators and supervisors meet on the pages: forms that cannot take the
// station off the network or misreport a calibration, a history that fits the
// panel and the phone and shows what reached the ERP, Live readable from two
// metres, cheap reloads, and screenshots of every page in both languages.
import { test, before, after, beforeEach } from "node:test";
import assert from "node:assert/strict";
import { readFileSync, existsSync } from "node:fs";
import path from "node:path";
import { Station } from "./station.js";
import { openBrowser, openPage, screenshot } from "./browser.js";

let station;
let browser;
let page;

const sizes = { panel: { width: 1024, height: 600 }, "small-panel": { width: 800, height: 480 }, phone: { width: 390, height: 844 } };

const nmcliCalls = () => {
  const log = path.join(station.dir, "fake/calls.log");
  return existsSync(log) ? readFileSync(log, "utf8").split("\n").filter((l) => l.startsWith("nmcli ")).length : 0;
};

before(async () => {
  // A parcel first, for core-sim's photo; then an empty platform, so only these records are stored.
  station = await new Station().start({ scenario: "parcel", interval: 500 });
  await station.until("a photo from core-sim", () => existsSync(path.join(station.dir, "core/photo.png")), 20000);
  await station.startCore("empty", 1500);
  // Parcels in each delivery state: accepted, refused, never sent.
  for (const [i, erp] of ["OK", "ERR", "", "OK", "ERR"].entries())
    await station.storeMeasurement({ barcode: `46012345678${10 + i}`, weight: String(1000 + i * 250), long: "400",
      width: "300", height: "200", deliveredto1c: erp });
  browser = await openBrowser();
  page = await openPage(browser, station.url + "/#/live");
});

after(async () => {
  await browser?.close();
  await station?.stop();
});

beforeEach(() => page?.evaluate(() => document.getElementById("notices")?.replaceChildren()));

test("network settings that would cut the station off are refused on the page, the field marked, nothing run", async () => {
  await page.setViewportSize(sizes.panel);
  const before = nmcliCalls();
  // [card, what to fill, the field marked, its message]
  const cases = [
    ["eth", { Ip: "", Mask: "255.255.255.0" }, "Ip", "Enter the station's address, or turn DHCP on."],
    ["eth", { Ip: "192.168.1.300", Mask: "255.255.255.0" }, "Ip", "Enter an IPv4 address, such as 192.168.1.50."],
    ["eth", { Ip: "192.168.1.50", Mask: "255.0.255.0" }, "Mask", "Enter a mask such as 255.255.255.0."],
    ["wifi", { WifiName: "", WifiPass: "secret", Ip: "192.168.1.51", Mask: "255.255.255.0" }, "WifiName",
      "Enter the name of the Wi-Fi network."],
    ["wifi", { WifiName: "Office", WifiPass: "", Ip: "192.168.1.51", Mask: "255.255.255.0" }, "WifiPass",
      "Enter the Wi-Fi password: the station needs it for every change."],
  ];
  for (const [kind, fill, fieldName, message] of cases) {
    await page.goto(station.url + "/#/settings/network");
    await page.reload();
    const card = page.locator(`#net-${kind}`);
    await card.locator("form").waitFor();
    await card.locator('input[name="IsDHCP"]').setChecked(false);
    for (const [name, value] of Object.entries(fill)) await card.locator(`input[name="${name}"]`).fill(value);
    await card.locator('button[type="submit"]').click();
    const input = card.locator(`input[name="${fieldName}"]`);
    await card.locator(`input[name="${fieldName}"][aria-invalid="true"]`).waitFor();
    assert.equal(await card.locator(`#${fieldName}-error`).textContent(), message, `${kind} ${fieldName}`);
    assert.equal(await page.locator("#confirm[open]").count(), 0, "no confirmation before the form is right");
    assert.ok(await input.evaluate((el) => el === document.activeElement), "the field at fault has the focus");
  }
  await screenshot(page, "network-refused-panel-en.png");
  assert.equal(nmcliCalls(), before, "nothing reached nmcli");
});

test("network: one mode choice showing the station's real state; a WPA pass phrase out of bounds is refused in the page's language", async () => {
  await page.setViewportSize(sizes.panel);
  const before = nmcliCalls();
  const messages = {
    en: "A WPA pass phrase has 8 to 63 Latin letters, digits or signs, or is a key of 64 hex digits.",
    ru: "Пароль WPA — от 8 до 63 латинских букв, цифр или знаков либо ключ из 64 шестнадцатеричных цифр.",
  };
  try {
    for (const language of ["en", "ru"]) {
      await station.setLanguage(language);
      await page.goto(station.url + "/#/settings/network");
      await page.reload();
      // No mode stored: the wired link that is up is what the station works as.
      const mode = page.locator("#network-mode-select");
      await mode.waitFor();
      assert.equal(await mode.inputValue(), "ethernet");
      assert.equal(await page.locator('#network-mode-select option[value=""]').count(), 0, "no empty choice");
      assert.equal(await page.locator('#network-mode input[name="WIFISSID"]').isVisible(), false,
        "the hotspot's values stay out of sight for a wired station");
      for (const pass of ["12345", "x".repeat(64), "пароль-от-сети"]) {
        const card = page.locator("#net-wifi");
        await card.locator('input[name="WifiName"]').fill("Office");
        await card.locator('input[name="WifiPass"]').fill(pass);
        await card.locator('input[name="IsDHCP"]').setChecked(true);
        await card.locator('button[type="submit"]').click();
        await card.locator('input[name="WifiPass"][aria-invalid="true"]').waitFor();
        assert.equal(await card.locator("#WifiPass-error").textContent(), messages[language], `${language} ${pass.length}`);
      }
      // The station's own refusal, as the form shows a reply: the same words, by the field.
      const refused = await page.evaluate(async () => {
        const [{ request }, { markReply }] = await Promise.all([import("/js/api.js"), import("/js/forms.js")]);
        try {
          await request("POST", "/api/net/wifi", { WifiName: "Office", WifiPass: "12345", security: "WPA-PSK", IsDHCP: true });
        } catch (error) {
          return { status: error.status, rest: markReply(document.querySelector("#net-wifi form"), error) };
        }
        return { status: 200 };
      });
      assert.ok(refused.status >= 400, JSON.stringify(refused));
      assert.deepEqual(refused.rest, [], "nothing left beside the fields");
      assert.equal(await page.locator("#net-wifi #WifiPass-error").textContent(), messages[language]);
      await mode.selectOption("spot");
      await page.locator('#network-mode input[name="WIFIPASSWD"]').fill("short");
      await page.locator('#network-mode button[type="submit"]').click();
      await page.locator('#network-mode input[name="WIFIPASSWD"][aria-invalid="true"]').waitFor();
      assert.equal(await page.locator("#network-mode #WIFIPASSWD-error").textContent(), messages[language]);
      await screenshot(page, `network-wpa-refused-panel-${language}.png`);
    }
  } finally {
    await station.setLanguage("en");
  }
  assert.equal(nmcliCalls(), before, "nothing reached nmcli");
});

test("calibration values that are not numbers or whose minimum exceeds the maximum are refused before sending", async () => {
  const stored = await station.json("/api/calibration/");
  const cases = [
    [{ depth_min: "5000", depth_max: "10" }, "depth_min", "The minimum depth must not be above the maximum."],
    [{ area_min: "9", area_max: "8" }, "area_min", "The minimum area must not be above the maximum."],
    [{ digital_gain: "ab" }, "digital_gain", "Enter a whole number of 0 or more."],
    [{ visual_preset: "1e+23" }, "visual_preset", "Enter a whole number of 0 or more."],
  ];
  for (const [fill, fieldName, message] of cases) {
    await page.goto(station.url + "/#/settings/calibration");
    await page.reload();
    const form = page.locator("#calibration-form");
    await form.locator('input[name="depth_min"]').waitFor();
    for (const [name, value] of Object.entries(fill)) await form.locator(`input[name="${name}"]`).fill(value);
    await form.locator('button[type="submit"]').click();
    await form.locator(`input[name="${fieldName}"][aria-invalid="true"]`).waitFor();
    assert.equal(await form.locator(`#${fieldName}-error`).textContent(), message);
  }
  assert.deepEqual(await station.json("/api/calibration/"), stored, "nothing was stored");
});

test("a calibration the station refuses marks the field with its message in the page's language", async () => {
  // The page itself would stop this; the station's own refusal must read as well.
  await page.goto(station.url + "/#/settings/calibration");
  await page.reload();
  const form = page.locator("#calibration-form");
  await form.locator('input[name="depth_min"]').waitFor();
  await form.evaluate((el) => {
    el.querySelector('input[name="depth_max"]').value = "0";
    el.querySelector('input[name="depth_min"]').value = "999999999";
  });
  await form.locator('button[type="submit"]').click();
  await form.locator('input[name="depth_min"][aria-invalid="true"]').waitFor();
  assert.equal(await form.locator("#depth_min-error").textContent(), "The minimum depth must not be above the maximum.");
  assert.equal(await page.locator(".notice.info").count(), 0, "no success claimed");
});

test("the ERP address takes http and https only", async () => {
  await page.goto(station.url + "/#/settings/erp");
  await page.reload();
  const form = page.locator("#erp form");
  await form.waitFor();
  await form.locator('input[name="Url"]').fill("ftp://x/y");
  await form.locator('button[type="submit"]').click();
  await form.locator('input[name="Url"][aria-invalid="true"]').waitFor();
  assert.equal(await form.locator("#Url-error").textContent(), "Enter an address starting with http:// or https://.");
  await form.locator('input[name="Url"]').fill(station.erpURL);
  await page.locator("#erp-test").click();
  await page.locator("#erp-test-result", { hasText: /Reachable|Not reachable/ }).waitFor();
});

test("the history shows each parcel's delivery after a reload, counts the undelivered and offers to resend them", async () => {
  await page.setViewportSize(sizes.panel);
  await page.goto(station.url + "/#/history");
  await page.reload();
  await page.locator("#history-rows tr[data-id]").first().waitFor();
  const erp = async (id) => page.locator(`#history-rows tr[data-id="${id}"] [data-field="erp"] .badge`).textContent();
  assert.equal(await erp(1), "Delivered");
  assert.equal(await erp(2), "Not delivered");
  assert.equal(await erp(3), "Not sent");
  assert.equal(await page.locator("#not-delivered").textContent(), "Not delivered: 3");
  await page.locator("#not-delivered").click();
  await page.waitForFunction(() => document.querySelectorAll("#history-rows tr[data-id]").length === 3);
  assert.deepEqual(await page.locator("#history-rows tr[data-id]").evaluateAll((rows) => rows.map((r) => r.dataset.id)),
    ["5", "3", "2"]);
  assert.equal(await page.locator("#history-rows tr[data-id] button.resend").count(), 3);
  assert.equal(await page.locator("#resend-all").isVisible(), true);
  // The delivery state travels with the export too.
  const csv = (await station.fetch("GET", "/api/mesurecsv")).text.split("\n");
  assert.match(csv[1], /,OK$/);
  assert.match(csv[2], /,ERR$/);
  const sheet = Buffer.from(await (await fetch(station.url + "/api/mesurecsv?excel=1")).arrayBuffer());
  assert.ok(sheet.toString("utf8").startsWith("\uFEFFuid;barcode;time;weight (g)"), sheet.subarray(0, 40).toString());
});

test("a search by barcode and the pages of the history", async () => {
  await page.goto(station.url + "/#/history");
  await page.reload();
  await page.locator("#history-rows tr[data-id]").first().waitFor();
  await page.locator("#search-barcode").fill("4601234567812");
  await page.waitForFunction(() => document.querySelectorAll("#history-rows tr[data-id]").length === 1);
  assert.equal(await page.locator("#history-rows tr[data-id] .barcode").textContent(), "4601234567812");
  assert.equal(await page.locator("#history-count").textContent(), "1 stored");
});

test("every action of the history is within the screen on the panel and on a phone, in both languages", async () => {
  for (const language of ["en", "ru"]) {
    await station.setLanguage(language);
    for (const [name, size] of [["panel", sizes.panel], ["phone", sizes.phone]]) {
      await page.setViewportSize(size);
      await page.goto(station.url + "/#/history");
      await page.reload();
      await page.locator("#history-rows tr[data-id] button.delete").first().waitFor();
      const outside = await page.evaluate(() => {
        const width = document.documentElement.clientWidth;
        return [...document.querySelectorAll("#history-rows button, .toolbar button, .filters input, .pager button")]
          .filter((el) => el.offsetParent !== null)
          .map((el) => [el.className || el.id, el.getBoundingClientRect().right])
          .filter(([, right]) => right > width + 0.5);
      });
      assert.deepEqual(outside, [], `${language} ${name}`);
      assert.ok(await page.evaluate(() => document.documentElement.scrollWidth <= document.documentElement.clientWidth),
        `${language} ${name}: no sideways scroll`);
      // The edit dialog fits as well.
      await page.locator("#history-rows tr[data-id] button.edit").first().click();
      const box = await page.locator("#edit-dialog").boundingBox();
      assert.ok(box.x >= 0 && box.x + box.width <= size.width, `${language} ${name}: the dialog fits`);
      await page.locator("#edit-dialog button.cancel").click();
    }
  }
  await station.setLanguage("en");
});

test("live colours only the states that need the operator, and shows the figures large on the panel", async () => {
  const p = await openPage(browser, station.url + "/#/live", sizes.panel);
  let notifier;
  await p.routeWebSocket("**/ws/notifier", (ws) => { notifier = ws; });
  await p.reload();
  await p.locator("#link[data-state=online]").waitFor();
  const colours = {};
  for (const message of [{ state: "idle" }, { state: "measure_error", error: "barcode" },
    { state: "measure_error", error: "hand" }, { state: "server_error", error: "no_scales" }, { state: "measure", id: 1,
      barcode: "4601234567810", weight: "1250", long: "400", width: "300", height: "200", deliveredto1c: "OK" }]) {
    notifier.send(JSON.stringify({ deliveredto1c: "", ...message }));
    const key = message.error ? `${message.state}.${message.error}` : message.state;
    await p.locator(`#state-panel[data-state="${key}"]`).waitFor();
    colours[key] = await p.locator("#state-panel").evaluate((el) => getComputedStyle(el).backgroundColor);
  }
  // Calm while all is well; colour only for what needs the operator.
  assert.equal(colours.measure, colours.idle, JSON.stringify(colours));
  for (const key of ["measure_error.barcode", "measure_error.hand", "server_error.no_scales"])
    assert.notEqual(colours[key], colours.idle, key);
  for (const field of ["weight", "sizes", "volume"]) {
    const px = await p.locator(`#state-figures [data-field="${field}"]`).evaluate((el) => parseFloat(getComputedStyle(el).fontSize));
    assert.ok(px >= 48, `${field}: ${px}px`);
  }
  assert.equal(await p.locator('#state-figures [data-field="weight"]').textContent(), "1250 g");
  await screenshot(p, "live-measured-panel-en.png");
  await p.context().close();
});

test("after a reload the latest state shows at once, and the files come from the cache", async () => {
  const p = await openPage(browser, station.url + "/#/history", sizes.panel);
  await p.locator("#history-rows tr[data-id]").first().waitFor();
  // The first load's thumbnails may still be on their way; only the reload's count.
  await p.waitForLoadState("networkidle");
  const statuses = [];
  p.on("response", (r) => statuses.push([new URL(r.url()).pathname, r.status()]));
  await p.reload();
  await p.locator("#history-rows img.thumb").first().waitFor();
  await p.waitForLoadState("networkidle");
  const files = statuses.filter(([route]) => route.endsWith(".js") || route.endsWith(".css") || route.includes("/photos/"));
  assert.ok(files.length > 0);
  // Revalidated, not downloaded again.
  assert.deepEqual(files.filter(([, status]) => status !== 304), [], JSON.stringify(files));

  // The station sends its latest state with the connection; the first frame
  // is that state, not a "waiting" panel until the next reading.
  await p.goto(station.url + "/#/live");
  const first = new Promise((resolve) => p.on("websocket", (ws) => ws.once("framereceived", (f) => resolve(f.payload))));
  await p.reload();
  const state = JSON.parse(await first).state;
  await p.locator(`#state-panel[data-state="${state}"]`).waitFor();
  await p.context().close();
});

test("the API page shows every route with its exact replies", async () => {
  const doc = await station.json("/api/openapi.json");
  for (const [name, viewport] of [["panel", sizes.panel], ["phone", sizes.phone]]) {
    const p = await openPage(browser, station.url + "/api.html", viewport);
    await p.locator("#api h1").waitFor();
    const operations = Object.values(doc.paths).reduce((n, item) => n + Object.keys(item).length, 0);
    assert.equal(await p.locator("#api section.op[id^='get-'], #api section.op[id^='post-'], #api section.op[id^='put-'], " +
      "#api section.op[id^='delete-']").count(), operations);
    const status = p.locator('section.op[id="get-/api/status"]');
    for (const key of ["diskfree", "coreheardago", "pending"]) assert.ok((await status.textContent()).includes(key), key);
    await p.locator('section.op[id="get-/api/mesure"] .schema.header', { hasText: "X-Total-Count: integer ≥ 0" }).waitFor();
    await p.locator('section.op[id="get-/api/mesure"] dd', { hasText: "one of \"id\", \"time\", \"barcode\", \"weight\"" })
      .first().waitFor();
    assert.ok(await p.evaluate(() => document.documentElement.scrollWidth <= document.documentElement.clientWidth),
      `${name}: no sideways scroll`);
    assert.deepEqual(p.errors, []);
    await screenshot(p, `page-api-${name}.png`);
    await p.context().close();
  }
});

test("screenshots of every page at three sizes in both languages", async () => {
  const pages = ["live", "history", "stats", "settings/device", "settings/calibration", "settings/network", "settings/erp",
    "settings/system", "settings/changes"];
  for (const language of ["en", "ru"]) {
    await station.setLanguage(language);
    for (const [size, viewport] of Object.entries(sizes)) {
      const p = await openPage(browser, station.url + "/#/live", viewport);
      for (const name of pages) {
        await p.goto(`${station.url}/#/${name}`);
        // A change of the hash loads nothing, so the load state says nothing of
        // the page's own requests: wait until no card still says it is loading.
        await p.waitForFunction(() => ![...document.querySelectorAll("p.muted")]
          .some((el) => el.textContent === "Loading…" || el.textContent === "Загрузка…"), null, { timeout: 15000 })
          .catch(() => {});
        await p.waitForTimeout(300);
        await screenshot(p, `page-${name.replace("/", "-")}-${size}-${language}.png`);
      }
      assert.deepEqual(p.errors, [], `${language} ${size}`);
      await p.context().close();
    }
  }
  await station.setLanguage("en");
});
