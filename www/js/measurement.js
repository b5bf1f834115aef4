// How one measurement reads on the page, live and in the history.
import { t } from "./i18n.js";
import { timeText } from "./clock.js";
import { number, weightText } from "./units.js";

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
  if (!record.repeattime) return t("m.repeatOf", { id: record.repeatof });
  // Most repeats are minutes apart: the earlier one's clock time says enough
  // when both fall on one day, and leaves the panel's line room.
  const stamp = /^(\d{4}-\d{2}-\d{2}) (\d{2}:\d{2}:\d{2})$/;
  const earlier = stamp.exec(record.repeattime);
  const now = stamp.exec(record.mesuretime || "");
  const time = earlier && now && earlier[1] === now[1] ? earlier[2] : timeText(record.repeattime);
  return t("m.repeatAt", { id: record.repeatof, time });
}

// "billable 2.4 kg": only when the parcel's size, not its weight, sets what is
// billed; empty when the station gave no figure or it is the weight itself.
export function billableText(record) {
  const billable = number(record.billableweight);
  if (!billable || billable <= number(record.weight)) return "";
  return t("m.billable", { weight: weightText(billable) });
}
