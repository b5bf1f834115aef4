// The audit trail for supervisors: who changed which setting when, newest
// first, fifty a page, older pages reached through the event number.
import { h } from "../dom.js";
import { t } from "../i18n.js";
import { getJSON } from "../api.js";
import { showError } from "../notices.js";

const pageSize = 50;

// The routes that leave a row, as their path reads without case or a
// trailing slash.
const what = {
  "POST /api/configuration": "changes.configuration",
  "POST /api/setscanneractive": "changes.scanner",
  "POST /api/calibration": "changes.calibration",
  "GET /api/calibrationtrigger": "changes.calibrate",
  "POST /api/network": "changes.network",
  "POST /api/net/eth": "changes.eth",
  "POST /api/net/wifi": "changes.wifi",
  "POST /api/integration": "changes.erp",
  "POST /api/update": "changes.update",
  "POST /api/reset": "changes.reset",
  "GET /api/poweroff": "changes.poweroff",
  "POST /api/outputs": "changes.outputs",
  "POST /api/parcelrules": "changes.parcelrules",
};

// Rows of one measurement: its route names it.
const measurementEvents = [
  [/^PUT \/api\/mesure\/(\d+)$/, "changes.mesureEdit"],
  [/^DELETE \/api\/mesure\/(\d+)$/, "changes.mesureDelete"],
];

export function eventName(change) {
  const route = String(change.route || "").toLowerCase().replace(/(.)\/$/, "$1");
  const call = `${String(change.method || "").toUpperCase()} ${route}`;
  const key = what[call];
  if (key) return t(key);
  for (const [pattern, text] of measurementEvents) {
    const hit = pattern.exec(call);
    if (hit) return t(text, { id: hit[1] });
  }
  return `${change.method} ${change.route}`;
}

// A field's name as its own settings page calls it.
const labels = {
  // The unit fields are named crosswise: MesureUnits holds the weight's unit, WeightUnits the sizes'.
  SystemLanguage: "device.language", MesureUnits: "device.weightUnits", WeightUnits: "device.lengthUnits",
  VolumeUnits: "device.volumeUnits", ShowGrid: "device.grid", ShowWeightScale: "device.scale",
  usescanner: "device.scanner", currenttime: "device.clock",
  DHCP: "net.dhcp", ethernet: "net.ethernet", wificlient: "net.wificlient", SPOT: "net.spot", WIFISSID: "net.ssid",
  WIFIPASSWD: "net.password", IPADRESS: "net.ip", IPMASK: "net.mask", IPGATEWAY: "net.gateway", DNSSERVER1: "net.dns1",
  DNSSERVER2: "net.dns2",
  Ip: "net.ip", Mask: "net.mask", macaddr: "net.mac", Gateway: "net.gateway", Dns: "net.dns", IsDHCP: "net.dhcp",
  InterfaceIsUp: "net.link", WifiName: "net.ssid", WifiPass: "net.password", security: "net.security",
  username: "net.username", domain: "net.domain",
  Url: "erp.url", User: "erp.user", Pass: "erp.pass", Devurl: "erp.devurl",
  BackendVersion: "system.backend", CoreVersion: "system.core",
  barcode: "m.barcode", weight: "m.weight", long: "m.long", width: "m.width", height: "m.height",
  deliveredto1c: "m.erp", mesuretime: "m.time",
};
const label = (key) => (labels[key] ? t(labels[key]) : t(`calibration.${key}`, null, key));

// Values that are codes, in the words of the device page.
const words = {
  MesureUnits: ["unit.g", "unit.kg"], WeightUnits: ["unit.m", "unit.mm"], VolumeUnits: ["unit.l", "unit.m3"],
};
const languages = { en: "English", ru: "Русский" };

const masked = "********";

// A reply leaves out false, 0 and empty values: an absent key reads as the
// empty value of the other side's kind.
function valueText(key, value, other) {
  if (value === undefined || value === null) {
    if (typeof other === "boolean") value = false;
    else if (typeof other === "number") value = 0;
    else return "—";
  }
  if (words[key]?.[value]) return t(words[key][value]);
  if (key === "SystemLanguage" && languages[value]) return languages[value];
  if (typeof value === "boolean") return value ? t("yes") : t("no");
  if (typeof value === "object") return JSON.stringify(value);
  return value === "" ? "—" : String(value);
}

