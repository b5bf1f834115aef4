// The settings pages behind one tab bar; each page is loaded when opened.
import { h } from "../dom.js";
import { t } from "../i18n.js";

export const pages = ["device", "calibration", "network", "erp", "outputs", "system", "changes"];

export async function mount(root, page) {
  if (!pages.includes(page)) page = pages[0];
  root.append(h("nav", { class: "tabs" }, pages.map((name) =>
    h("a", { href: `#/settings/${name}`, class: name === page ? "active" : "", "aria-current": name === page ? "page" : null },
      t(`settings.${name}`)))));
  const body = h("div", { class: "settings-body" });
  root.append(body);
  let view;
  try {
    view = await import(`./${page}.js`);
  } catch {
    // Opened for the first time without the station: the page's file cannot come.
    body.append(h("p", { class: "muted" }, t("view.unavailable")));
    return null;
  }
  return view.mount(body);
}
