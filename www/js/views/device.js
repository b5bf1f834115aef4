// Device configuration: language, units, display options, scanner, clock.
import { h, field, checkbox, select, busy } from "../dom.js";
import { t } from "../i18n.js";
import { configuration, loadConfiguration, saveConfiguration } from "../config.js";
import { showError, showInfo } from "../notices.js";
import { parseStationTime, stationTimeLike, stationTimeText, timeText, fromLocalInput } from "../clock.js";

export function mount(root) {
  const form = h("form", { class: "card settings", id: "device-form" });
  root.append(form);
  let timer = null;

  function render(config) {
    const language = select([["en", "English"], ["ru", "Русский"]], config.SystemLanguage === "ru" ? "ru" : "en",
      { name: "SystemLanguage" });
    const weightUnits = select([[0, t("unit.g")], [1, t("unit.kg")]], config.MesureUnits || 0, { name: "MesureUnits" });
    const lengthUnits = select([[0, t("unit.m")], [1, t("unit.mm")]], config.WeightUnits || 0, { name: "WeightUnits" });
    const volumeUnits = select([[0, t("unit.l")], [1, t("unit.m3")]], config.VolumeUnits || 0, { name: "VolumeUnits" });
    const grid = checkbox(t("device.grid"), config.ShowGrid, { name: "ShowGrid" });
    const scale = checkbox(t("device.scale"), config.ShowWeightScale, { name: "ShowWeightScale" });
    const scanner = checkbox(t("device.scanner"), config.usescanner, { name: "usescanner" });

    // The station's clock runs on while the page is open; unless the operator
    // sets another time, none is sent and the clock is left as it is.
    const offset = (parseStationTime(config.currenttime) ?? Date.now()) - Date.now();
    // Typed as the page's language writes a time, whatever the browser's own locale.
    const clockText = (date) => timeText(stationTimeText(date));
    const clock = h("input", { type: "text", name: "currenttime", inputmode: "numeric", autocomplete: "off",
      placeholder: t("device.clockPattern") });
    let clockEdited = false;
    const tick = () => {
      if (!clockEdited) clock.value = clockText(new Date(Date.now() + offset));
    };
    tick();
    clearInterval(timer);
    timer = setInterval(tick, 1000);
    clock.addEventListener("input", () => (clockEdited = true));
    const useDevice = h("button", { type: "button", id: "use-device-time" }, t("device.useDeviceTime"));
    useDevice.addEventListener("click", () => {
      clockEdited = true;
      clock.value = clockText(new Date());
    });

    const save = h("button", { type: "submit", class: "primary" }, t("action.save"));
    form.replaceChildren(
      h("h2", {}, t("device.title")),
      field(t("device.language"), language),
      h("div", { class: "row" },
        field(t("device.weightUnits"), weightUnits),
        field(t("device.lengthUnits"), lengthUnits),
        field(t("device.volumeUnits"), volumeUnits)),
      grid.el, scale.el, scanner.el,
      field(t("device.clock"), h("span", { class: "inline" }, clock, useDevice), t("device.clockHint")),
      h("div", { class: "buttons" }, save));

    form.onsubmit = (event) => {
      event.preventDefault();
      const time = clockEdited ? fromLocalInput(clock.value) : new Date(Date.now() + offset);
      if (!time) {
        showError(t("device.badTime"));
        return;
      }
      const record = {
        ShowGrid: grid.input.checked,
        ShowWeightScale: scale.input.checked,
        SystemLanguage: language.value,
        usescanner: scanner.input.checked,
        MesureUnits: Number(weightUnits.value),
        WeightUnits: Number(lengthUnits.value),
        VolumeUnits: Number(volumeUnits.value),
      };
      // Only a time the operator set goes to the station's clock; a save
      // without one leaves the clock alone.
      if (clockEdited) record.currenttime = stationTimeLike(config.currenttime, time);
      busy(save, t("action.saving"), async () => {
        try {
          await saveConfiguration(record);
          showInfo(t("device.saved"));
        } catch (error) {
          showError(t("device.saveFailed"), error);
        }
      });
    };
  }

  render(configuration());
  // Show what the station holds now, not what the page read at its start,
  // unless the operator has already begun to change the form: their edits
  // are not thrown away under them.
  let touched = false;
  form.addEventListener("input", () => (touched = true));
  form.addEventListener("change", () => (touched = true));
  loadConfiguration().then(
    (config) => form.isConnected && !touched && render(config),
    (error) => showError(t("device.loadFailed"), error));
  return () => clearInterval(timer);
}
