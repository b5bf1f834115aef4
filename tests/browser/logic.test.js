// The page's pure logic, run in node without a browser: unit conversion, the
// station's time layouts and the reading of error replies.
import { test } from "node:test";
import assert from "node:assert/strict";
import { setUnits, weightText, lengthText, volumeText, parseWeight, parseLength } from "../../www/js/units.js";
import { parseStationTime, stationTimeText } from "../../www/js/clock.js";
import { errorText } from "../../www/js/api.js";
import { photoURL } from "../../www/js/measurement.js";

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
