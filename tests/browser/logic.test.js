// The page's pure logic, run in node without a browser: unit conversion, the
// station's time layouts and the reading of error replies.
import { test } from "node:test";
import assert from "node:assert/strict";
import { setUnits, weightText, lengthText, volumeText, parseWeight, parseLength } from "../../www/js/units.js";
import { parseStationTime, stationTimeLike, stationTimeText } from "../../www/js/clock.js";
import { errorText } from "../../www/js/api.js";
import { photoURL } from "../../www/js/measurement.js";
import { setLanguage } from "../../www/js/i18n.js";

// The page fetches only its language's texts; these tests read the English ones.
await setLanguage("en");

test("values in the configured units, and typed values back into grams and millimetres", () => {
  // MesureUnits holds the weight unit, WeightUnits the length unit.
  const cases = [
    { units: {}, weight: "1250 g", length: "0.352 m", volume: "10.14 l", typedWeight: ["1250", 1250], typedLength: ["0,25", 250] },
    { units: { MesureUnits: 1, WeightUnits: 1, VolumeUnits: 1 }, weight: "1.25 kg", length: "352 mm", volume: "0.0101 m³",
      typedWeight: ["2.5", 2500], typedLength: ["120", 120] },
    { units: { MesureUnits: 1 }, weight: "1.25 kg", length: "0.352 m", volume: "10.14 l", typedWeight: ["0.0004", 0],
      typedLength: ["1.2345", 1235] },
  ];
  for (const c of cases) {
    setUnits(c.units);
    const what = JSON.stringify(c.units);
    assert.equal(weightText(1250), c.weight, what);
    assert.equal(lengthText(352), c.length, what);
    assert.equal(volumeText(352, 240, 120), c.volume, what);
    assert.equal(parseWeight(c.typedWeight[0]), c.typedWeight[1], what);
    assert.equal(parseLength(c.typedLength[0]), c.typedLength[1], what);
  }
  setUnits({});
  for (const bad of ["", "abc", "1.2.3", "-5", "1e3"]) assert.ok(Number.isNaN(parseWeight(bad)), bad);
});

test("the station's time is read in its year-first and day-first layouts", () => {
  const expected = new Date(2024, 2, 5, 10, 20, 30).getTime();
  for (const text of ["2024-03-05 10:20:30", "2024.03.05 10:20:30", "05.03.2024 10:20:30", "2024-03-05T10:20:30"])
    assert.equal(parseStationTime(text), expected, text);
  for (const text of ["", "now", "10:20"]) assert.equal(parseStationTime(text), null, text);
  assert.equal(stationTimeText(new Date(expected)), "2024-03-05 10:20:30");
});

test("a time sent back follows the layout the station wrote", () => {
  const when = new Date(2025, 11, 31, 7, 8, 9);
  const cases = [
    ["2024-03-05 10:20:30", "2025-12-31 07:08:09"],
    ["2024.03.05 10:20:30", "2025.12.31 07:08:09"],
    ["05.03.2024 10:20:30", "31.12.2025 07:08:09"],
    ["5.3.2024 10:20", "31.12.2025 07:08"],
    ["", "2025-12-31 07:08:09"],
    ["now", "2025-12-31 07:08:09"],
  ];
  for (const [sample, sent] of cases) assert.equal(stationTimeLike(sample, when), sent, sample);
});

test("an error reply is read as the station's own text", () => {
  const cases = [
    ['{"error_field_name":["record not found"]}', "record not found"],
    ["record not found", "record not found"],
    ['{"Url":["Url must be a URL"],"Devurl":["bad"]}', "Url must be a URL; bad"],
    ["", "HTTP 500 Internal Server Error"],
    ["<b>not</b> html", "<b>not</b> html"],
  ];
  for (const [body, text] of cases) assert.equal(errorText(body, 500, "Internal Server Error"), text, body);
});

test("a photo path becomes an address under the station's root, never outside it", () => {
  const cases = [
    ["public/photos/17.png", "/public/photos/17.png"],
    ["./public/photos/17.png", "/public/photos/17.png"],
    ["public/photos/a b.png", "/public/photos/a%20b.png"],
    ["/tmp/photos/17.png", null],
    ["public/../../etc/passwd", null],
    ["", null],
  ];
  for (const [path, url] of cases) assert.equal(photoURL(path), url, path);
});

