// The station's own error texts, turned into messages in the page's language
// that name the field at fault. A text the page does not know is shown as it is.
import { t } from "./i18n.js";

// "Key: 'Eth.Ip' Error:Field validation for 'Ip' failed on the 'ip4_addr' tag"
const validation = /Field validation for '([^']+)' failed on the '([^']+)' tag/;

// Whole texts the station answers with, and what the page says instead.
const known = [
  [/^Mask is incorrect$/, { field: "Mask", key: "fix.mask" }],
  [/^You should set ?up the mode/i, { field: "mode", key: "fix.mode" }],
  [/pass ?phrase|wpa.*(8|63|64)|(8|63).*characters/i, { field: "WifiPass", key: "fix.wpa" }],
  [/^depth_min is greater than depth_max$/, { field: "depth_min", key: "fix.depthRange" }],
  [/^area_min is greater than area_max$/, { field: "area_min", key: "fix.areaRange" }],
  [/^The core did not confirm the calibration/, { key: "fix.coreSilent" }],
  [/^Mesure error$/, { key: "fix.measure" }],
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

// Why a measurement on demand failed, from the station's reply: no barcode
// scanned, the core silent or refusing, or the record not stored; each with
// what the operator can do about it.
const measureCauses = [
  [/barcode/i, "measure.noBarcode"],
  [/refus|reject|declin/i, "measure.coreRefused"],
  [/sav|stor|database/i, "measure.saveFailed"],
];

export function measureProblem(error, usescanner) {
  const text = String(error?.message ?? error ?? "").trim();
  if (error?.status === 0) return text;
  const hit = measureCauses.find(([pattern]) => pattern.test(text));
  if (hit) return t(hit[1]);
  // The core gave nothing: today's text, and the usual reasons, the operator's to fix.
  return `${t("fix.measure")} ${t(usescanner ? "live.measureHint.scanner" : "live.measureHint")}`;
}
