// Network: one choice of how the station is connected, shown as the station
// really is, and the state and settings of the Ethernet and Wi-Fi interfaces.
import { h, field, checkbox, select, busy } from "../dom.js";
import { t } from "../i18n.js";
import { getJSON, postJSON, request } from "../api.js";
import { showError, showInfo, confirmAction } from "../notices.js";
import { showProblems, markReply, isIPv4, isMask } from "../forms.js";

// What WPA takes as a pass phrase, as the station checks it: 8 to 63 printable
// ASCII characters, or the key itself as 64 hex digits.
export const isWpaPassphrase = (text) => /^[\x20-\x7e]{8,63}$/.test(text) || /^[0-9a-fA-F]{64}$/.test(text);

const text = (name, value, attrs = {}) => h("input", { name, value: value || "", autocomplete: "off", ...attrs });
const address = (name, value) => text(name, value, { inputmode: "decimal", placeholder: "0.0.0.0" });

function card(id, title, ...children) {
  return h("section", { class: "card settings", id }, h("h2", {}, title), ...children);
}

function stateList(record, wifi) {
  const yes = (v) => (v ? t("yes") : t("no"));
  const rows = [
    [t("net.link"), record.InterfaceIsUp ? t("net.up") : t("net.down"), record.InterfaceIsUp ? "ok" : "bad"],
    ...(wifi ? [[t("net.ssid"), record.WifiName || "—"]] : []),
    [t("net.ip"), record.Ip || "—"], [t("net.mask"), record.Mask || "—"], [t("net.mac"), record.macaddr || "—"],
    [t("net.gateway"), record.Gateway || "—"], [t("net.dns"), record.Dns || "—"], [t("net.dhcp"), yes(record.IsDHCP)],
  ];
  return h("dl", { class: "details" }, rows.map(([label, value, cls]) => [h("dt", {}, label), h("dd", { class: cls }, value)]));
}

// Address fields shared by the mode record and both interfaces; they matter
// only without DHCP, so they hide while it is on.
function addressFields(record, keys, dhcpInput) {
  const inputs = Object.fromEntries(keys.map(([key, label]) => [key, address(key, record[key])]));
  const box = h("div", { class: "grid" }, keys.map(([key, label]) => field(label, inputs[key])));
  const sync = () => (box.hidden = dhcpInput.checked);
  dhcpInput.addEventListener("change", sync);
  sync();
  return { inputs, box };
}

function modeCard(states) {
  const el = card("network-mode", t("net.modeTitle"), h("p", { class: "muted" }, t("loading")));
  Promise.all([getJSON("/api/network/"), states.eth.catch(() => ({})), states.wifi.catch(() => ({}))]).then(([record, eth, wifi]) => {
    // The stored choice; a station that has none stored says by its links which it uses.
    const stored = record.ethernet ? "ethernet" : record.wificlient ? "wificlient" : record.SPOT ? "spot" : "";
    const current = stored || (eth.InterfaceIsUp ? "ethernet" : wifi.InterfaceIsUp ? "wificlient" : "ethernet");
    const mode = select([["ethernet", t("net.ethernet")], ["wificlient", t("net.wificlient")], ["spot", t("net.spot")]],
      current, { name: "mode", id: "network-mode-select" });
    const dhcp = checkbox(t("net.dhcp"), record.DHCP, { name: "DHCP" });
    const ssid = text("WIFISSID", record.WIFISSID);
    const pass = text("WIFIPASSWD", record.WIFIPASSWD, { type: "password" });
    // Every address is checked whatever the mode, DHCP included, so all stay in view.
    const keys = [["IPADRESS", t("net.ip")], ["IPMASK", t("net.mask")], ["IPGATEWAY", t("net.gateway")],
      ["DNSSERVER1", t("net.dns1")], ["DNSSERVER2", t("net.dns2")]];
    const inputs = Object.fromEntries(keys.map(([key]) => [key, address(key, record[key])]));
    const save = h("button", { type: "submit", class: "primary" }, t("action.save"));
    // The hotspot's own name, pass phrase and addresses matter only for the hotspot.
    const spot = h("div", { class: "spot-fields" }, dhcp.el,
      h("div", { class: "grid" }, field(t("net.ssid"), ssid), field(t("net.password"), pass),
        keys.map(([key, label]) => field(label, inputs[key]))), h("p", { class: "muted" }, t("net.modeHint")));
    const sync = () => { spot.hidden = mode.value !== "spot"; };
    mode.addEventListener("change", sync);
    sync();
    const form = h("form", {}, field(t("net.mode"), mode),
      h("p", { class: "muted", id: "network-mode-now" }, t("net.modeNow", { mode: t(`net.${current}`) })), spot,
      h("div", { class: "buttons" }, save));
    form.setAttribute("novalidate", "");
    form.onsubmit = (event) => {
      event.preventDefault();
      const wrong = keys.filter(([key]) => !isIPv4(inputs[key].value.trim()))
        .map(([key]) => ({ input: inputs[key], message: t("fix.tag.ip4_addr") }));
      if (mode.value === "spot" && !isWpaPassphrase(pass.value)) wrong.unshift({ input: pass, message: t("fix.wpa") });
      // A hidden field at fault is shown, so its mark is seen.
      if (wrong.length) spot.hidden = false;
      if (!showProblems(form, wrong)) return;
      const body = {
        DHCP: dhcp.input.checked, ethernet: mode.value === "ethernet", wificlient: mode.value === "wificlient",
        SPOT: mode.value === "spot", WIFISSID: ssid.value, WIFIPASSWD: pass.value,
      };
      for (const [key] of keys) body[key] = inputs[key].value.trim();
      busy(save, t("action.saving"), async () => {
        try {
          await postJSON("/api/network/", body);
          showInfo(t("net.modeSaved"));
        } catch (error) {
          const rest = markReply(form, error);
          showError(t("net.modeFailed"), rest.length ? rest.join(" ") : t("fix.seeFields"));
        }
      });
    };
    el.replaceChildren(h("h2", {}, t("net.modeTitle")), form);
  }, (error) => {
    el.replaceChildren(h("h2", {}, t("net.modeTitle")), h("p", { class: "muted" }, t("net.unavailable")));
    showError(t("net.modeLoadFailed"), error);
  });
  return el;
}