// The station's own local time, as History shows its times; the full time
// with its offset on hover.
const timeText = (time) => String(time || "").slice(0, 19).replace("T", " ");

function details(change) {
  const before = change.before || {};
  const after = change.after || {};
  const keys = Array.isArray(change.changed) ? change.changed : [];
  if (keys.length) {
    return h("ul", { class: "change-fields" }, keys.map((key) => {
      const was = before[key];
      const now = after[key];
      // A password is never shown; that it changed is all there is to tell.
      const secret = was === masked || now === masked;
      const values = secret ? h("span", {}, t("changes.secretChanged")) : [
        h("span", { class: "was" }, valueText(key, was, now)), " → ",
        h("span", { class: "now" }, valueText(key, now, was))];
      return h("li", { dataset: { key } }, h("span", { class: "field-name", title: key }, label(key)), ": ", values);
    }));
  }
  // A deleted measurement: what it held.
  if (change.before && !change.after && change.before.barcode !== undefined) {
    return h("ul", { class: "change-fields" }, ["barcode", "weight", "long", "width", "height", "mesuretime"]
      .filter((key) => change.before[key] !== undefined)
      .map((key) => h("li", { dataset: { key } }, h("span", { class: "field-name", title: key }, label(key)), ": ",
        h("span", { class: "was" }, String(change.before[key])))));
  }
  // An update or a reset keeps the version it started from.
  if (change.before && !change.after && change.before.BackendVersion !== undefined) {
    const version = change.before.BackendVersion || t("system.noVersion");
    return h("p", { class: "muted" }, t("changes.versionBefore", { version }));
  }
  if (change.after) return h("p", { class: "muted" }, t("changes.nothingChanged"));
  return null;
}

function entry(change) {
  return h("li", { class: "change", dataset: { event: change.event } },
    h("div", { class: "change-head" },
      h("strong", { class: "change-what" }, eventName(change)),
      h("time", { datetime: change.time, title: change.time }, timeText(change.time)),
      h("span", { class: "muted change-client" }, t("changes.client", { client: change.client || "—" })),
      h("span", { class: "muted change-event" }, t("changes.event", { n: change.event }))),
    details(change));
}

export function mount(root) {
  const list = h("ol", { class: "changes", id: "changes-list" });
  const status = h("p", { class: "muted" }, t("loading"));
  const newer = h("button", { type: "button", id: "changes-newer" }, t("changes.newer"));
  const older = h("button", { type: "button", id: "changes-older" }, t("changes.older"));
  const pageText = h("span", { class: "muted", id: "changes-page" });
  root.append(h("section", { class: "card settings", id: "changes" },
    h("h2", {}, t("changes.title")), h("p", { class: "muted" }, t("changes.hint")), status, list,
    h("div", { class: "pager" }, newer, pageText, older)));

  // The event number each shown page starts below; none for the newest.
  const starts = [undefined];
  let loading = 0;

  async function load() {
    const mine = ++loading;
    const before = starts[starts.length - 1];
    // One more than a page tells whether older events remain.
    const q = new URLSearchParams({ limit: String(pageSize + 1) });
    if (before !== undefined) q.set("before", String(before));
    let changes;
    try {
      changes = await getJSON(`/api/changes?${q}`);
    } catch (error) {
      if (mine !== loading) return;
      status.textContent = t("changes.unavailable");
      showError(t("changes.loadFailed"), error);
      return;
    }
    if (mine !== loading) return;
    const shown = changes.slice(0, pageSize);
    const last = shown[shown.length - 1];
    list.replaceChildren(...shown.map(entry));
    status.textContent = shown.length ? "" : t("changes.empty");
    status.hidden = shown.length > 0;
    older.disabled = changes.length <= pageSize;
    older.dataset.before = last ? String(last.event) : "";
    newer.disabled = starts.length === 1;
    pageText.textContent = last ? t("changes.range", { first: shown[0].event, last: last.event }) : "";
  }

  older.addEventListener("click", () => {
    if (!older.dataset.before) return;
    starts.push(Number(older.dataset.before));
    load();
  });
  newer.addEventListener("click", () => {
    if (starts.length > 1) starts.pop();
    load();
  });
  load();
}
