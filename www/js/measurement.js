// How one measurement reads on the page, live and in the history.
import { h } from "./dom.js";
import { t } from "./i18n.js";
import { number, weightText, lengthText, volumeText } from "./units.js";

// The record holds the photo's path relative to the station's folder
// (public/photos/12.png), which the web server publishes under the same path.
export function photoURL(path) {
  if (!path || path.startsWith("/")) return null;
  const parts = path.split("/").filter((p) => p !== "" && p !== ".");
  if (parts.includes("..") || parts.length === 0) return null;
  return "/" + parts.map(encodeURIComponent).join("/");
}

export function deliveryText(value) {
  if (value === "OK") return t("erp.ok");
  if (value === "ERR") return t("erp.err");
  return t("erp.none");
}

// Heaviest parcel the scale bar shows in full.
const scaleMaxGrams = 30000;

export function measurementDetails(record, showScale) {
  const weight = number(record.weight);
  const long = number(record.long);
  const width = number(record.width);
  const height = number(record.height);
  const rows = [
    ["id", t("m.id"), record.id ?? "—"],
    ["barcode", t("m.barcode"), record.barcode || "—"],
    ["time", t("m.time"), record.mesuretime || "—"],
    ["weight", t("m.weight"), weightText(weight)],
    ["long", t("m.long"), lengthText(long)],
    ["width", t("m.width"), lengthText(width)],
    ["height", t("m.height"), lengthText(height)],
    ["volume", t("m.volume"), volumeText(long, width, height)],
    ["erp", t("m.erp"), deliveryText(record.deliveredto1c)],
  ];
  const list = h("dl", { class: "details" });
  for (const [key, label, value] of rows) {
    const dd = h("dd", { dataset: { field: key } }, String(value));
    if (key === "erp") dd.className = record.deliveredto1c === "OK" ? "ok" : record.deliveredto1c === "ERR" ? "bad" : "";
    list.append(h("dt", {}, label), dd);
  }
  if (showScale) {
    list.append(h("dt", {}, t("m.scale")),
      h("dd", {}, h("meter", { min: 0, max: scaleMaxGrams, value: Math.min(weight, scaleMaxGrams) })));
  }
  return list;
}
