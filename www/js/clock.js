// The station writes its time in a layout of its own settings; this reads
// the common ones: year first (2024-03-05 10:20:30) or day first
// (05.03.2024 10:20:30). A time sent back must follow that same layout: the
// station refuses any other.
import { dayText, isoDay, two } from "./dates.js";
import { language } from "./i18n.js";

export function parseStationTime(text) {
  const parts = String(text || "").match(/\d+/g);
  if (!parts || parts.length < 5) return null;
  const n = parts.map(Number);
  const [year, month, day] = parts[0].length === 4 ? [n[0], n[1], n[2]] : [n[2], n[1], n[0]];
  const date = new Date(year, month - 1, day, n[3], n[4], n[5] || 0);
  return Number.isNaN(date.getTime()) ? null : date.getTime();
}

const clockText = (date) => `${two(date.getHours())}:${two(date.getMinutes())}:${two(date.getSeconds())}`;

export function stationTimeText(date) {
  return `${isoDay(date)} ${clockText(date)}`;
}

export function fromLocalInput(value) {
  const ms = parseStationTime(value);
  return ms === null ? null : new Date(ms);
}

// date written like sample, a time the station wrote: each group of digits of
// sample replaced, in order, by the same element of date, as wide as before.
// Without a sample it has read, the year-first layout.
export function stationTimeLike(sample, date) {
  const text = String(sample || "");
  const groups = text.match(/\d+/g);
  if (!groups || groups.length < 5 || parseStationTime(text) === null) return stationTimeText(date);
  const yearFirst = groups[0].length === 4;
  const ymd = [date.getFullYear(), date.getMonth() + 1, date.getDate()];
  const values = [...(yearFirst ? ymd : ymd.reverse()), date.getHours(), date.getMinutes(), date.getSeconds()];
  let i = 0;
  return text.replace(/\d+/g, (group) => (i < values.length ? String(values[i++]).padStart(group.length, "0") : group));
}

// A time the station wrote, as the page's language writes it: year first in
// English, day first in Russian. A text that is not a time stays as it is.
export function timeText(text) {
  const ms = parseStationTime(text);
  if (ms === null) return String(text ?? "");
  const date = new Date(ms);
  return `${dayText(isoDay(date))} ${clockText(date)}`;
}

// The same, short for a row: the time alone for today, day and month and the
// minutes for another day of this year, the whole date for older ones.
export function shortTimeText(text, now = new Date()) {
  const ms = parseStationTime(text);
  if (ms === null) return String(text ?? "");
  const date = new Date(ms);
  const hm = `${two(date.getHours())}:${two(date.getMinutes())}`;
  if (date.toDateString() === now.toDateString()) return `${hm}:${two(date.getSeconds())}`;
  const ru = language() === "ru";
  const dm = ru ? `${two(date.getDate())}.${two(date.getMonth() + 1)}` : `${two(date.getMonth() + 1)}-${two(date.getDate())}`;
  if (date.getFullYear() === now.getFullYear()) return `${dm} ${hm}`;
  return ru ? `${dm}.${date.getFullYear()}` : `${date.getFullYear()}-${dm}`;
}
