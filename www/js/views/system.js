// Versions, update, reset and power off: each asks first.
import { h, busy } from "../dom.js";
import { t } from "../i18n.js";
import { getJSON, request, ApiError } from "../api.js";
import { showError, showInfo, confirmAction } from "../notices.js";

export function mount(root) {
  const versions = h("dl", { class: "details", id: "versions" }, h("dt", {}, t("loading")));
  const update = h("button", { type: "button", id: "update" }, t("system.update"));
  const reset = h("button", { type: "button", id: "reset" }, t("system.reset"));
  const power = h("button", { type: "button", class: "danger big", id: "poweroff" }, t("system.poweroff"));
  const result = h("p", { class: "result", id: "system-result", "aria-live": "polite" });
  root.append(
    h("section", { class: "card settings" }, h("h2", {}, t("system.versionTitle")), versions,
      h("div", { class: "buttons" }, update, reset), result),
    h("section", { class: "card settings" }, h("h2", {}, t("system.powerTitle")),
      h("p", { class: "muted" }, t("system.powerHint")), power));

  function show(ok, text) {
    result.className = `result ${ok ? "ok" : "bad"}`;
    result.textContent = text;
  }

  function loadVersions() {
    getJSON("/api/update/").then((v) => {
      versions.replaceChildren(
        h("dt", {}, t("system.backend")), h("dd", { id: "backend-version" }, v.BackendVersion || t("system.noVersion")),
        h("dt", {}, t("system.core")), h("dd", {}, !v.CoreVersion || v.CoreVersion === "Unknown" ? t("system.noVersion") : v.CoreVersion));
    }, (error) => {
      versions.replaceChildren(h("dt", {}, t("system.unavailable")));
      showError(t("system.versionFailed"), error);
    });
  }

  update.addEventListener("click", async () => {
    if (!(await confirmAction(t("system.confirmUpdate"), t("system.update")))) return;
    busy(update, t("system.updating"), async () => {
      try {
        const text = await request("POST", "/api/update/");
        show(true, text || t("system.updated"));
      } catch (error) {
        show(false, error.message);
        showError(t("system.updateFailed"), error);
      }
    });
  });

  reset.addEventListener("click", async () => {
    if (!(await confirmAction(t("system.confirmReset"), t("system.reset")))) return;
    busy(reset, t("system.resetting"), async () => {
      try {
        await request("POST", "/api/reset/");
        show(true, t("system.resetDone"));
      } catch (error) {
        show(false, error.message);
        showError(t("system.resetFailed"), error);
      }
    });
  });

  // A station that powers off never answers; an answer means it stayed on.
  power.addEventListener("click", async () => {
    if (!(await confirmAction(t("system.confirmPoweroff"), t("system.poweroff")))) return;
    busy(power, t("system.poweringOff"), async () => {
      try {
        await request("GET", "/api/poweroff/");
        show(false, t("system.poweroffFailed"));
        showError(t("system.poweroffFailed"));
      } catch (error) {
        if (error instanceof ApiError && error.status === 0) {
          show(true, t("system.poweredOff"));
          showInfo(t("system.poweredOff"));
          return;
        }
        show(false, error.message);
        showError(t("system.poweroffFailed"), error);
      }
    });
  });

  loadVersions();
}
