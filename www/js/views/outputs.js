// Outputs and parcel rules: the JSON webhook and MQTT beside the ERP's post,
// and the rules each stored parcel is measured against (volumetric divisor,
// repeat window). Secrets are write-only: the page never has them, an empty
// field keeps the stored one.
import { h, field, checkbox, select, busy } from "../dom.js";
import { t } from "../i18n.js";
import { getJSON, postJSON } from "../api.js";
import { showError, showInfo } from "../notices.js";
import { showProblems, markReply, isHttpURL } from "../forms.js";

const presets = [4000, 5000, 6000];

function rulesCard(root) {
  const el = h("section", { class: "card settings", id: "parcelrules" }, h("h2", {}, t("outputs.rulesTitle")),
    h("p", { class: "muted" }, t("loading")));
  root.append(el);

  function render(rules) {
    const divisor = Number(rules.volumetricdivisor) || 5000;
    const preset = select([...presets.map((d) => [d, t("outputs.divisorPreset", { divisor: d })]),
      ["custom", t("outputs.divisorCustom")]], presets.includes(divisor) ? divisor : "custom", { name: "divisorPreset" });
    const custom = h("input", { name: "volumetricdivisor", type: "number", min: 1000, max: 10000, step: 1,
      value: String(divisor) });
    const window = h("input", { name: "repeatwindow", type: "number", min: 0, max: 1440, step: 1,
      value: String(rules.repeatwindow ?? 10) });
    const customField = field(t("outputs.divisor"), custom, t("outputs.divisorHint"));
    const showCustom = () => { customField.hidden = preset.value !== "custom"; };
    preset.addEventListener("change", () => {
      if (preset.value !== "custom") custom.value = preset.value;
      showCustom();
    });
    showCustom();
    const save = h("button", { type: "submit", class: "primary" }, t("action.save"));
    const form = h("form", { novalidate: true },
      field(t("outputs.divisorChoice"), preset), customField,
      field(t("outputs.repeatWindow"), window, t("outputs.repeatWindowHint")),
      h("div", { class: "buttons" }, save));
    const problems = () => {
      const out = [];
      const d = Number(custom.value);
      if (!Number.isInteger(d) || d < 1000 || d > 10000) out.push({ input: custom, message: t("outputs.divisorRange") });
      const w = Number(window.value);
      if (!Number.isInteger(w) || w < 0 || w > 1440) out.push({ input: window, message: t("outputs.windowRange") });
      return out;
    };
    form.onsubmit = (event) => {
      event.preventDefault();
      if (!showProblems(form, problems())) return;
      busy(save, t("action.saving"), async () => {
        try {
          render(await postJSON("/api/parcelrules/",
            { volumetricdivisor: Number(custom.value), repeatwindow: Number(window.value) }));
          showInfo(t("outputs.rulesSaved"));
        } catch (error) {
          const rest = markReply(form, error);
          showError(t("outputs.saveFailed"), rest.length ? rest.join(" ") : t("fix.seeFields"));
        }
      });
    };
    el.replaceChildren(h("h2", {}, t("outputs.rulesTitle")), form);
  }

  getJSON("/api/parcelrules/").then(render, (error) => {
    el.replaceChildren(h("h2", {}, t("outputs.rulesTitle")), h("p", { class: "muted" }, t("outputs.unavailable")));
    showError(t("outputs.loadFailed"), error);
  });
}

function sinkState(sink) {
  if (!sink || !sink.enabled) return t("outputs.stateOff");
  const word = t(`outputs.state.${sink.state || "none"}`);
  return sink.pending ? t("outputs.statePending", { state: word, pending: sink.pending }) : word;
}

