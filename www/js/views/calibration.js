// Camera calibration: the values the core works with, and the calibrate button.
import { h, field, checkbox, busy } from "../dom.js";
import { t } from "../i18n.js";
import { getJSON, postJSON } from "../api.js";
import { showError, showInfo } from "../notices.js";
import { showProblems, markReply } from "../forms.js";

const numbers = [
  "visual_preset", "digital_gain", "depth_min", "depth_max", "area_min", "area_max",
  "fow_width", "fow_height", "region_width", "region_height", "region_offset_x", "region_offset_y",
];

export function mount(root) {
  const form = h("form", { class: "card settings", id: "calibration-form" }, h("p", { class: "muted" }, t("loading")));
  const calibrate = h("button", { type: "button", class: "primary big", id: "calibrate" }, t("calibration.run"));
  const result = h("p", { id: "calibration-result", class: "result", "aria-live": "polite" });
  root.append(form,
    h("section", { class: "card" }, h("h2", {}, t("calibration.runTitle")), h("p", { class: "muted" },
      t("calibration.runHint")), calibrate, result));

  function render(record) {
    const inputs = numbers.map((key) =>
      h("input", { name: key, inputmode: "numeric", value: String(record[key] ?? 0), autocomplete: "off" }));
    const pic = checkbox(t("calibration.picunits"), record.picunits, { name: "picunits" });
    const save = h("button", { type: "submit", class: "primary" }, t("action.save"));
    form.replaceChildren(h("h2", {}, t("calibration.title")),
      h("div", { class: "grid" }, inputs.map((input) => field(t(`calibration.${input.name}`), input))),
      pic.el, h("p", { class: "muted" }, t("calibration.zeroHint")), h("div", { class: "buttons" }, save));
    form.setAttribute("novalidate", "");
    form.onsubmit = (event) => {
      event.preventDefault();
      const body = { picunits: pic.input.checked };
      const wrong = [];
      for (const input of inputs) {
        const text = input.value.trim();
        const value = Number(text);
        // Letters would reach the core as 0; a number past 32 bits as nonsense.
        if (!/^\d+$/.test(text) || value > 4294967295) wrong.push({ input, message: t("fix.wholeNumber") });
        else body[input.name] = value;
      }
      const byName = Object.fromEntries(inputs.map((input) => [input.name, input]));
      // A 0 keeps the stored value, which the page shows; so the shown values decide.
      for (const [low, high, key] of [["depth_min", "depth_max", "fix.depthRange"], ["area_min", "area_max", "fix.areaRange"]]) {
        if (body[low] !== undefined && body[high] !== undefined && body[low] > body[high])
          wrong.push({ input: byName[low], message: t(key) });
      }
      if (!showProblems(form, wrong)) return;
      busy(save, t("action.saving"), async () => {
        try {
          await postJSON("/api/calibration/", body);
          showInfo(t("calibration.saved"));
        } catch (error) {
          const rest = markReply(form, error);
          showError(t("calibration.saveFailed"), rest.length ? rest.join(" ") : t("fix.seeFields"));
          return;
        }
        load();
      });
    };
  }

  function load() {
    getJSON("/api/calibration/").then(render, (error) => {
      form.replaceChildren(h("h2", {}, t("calibration.title")), h("p", { class: "muted" }, t("calibration.unavailable")));
      showError(t("calibration.loadFailed"), error);
    });
  }

  calibrate.addEventListener("click", () => busy(calibrate, t("calibration.running"), async () => {
    result.textContent = "";
    try {
      const status = await getJSON("/api/calibrationtrigger");
      const ok = status.STATUS === true;
      result.className = `result ${ok ? "ok" : "bad"}`;
      result.textContent = t(ok ? "calibration.done" : "calibration.notConfirmed");
    } catch (error) {
      result.className = "result bad";
      result.textContent = error.message;
      showError(t("calibration.runFailed"), error);
    }
  }));

  load();
}
