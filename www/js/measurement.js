// How one measurement reads on the page, live and in the history.
import { t } from "./i18n.js";
import { timeText } from "./clock.js";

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

// "Repeat of No. 12 at 10:20:30": the same barcode measured again within the
// station's window; empty for a first measurement.
export function repeatText(record) {
  if (record.repeatof === undefined || record.repeatof === null || record.repeatof === "" || record.repeatof === 0) return "";
  return record.repeattime ? t("m.repeatAt", { id: record.repeatof, time: timeText(record.repeattime) })
    : t("m.repeatOf", { id: record.repeatof });
}
