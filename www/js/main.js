// Starts the page: the station's configuration first (it picks the language
// and units), then the view named in the address, and the live link.
import { h } from "./dom.js";
import { t, translateStatic, setLanguage } from "./i18n.js";
import { loadConfiguration, onConfiguration, configuration } from "./config.js";
import { startNotifier, onLink, linkState } from "./notifier.js";
import { showError, clearNotices } from "./notices.js";
import { startStatus } from "./status.js";
import { startOutageBanner } from "./outage.js";
import * as live from "./views/live.js";

// Only the view opened is fetched; Live, the panel's own, comes with the page.
const views = {
  history: () => import("./views/history.js"),
  stats: () => import("./views/stats.js"),
  settings: () => import("./views/settings.js"),
};

const view = document.getElementById("view");
let unmount = null;
let generation = 0;

async function show() {
  const [, name = "live", page] = location.hash.split("/");
  generation += 1;
  const mine = generation;
  if (typeof unmount === "function") unmount();
  unmount = null;
  // A notice belongs to the page it was shown on.
  clearNotices();
  document.body.dataset.page = views[name] ? name : "live";
  holdInput();
  const root = h("div", { class: `page page-${name}` });
  view.replaceChildren(root);
  for (const link of document.querySelectorAll("header nav a")) {
    const active = link.getAttribute("href") === `#/${name}`;
    link.classList.toggle("active", active);
    if (active) link.setAttribute("aria-current", "page");
    else link.removeAttribute("aria-current");
  }
  let result;
  if (views[name]) {
    let module;
    try {
      module = await views[name]();
    } catch {
      // Opened for the first time without the station: the view's file cannot come.
      if (mine === generation) root.append(h("p", { class: "muted" }, t("view.unavailable")));
      return;
    }
    // A quicker navigation may have replaced this view meanwhile.
    if (mine !== generation) return;
    result = await module.mount(root, page);
  } else {
    result = live.mount(root);
  }
  // A quicker navigation may have replaced this view meanwhile.
  if (mine !== generation) {
    if (typeof result === "function") result();
    return;
  }
  unmount = result;
}

// Views follow the language, the units and the display options.
let started = false;
let shownWith = "";
const look = (c) => JSON.stringify([c.SystemLanguage, c.MesureUnits, c.WeightUnits, c.VolumeUnits, c.ShowWeightScale,
  c.usescanner]);
onConfiguration((config) => {
  if (!started || look(config) === shownWith) return;
  shownWith = look(config);
  translateStatic();
  showLink(linkState());
  show();
});

const link = document.getElementById("link");
const offline = document.getElementById("offline");
function showLink(state) {
  link.className = `link ${state}`;
  link.dataset.state = state;
  link.textContent = t(`link.${state}`);
  // Without the station nothing on a page can work: it says so and takes no input.
  const down = state === "offline";
  offline.hidden = !down;
  offline.textContent = down ? `${t("state.offline")}. ${t("hint.offline")}` : "";
  document.body.classList.toggle("offline", down);
  holdInput();
}

// Live has its own offline state and keeps its sound switch; other pages take no input.
function holdInput() {
  view.inert = linkState() === "offline" && document.body.dataset.page !== "live";
}
onLink(showLink);

async function start() {
  try {
    await loadConfiguration();
  } catch (error) {
    await setLanguage("en");
    translateStatic();
    showError(t("config.loadFailed"), error);
  }
  started = true;
  shownWith = look(configuration());
  translateStatic();
  showLink(linkState());
  window.addEventListener("hashchange", show);
  startNotifier();
  startStatus();
  startOutageBanner(document.getElementById("erp-banner"));
  show();
}

start();
