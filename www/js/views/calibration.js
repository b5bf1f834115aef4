// Camera calibration: the values the core works with, and the calibrate button.
import { h, field, checkbox, busy } from "../dom.js";
import { t } from "../i18n.js";
import { getJSON, postJSON } from "../api.js";
import { showError, showInfo } from "../notices.js";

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
      h("input", { name: key, type: "number", min: 0, step: 1, inputmode: "numeric", value: String(record[key] ?? 0) }));
    const pic = checkbox(t("calibration.picunits"), record.picunits, { name: "picunits" });
    const save = h("button", { type: "submit", class: "primary" }, t("action.save"));
    form.replaceChildren(h("h2", {}, t("calibration.title")),
      h("div", { class: "grid" }, inputs.map((input) => field(t(`calibration.${input.name}`), input))),
      pic.el, h("p", { class: "muted" }, t("calibration.zeroHint")), h("div", { class: "buttons" }, save));
    form.onsubmit = (event) => {
      event.preventDefault();
      const body = { picunits: pic.input.checked };
      for (const input of inputs) {
        const value = Number(input.value);
        if (!Number.isInteger(value) || value < 0 || value > 4294967295) {
          showError(t("calibration.invalid"), t(`calibration.${input.name}`));
          return;
        }
        body[input.name] = value;
      }
      busy(save, t("action.saving"), async () => {
        try {
          await postJSON("/api/calibration/", body);
          showInfo(t("calibration.saved"));
        } catch (error) {
          showError(t("calibration.saveFailed"), error);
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
