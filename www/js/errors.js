// The station's own error texts, turned into messages in the page's language
// that name the field at fault. A text the page does not know is shown as it is.
import { t } from "./i18n.js";

// "Key: 'Eth.Ip' Error:Field validation for 'Ip' failed on the 'ip4_addr' tag"
const validation = /Field validation for '([^']+)' failed on the '([^']+)' tag/;

// Whole texts the station answers with, and what the page says instead.
const known = [
  [/^Mask is incorrect$/, { field: "Mask", key: "fix.mask" }],
  [/^You should set ?up the mode/i, { field: "mode", key: "fix.mode" }],
  [/^the Wi-Fi pass phrase must be 8 to 63 characters or 64 hex digits$/, { field: "WifiPass", key: "fix.wpa" }],
  [/^day must be a date as YYYY-MM-DD$/, { field: "day", key: "fix.day" }],
  [/^depth_min is greater than depth_max$/, { field: "depth_min", key: "fix.depthRange" }],
  [/^area_min is greater than area_max$/, { field: "area_min", key: "fix.areaRange" }],
  [/^The core did not confirm the calibration/, { key: "fix.coreSilent" }],
  // A measurement on demand: the core silent, no code scanned, the core
  // refusing, the photo copy not kept.
  [/^Mesure error$/, { key: "measure.coreSilent" }],
  [/^no barcode scanned$/, { key: "measure.noBarcode" }],
  [/^the core did not measure the parcel$/, { key: "measure.coreRefused" }],
  [/^the measurement could not be saved$/, { key: "measure.saveFailed" }],
  [/^record not found$/, { key: "fix.notFound" }],
  [/^No row affected$/, { key: "fix.notFound" }],
  [/^(json|invalid|parse|cannot|unexpected|syntax).*(field|value|number|integer|string)/i, { key: "fix.badValue" }],
];

// One problem of a reply: the field it concerns (its JSON key or record field
// name, as the page names its inputs), and the message to show.
export function explain(text) {
  const problems = [];
  for (const line of String(text || "").split(/\n|; /)) {
    if (!line.trim()) continue;
    const v = validation.exec(line);
    if (v) {
      const [, field, tag] = v;
      problems.push({ field, message: t(`fix.tag.${tag}`, null, t("fix.badValue")) });
      continue;
    }
    const hit = known.find(([pattern]) => pattern.test(line.trim()));
    if (hit) problems.push({ field: hit[1].field, message: t(hit[1].key) });
    else problems.push({ message: line.trim() });
  }
  return problems;
}

// The message of an error for a notice: the friendly texts, joined.
export function friendly(error) {
  const text = error?.message ?? String(error ?? "");
  const problems = explain(text);
  return problems.length ? problems.map((p) => p.message).join(" ") : text;
}
