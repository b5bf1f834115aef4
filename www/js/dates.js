// Days shown and typed as the page's language writes them: 2026-12-15 in
// English, 15.12.2026 in Russian, whatever the browser's own locale is; the
// station is always sent YYYY-MM-DD.
import { h } from "./dom.js";
import { language } from "./i18n.js";

export const two = (n) => String(n).padStart(2, "0");

export const isoDay = (date) => `${date.getFullYear()}-${two(date.getMonth() + 1)}-${two(date.getDate())}`;

export function dayText(iso) {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(iso || "");
  if (!m) return "";
  return language() === "ru" ? `${m[3]}.${m[2]}.${m[1]}` : iso;
}

// A typed day back into YYYY-MM-DD: "" for an empty field, null for one that
// is not a real day. Either layout is read, so a pasted day works too.
export function parseDay(text) {
  const s = String(text || "").trim();
  if (s === "") return "";
  let m = /^(\d{4})[-./](\d{1,2})[-./](\d{1,2})$/.exec(s);
  let y, mo, d;
  if (m) [, y, mo, d] = m.map(Number);
  else if ((m = /^(\d{1,2})[-./](\d{1,2})[-./](\d{4})$/.exec(s))) [, d, mo, y] = m.map(Number);
  else return null;
  const date = new Date(y, mo - 1, d);
  if (date.getFullYear() !== y || date.getMonth() !== mo - 1 || date.getDate() !== d) return null;
  return isoDay(date);
}

export const dayPattern = () => (language() === "ru" ? "ДД.ММ.ГГГГ" : "YYYY-MM-DD");

// A day field: `day()` gives YYYY-MM-DD, "" when empty, null when not a day
// (then the field is marked).
export function dayInput(attrs, iso = "") {
  const input = h("input", { type: "text", inputmode: "numeric", autocomplete: "off", placeholder: dayPattern(),
    value: dayText(iso), size: 10, ...attrs });
  const day = () => {
    const value = parseDay(input.value);
    if (value === null) input.setAttribute("aria-invalid", "true");
    else input.removeAttribute("aria-invalid");
    return value;
  };
  return { input, day, set: (value) => { input.value = dayText(value); } };
}
