// The first open of History with 100 stored measurements, and a reload of it:
// the bytes that cross the network (headers and bodies as sent, compressed
// where the server compresses) and how many requests were answered 304.
//
//   node bench/history.mjs                      this tree's front end with build-asan/
//   STATION_BUILD_DIR=/other/build STATION_REPO=/other/checkout node bench/history.mjs
//
// Runs a whole station from tests/browser/station.js (loopback only, fake
// system tools, no right to power off or set the clock) with Debian's Chromium.
import path from "node:path";

const here = path.dirname(new URL(import.meta.url).pathname);
process.env.STATION_BUILD_DIR ||= path.resolve(here, "../build-asan");
const { Station } = await import("../tests/browser/station.js");
const { openBrowser } = await import("../tests/browser/browser.js");

const records = Number(process.env.RECORDS || 100);
const { existsSync } = await import("node:fs");
// A parcel first, for core-sim's photo; then an empty platform, so only these records are stored.
const station = await new Station().start({ scenario: "parcel", interval: 500 });
await station.until("a photo from core-sim", () => existsSync(path.join(station.dir, "core/photo.png")), 20000);
await station.startCore("empty", 5000);
let browser;
try {
  for (let i = 0; i < records; i++)
    await station.storeMeasurement({ barcode: `4601000${String(i).padStart(6, "0")}`, weight: String(500 + i),
      long: "400", width: "300", height: "200" });
  browser = await openBrowser();
  const context = await browser.newContext({ viewport: { width: 1024, height: 600 } });
  const page = await context.newPage();
  const client = await context.newCDPSession(page);
  await client.send("Network.enable");
  let seen = [];
  const statusById = new Map();
  client.on("Network.responseReceived", (e) => statusById.set(e.requestId, [e.response.url, e.response.status]));
  client.on("Network.loadingFinished", (e) => seen.push({ id: e.requestId, bytes: e.encodedDataLength }));
  const measure = async (what, go) => {
    seen = [];
    statusById.clear();
    await go();
    await page.locator("#history-rows tr[data-id]").first().waitFor();
    await page.waitForLoadState("networkidle");
    await page.waitForTimeout(500);
    const total = seen.reduce((sum, s) => sum + s.bytes, 0);
    const statuses = seen.map((s) => statusById.get(s.id)?.[1]);
    const notModified = statuses.filter((s) => s === 304).length;
    console.log(`${what}: ${seen.length} requests, ${total} bytes, ${notModified} answered 304`);
  };
  await measure("first open of History", () => page.goto(station.url + "/#/history"));
  await measure("reload of History", () => page.reload());
} finally {
  await browser?.close();
  await station.stop();
}