test("every English text has its Russian one, with the same placeholders", async () => {
  const { en } = await import("../../www/js/texts-en.js");
  const { ru } = await import("../../www/js/texts-ru.js");
  // Texts that read the same in both languages may be left to the English one.
  const same = new Set(["erp.none"]);
  const placeholders = (text) => (text.match(/\{\w+\}/g) || []).sort().join();
  for (const [key, text] of Object.entries(en)) {
    if (same.has(key)) continue;
    assert.ok(key in ru, `no Russian text for ${key}`);
    assert.equal(placeholders(ru[key]), placeholders(text), key);
  }
  for (const key of Object.keys(ru)) assert.ok(key in en, `Russian text ${key} has no English one`);
});

test("the station's error texts become messages for the field at fault, unknown ones stay as they are", async () => {
  const { explain } = await import("../../www/js/errors.js");
  const cases = [
    ["Key: 'Eth.Ip' Error:Field validation for 'Ip' failed on the 'ip4_addr' tag",
      [{ field: "Ip", message: "Enter an IPv4 address, such as 192.168.1.50." }]],
    ["Key: 'Wifi.WifiName' Error:Field validation for 'WifiName' failed on the 'required' tag\n" +
      "Key: 'Wifi.Eth.Ip' Error:Field validation for 'Ip' failed on the 'required' tag",
    [{ field: "WifiName", message: "This field is required." }, { field: "Ip", message: "This field is required." }]],
    ["Key: 'SOAPAuthData.Url' Error:Field validation for 'Url' failed on the 'http_url' tag",
      [{ field: "Url", message: "Enter an address starting with http:// or https://." }]],
    ["Mask is incorrect", [{ field: "Mask", message: "Enter a mask such as 255.255.255.0." }]],
    ["You should setup the mode: ehternet, wificlient or hotspot",
      [{ field: "mode", message: "Choose how the station is connected." }]],
    ["depth_min is greater than depth_max",
      [{ field: "depth_min", message: "The minimum depth must not be above the maximum." }]],
    ["The core did not confirm the calibration: the earlier values were put back",
      [{ field: undefined, message: "The measuring core did not confirm the values; the previous ones are kept. Check that the core is running." }]],
    ["json: invalid quoted integer \"1e+23\" for field Mesure.long", [{ field: undefined, message: "A value is not valid." }]],
    ["the Wi-Fi pass phrase must be 8 to 63 characters or 64 hex digits",
      [{ field: "WifiPass", message: "A WPA pass phrase has 8 to 63 Latin letters, digits or signs, or is a key of 64 hex digits." }]],
    ["day must be a date as YYYY-MM-DD", [{ field: "day", message: "Choose a day." }]],
    ["Mesure error", [{ field: undefined, message: "The core did not answer. Check that it is running, then try again." }]],
    ["no barcode scanned",
      [{ field: undefined, message: "No barcode was scanned. Scan the parcel's barcode, then try again." }]],
    ["the core did not measure the parcel",
      [{ field: undefined, message: "The core did not measure the parcel. Lay it whole on the platform, hands off, then try again." }]],
    ["the measurement could not be saved",
      [{ field: undefined, message: "The measurement was taken but could not be kept. Try again, and restart the station if it stays." }]],
    // Only the whole text is the station's: one that merely mentions a pass phrase is shown as it is.
    ["pass phrase store locked", [{ message: "pass phrase store locked" }]],
    ["disk full", [{ message: "disk full" }]],
  ];
  for (const [text, expected] of cases) assert.deepEqual(explain(text), expected, text);
});

test("addresses and masks are checked as the station checks them", async () => {
  const { isIPv4, isMask, isHttpURL } = await import("../../www/js/forms.js");
  for (const [text, ok] of [["192.168.1.50", true], ["0.0.0.0", true], ["192.168.1.300", false], ["10.0.0", false],
    ["", false], ["01.2.3.4", false]]) assert.equal(isIPv4(text), ok, text);
  for (const [text, ok] of [["255.255.255.0", true], ["255.255.0.0", true], ["255.0.255.0", false], ["0.0.0.0", false],
    ["255.255.255.255", true]]) assert.equal(isMask(text), ok, text);
  for (const [text, ok] of [["http://erp/ws", true], ["HTTPS://erp.example:8443/x", true], ["ftp://x/y", false],
    ["erp/ws", false], ["", false]]) assert.equal(isHttpURL(text), ok, text);
});