function outputsCard(root) {
  const el = h("section", { class: "card settings", id: "outputs" }, h("h2", {}, t("outputs.title")),
    h("p", { class: "muted" }, t("loading")));
  root.append(el);

  function render(o, status) {
    const secretHint = (set) => (set ? t("outputs.secretSet") : t("outputs.secretUnset"));
    const station = h("input", { name: "stationname", value: o.stationname || "", autocomplete: "off" });
    const hookOn = checkbox(t("outputs.webhookEnabled"), o.webhookenabled, { name: "webhookenabled" });
    const hookUrl = h("input", { name: "webhookurl", type: "url", value: o.webhookurl || "",
      placeholder: "https://wms.example/parcels" });
    const hookSecret = h("input", { name: "webhooksecret", type: "password", value: "", autocomplete: "new-password",
      placeholder: o.webhooksecretset ? "••••••••" : "" });
    const mqttOn = checkbox(t("outputs.mqttEnabled"), o.mqttenabled, { name: "mqttenabled" });
    const mqttHost = h("input", { name: "mqtthost", value: o.mqtthost || "", autocomplete: "off" });
    const mqttPort = h("input", { name: "mqttport", type: "number", min: 1, max: 65535, value: String(o.mqttport || 1883) });
    const mqttPrefix = h("input", { name: "mqttprefix", value: o.mqttprefix || "" });
    const mqttUser = h("input", { name: "mqttuser", value: o.mqttuser || "", autocomplete: "off" });
    const mqttPassword = h("input", { name: "mqttpassword", type: "password", value: "", autocomplete: "new-password",
      placeholder: o.mqttpasswordset ? "••••••••" : "" });
    const mqttTls = checkbox(t("outputs.mqttTls"), o.mqtttls, { name: "mqtttls" });
    const sinks = (status && status.sinks) || {};
    const save = h("button", { type: "submit", class: "primary" }, t("action.save"));
    const form = h("form", { novalidate: true },
      field(t("outputs.station"), station, t("outputs.stationHint")),
      h("fieldset", {}, h("legend", {}, t("outputs.webhook")),
        h("p", { class: "muted", id: "outputs-webhook-state" }, sinkState(sinks.webhook)),
        hookOn.el, field(t("outputs.webhookUrl"), hookUrl),
        field(t("outputs.webhookSecret"), hookSecret, secretHint(o.webhooksecretset))),
      h("fieldset", {}, h("legend", {}, t("outputs.mqtt")),
        h("p", { class: "muted", id: "outputs-mqtt-state" }, sinkState(sinks.mqtt)),
        mqttOn.el, field(t("outputs.mqttHost"), mqttHost), field(t("outputs.mqttPort"), mqttPort),
        field(t("outputs.mqttPrefix"), mqttPrefix, t("outputs.mqttPrefixHint")),
        field(t("outputs.mqttUser"), mqttUser),
        field(t("outputs.mqttPassword"), mqttPassword, secretHint(o.mqttpasswordset)), mqttTls.el),
      h("div", { class: "buttons" }, save));
    const values = () => ({
      stationname: station.value.trim(),
      webhookenabled: hookOn.input.checked,
      webhookurl: hookUrl.value.trim(),
      webhooksecret: hookSecret.value,
      mqttenabled: mqttOn.input.checked,
      mqtthost: mqttHost.value.trim(),
      mqttport: Number(mqttPort.value),
      mqttprefix: mqttPrefix.value.trim(),
      mqttuser: mqttUser.value.trim(),
      mqttpassword: mqttPassword.value,
      mqtttls: mqttTls.input.checked,
    });
    const problems = () => {
      const v = values();
      const out = [];
      if (v.webhookurl && !isHttpURL(v.webhookurl)) out.push({ input: hookUrl, message: t("fix.tag.http_url") });
      if (v.webhookenabled && !v.webhookurl) out.push({ input: hookUrl, message: t("outputs.needUrl") });
      if (v.mqttenabled && !v.mqtthost) out.push({ input: mqttHost, message: t("outputs.needHost") });
      if (!Number.isInteger(v.mqttport) || v.mqttport < 1 || v.mqttport > 65535)
        out.push({ input: mqttPort, message: t("outputs.portRange") });
      for (const [input, text] of [[mqttPrefix, v.mqttprefix], [station, v.stationname]])
        if (/[+#]/.test(text)) out.push({ input, message: t("outputs.noWildcards") });
      return out;
    };
    form.onsubmit = (event) => {
      event.preventDefault();
      if (!showProblems(form, problems())) return;
      busy(save, t("action.saving"), async () => {
        try {
          render(await postJSON("/api/outputs/", values()), status);
          showInfo(t("outputs.saved"));
        } catch (error) {
          const rest = markReply(form, error);
          showError(t("outputs.saveFailed"), rest.length ? rest.join(" ") : t("fix.seeFields"));
        }
      });
    };
    el.replaceChildren(h("h2", {}, t("outputs.title")), form);
  }

  Promise.all([getJSON("/api/outputs/"), getJSON("/api/status").catch(() => null)]).then(
    ([o, status]) => render(o, status),
    (error) => {
      el.replaceChildren(h("h2", {}, t("outputs.title")), h("p", { class: "muted" }, t("outputs.unavailable")));
      showError(t("outputs.loadFailed"), error);
    });
}

export function mount(root) {
  outputsCard(root);
  rulesCard(root);
}
