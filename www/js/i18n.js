// The page's texts in English and Russian; the station's SystemLanguage picks
// one. A text missing in Russian falls back to English.
import { en } from "./texts-en.js";
import { ru } from "./texts-ru.js";

const dictionaries = { en, ru };
let current = "en";

export const language = () => current;

export function setLanguage(code) {
  current = code === "ru" ? "ru" : "en";
  document.documentElement.lang = current;
}

// t("history.count", { n: 3 }) fills {n}; `fallback` is returned for a key
// that no dictionary holds (the key itself when none is given).
export function t(key, vars, fallback) {
  let text = dictionaries[current][key] ?? en[key];
  if (text === undefined) return fallback ?? key;
  if (vars) text = text.replace(/\{(\w+)\}/g, (all, name) => (name in vars ? String(vars[name]) : all));
  return text;
}

// Texts written into index.html carry their key in data-i18n.
export function translateStatic() {
  for (const el of document.querySelectorAll("[data-i18n]")) el.textContent = t(el.dataset.i18n);
  document.title = t("app.title");
}
