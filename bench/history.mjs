// History opened on a station holding many measurements (10 000 by default):
// the time from the start of the navigation to the first row shown, at full
// speed and with the CPU slowed four times, the requests and the bytes that
// cross the network (headers and bodies as sent), and any request sent twice.
// A reload follows, with how many requests were answered 304.
//
//   node bench/history.mjs                      this tree's front end with build-asan/
//   STATION_BUILD_DIR=/other/build STATION_REPO=/other/checkout node bench/history.mjs
//   RECORDS=1000 RUNS=5 node bench/history.mjs
//
// Runs a whole station from tests/browser/station.js (loopback only, fake
// system tools, no right to power off or set the clock) with Debian's Chromium.
// The newest 100 records have photos, the others none, so the store is filled
// in minutes; a list shows 25 rows, all of them with photos.
import path from "node:path";
import { existsSync } from "node:fs";
import * as zlibModule from "node:zlib";

const here = path.dirname(new URL(import.meta.url).pathname);
process.env.STATION_BUILD_DIR ||= path.resolve(here, "../build-asan");
const { Station } = await import("../tests/browser/station.js");
const { openBrowser } = await import("../tests/browser/browser.js");

const records = Number(process.env.RECORDS || 10000);

// A grey PNG of the given size: signature, header, one compressed image chunk, end.
function smallPng(width, height) {
  const { deflateSync, crc32 } = zlibModule;
  const chunk = (type, data) => {
    const out = Buffer.alloc(12 + data.length);
    out.writeUInt32BE(data.length, 0);
    out.write(type, 4, "latin1");
    data.copy(out, 8);
    out.writeUInt32BE(crc32(Buffer.concat([Buffer.from(type, "latin1"), data])) >>> 0, 8 + data.length);
    return out;
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 8;  // bits per sample
  header[9] = 0;  // greyscale
  const rows = Buffer.alloc((width + 1) * height, 0x9a);
  for (let y = 0; y < height; y++) rows[y * (width + 1)] = 0;  // no filter
  return Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), chunk("IHDR", header),
    chunk("IDAT", deflateSync(rows)), chunk("IEND", Buffer.alloc(0))]);
}
const runs = Number(process.env.RUNS || 3);
const withPhotos = Math.min(100, records);

const station = await new Station().start({ scenario: "parcel", interval: 500, historySize: records + 100 });
await station.until("a photo from core-sim", () => existsSync(path.join(station.dir, "core/photo.png")), 20000);
await station.startCore("empty", 60000);
let browser;
try {
  // Eight at a time: the store takes one write at a time, the rest wait on the network.
  let next = 0;
  const plain = records - withPhotos;
  const fields = (i) => ({ barcode: `4601${String(i).padStart(9, "0")}`, weight: String(500 + (i % 5000)), long: "400",
    width: "300", height: "200", deliveredto1c: i % 7 === 0 ? "ERR" : "OK" });
  // The older records carry a small photo of their own, written here.
  const tiny = smallPng(64, 48);
  const { mkdirSync, writeFileSync } = await import("node:fs");
  mkdirSync(path.join(station.dir, "public/photos/temp"), { recursive: true });
  await Promise.all(Array.from({ length: 8 }, async () => {
    while (next < plain) {
      const i = next++;
      const photo = `public/photos/temp/bench-${i}.png`;
      writeFileSync(path.join(station.dir, photo), tiny);
      const reply = await station.fetch("POST", "/api/mesure", { ...fields(i), photo });
      if (reply.status !== 200) throw new Error(`POST /api/mesure: ${reply.status} ${reply.text}`);
    }
  }));
  for (let i = plain; i < records; i++) await station.storeMeasurement(fields(i));

  browser = await openBrowser();
  const median = (values) => values.slice().sort((a, b) => a - b)[Math.floor(values.length / 2)];

  async function open(slowdown) {
    const context = await browser.newContext({ viewport: { width: 1024, height: 600 } });
    // The moment the first row is in the page, taken by the page itself.
    await context.addInitScript(() => {
      new MutationObserver((_, observer) => {
        if (document.querySelector("#history-rows tr[data-id]")) {
          window.firstRowAt = performance.now();
          observer.disconnect();
        }
      }).observe(document, { childList: true, subtree: true });
    });
    const page = await context.newPage();
    const client = await context.newCDPSession(page);
    await client.send("Network.enable");
    if (slowdown > 1) await client.send("Emulation.setCPUThrottlingRate", { rate: slowdown });
    const sent = [];
    const finished = new Map();
    const status = new Map();
    client.on("Network.requestWillBeSent", (e) => sent.push(`${e.request.method} ${e.request.url}`));
    client.on("Network.responseReceived", (e) => status.set(e.requestId, e.response.status));
    client.on("Network.loadingFinished", (e) => finished.set(e.requestId, e.encodedDataLength));
    const measure = async (go) => {
      sent.length = 0;
      finished.clear();
      status.clear();
      await go();
      await page.locator("#history-rows tr[data-id]").first().waitFor({ timeout: 60000 });
      await page.waitForLoadState("networkidle");
      const shownAt = await page.evaluate(() => window.firstRowAt);
      const bytes = [...finished.values()].reduce((a, b) => a + b, 0);
      const twice = sent.filter((s, i) => sent.indexOf(s) !== i && !s.includes("/ws/"));
      const notModified = [...status.values()].filter((s) => s === 304).length;
      return { shownAt, requests: sent.length, bytes, twice, notModified };
    };
    const first = await measure(() => page.goto(station.url + "/#/history"));
    const again = await measure(() => page.reload());
    await context.close();
    return { first, again };
  }

  console.log(`History with ${records} stored measurements, median of ${runs} opens`);
  for (const slowdown of [1, 4]) {
    const results = [];
    for (let i = 0; i < runs; i++) results.push(await open(slowdown));
    const f = results.map((r) => r.first);
    const a = results.map((r) => r.again);
    const twice = [...new Set(f.flatMap((r) => r.twice))];
    console.log(`CPU ${slowdown}x: first open: rows shown at ${median(f.map((r) => r.shownAt)).toFixed(0)} ms, ` +
      `${median(f.map((r) => r.requests))} requests, ${median(f.map((r) => r.bytes))} bytes; ` +
      `reload: rows shown at ${median(a.map((r) => r.shownAt)).toFixed(0)} ms, ${median(a.map((r) => r.requests))} requests, ` +
      `${median(a.map((r) => r.bytes))} bytes, ${median(a.map((r) => r.notModified))} answered 304` +
      (twice.length ? `; sent twice: ${twice.join(", ")}` : ""));
  }
} finally {
  await browser?.close();
  await station.stop();
}
