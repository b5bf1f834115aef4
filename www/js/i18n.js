// The page's texts in English and Russian; the station's SystemLanguage picks
// one, and only that one's file is fetched. Every key exists in both (a test
// checks it); a key missing all the same shows its fallback, or itself.
const files = { en: () => import("./texts-en.js"), ru: () => import("./texts-ru.js") };
let current = "en";
let loaded = "";
let dictionary = {};

export const language = () => current;

export async function setLanguage(code) {
  const next = code === "ru" ? "ru" : "en";
  if (loaded !== next) {
    dictionary = (await files[next]())[next];
    loaded = next;
  }
  current = next;
  if (typeof document !== "undefined") document.documentElement.lang = current;
}

// The locale for numbers and dates in the page's language.
export const locale = () => (current === "ru" ? "ru-RU" : "en-GB");

// t("history.count", { n: 3 }) fills {n}; `fallback` is returned for a key
// that the dictionary does not hold (the key itself when none is given).
export function t(key, vars, fallback) {
  let text = dictionary[key];
  if (text === undefined) return fallback ?? key;
  if (vars) text = text.replace(/\{(\w+)\}/g, (all, name) => (name in vars ? String(vars[name]) : all));
  return text;
}

// Texts written into index.html carry their key in data-i18n.
export function translateStatic() {
  for (const el of document.querySelectorAll("[data-i18n]")) el.textContent = t(el.dataset.i18n);
  document.title = t("app.title");
}