function interfaceCard(kind, first) {
  const wifi = kind === "wifi";
  const title = t(wifi ? "net.wifiTitle" : "net.ethTitle");
  const el = card(`net-${kind}`, title, h("p", { class: "muted" }, t("loading")));

  function render(record) {
    const dhcp = checkbox(t("net.dhcp"), record.IsDHCP, { name: "IsDHCP" });
    const { inputs, box } = addressFields(record,
      [["Ip", t("net.ip")], ["Mask", t("net.mask")], ["Gateway", t("net.gateway")], ["Dns", t("net.dns")]], dhcp.input);
    const extra = {};
    const wifiFields = [];
    if (wifi) {
      extra.WifiName = text("WifiName", record.WifiName);
      // The station never gives the password back, and a change without it
      // would leave the connection without one: it is asked for every time.
      extra.WifiPass = text("WifiPass", "", { type: "password", required: true, autocomplete: "new-password" });
      extra.security = select([["WPA-PSK", "WPA-PSK"], ["WPA-ENT", "WPA-Enterprise (PEAP)"]],
        record.security === "WPA-ENT" ? "WPA-ENT" : "WPA-PSK", { name: "security" });
      extra.username = text("username", record.username);
      extra.domain = text("domain", record.domain);
      const enterprise = h("div", { class: "grid" }, field(t("net.username"), extra.username),
        field(t("net.domain"), extra.domain));
      const sync = () => (enterprise.hidden = extra.security.value !== "WPA-ENT");
      extra.security.addEventListener("change", sync);
      sync();
      wifiFields.push(h("div", { class: "grid" }, field(t("net.ssid"), extra.WifiName),
        field(t("net.password"), extra.WifiPass, t("net.passwordHint")), field(t("net.security"), extra.security)),
      enterprise);
    }
    const apply = h("button", { type: "submit", class: "primary" }, t("net.apply"));
    const form = h("form", { novalidate: true }, ...wifiFields, dhcp.el, box, h("div", { class: "buttons" }, apply));

    // What the station would refuse, or what would take it off the network.
    function problems() {
      const found = [];
      if (wifi && extra.WifiName.value.trim() === "") found.push({ input: extra.WifiName, message: t("fix.ssid") });
      if (wifi && extra.WifiPass.value === "") found.push({ input: extra.WifiPass, message: t("fix.wifiPass") });
      else if (wifi && extra.security.value === "WPA-PSK" && !isWpaPassphrase(extra.WifiPass.value))
        found.push({ input: extra.WifiPass, message: t("fix.wpa") });
      if (wifi && extra.security.value === "WPA-ENT" && extra.username.value.trim() === "")
        found.push({ input: extra.username, message: t("fix.required") });
      if (dhcp.input.checked) return found;
      const ip = inputs.Ip.value.trim();
      if (ip === "") found.push({ input: inputs.Ip, message: t("fix.ipRequired") });
      else if (!isIPv4(ip)) found.push({ input: inputs.Ip, message: t("fix.tag.ip4_addr") });
      const mask = inputs.Mask.value.trim();
      if (!isMask(mask)) found.push({ input: inputs.Mask, message: t("fix.mask") });
      for (const key of ["Gateway", "Dns"]) {
        const value = inputs[key].value.trim();
        if (value !== "" && !isIPv4(value)) found.push({ input: inputs[key], message: t("fix.tag.ip4_addr") });
      }
      return found;
    }

    form.onsubmit = async (event) => {
      event.preventDefault();
      // Checked before the operator is asked to risk the connection.
      if (!showProblems(form, problems())) return;
      const body = { IsDHCP: dhcp.input.checked };
      for (const [key, input] of Object.entries(inputs)) body[key] = dhcp.input.checked ? "" : input.value.trim();
      for (const [key, input] of Object.entries(extra)) body[key] = key === "WifiPass" ? input.value : input.value.trim();
      if (!(await confirmAction(t("net.confirmApply", { name: title }), t("net.apply")))) return;
      busy(apply, t("net.applying"), async () => {
        try {
          await request("POST", `/api/net/${kind}`, body);
          showInfo(t("net.applied", { name: title }));
        } catch (error) {
          const rest = markReply(form, error);
          showError(t("net.applyFailed", { name: title }), rest.length ? rest.join(" ") : t("fix.seeFields"));
          return;
        }
        load();
      });
    };
    el.replaceChildren(h("h2", {}, title), stateList(record, wifi), h("h3", {}, t("net.settings")), form);
  }

  // The first state comes from the page's one request; after a change it is asked again.
  function load(state = getJSON(`/api/net/${kind}`)) {
    state.then(render, (error) => {
      el.replaceChildren(h("h2", {}, title), h("p", { class: "muted" }, t("net.unavailable")));
      showError(t("net.stateFailed", { name: title }), error);
    });
  }
  load(first);
  return el;
}

export function mount(root) {
  const states = { eth: getJSON("/api/net/eth"), wifi: getJSON("/api/net/wifi") };
  root.append(modeCard(states), interfaceCard("eth", states.eth), interfaceCard("wifi", states.wifi));
}
