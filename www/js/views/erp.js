// The ERP connection: where measurements are posted and as whom.
import { h, field, busy } from "../dom.js";
import { t } from "../i18n.js";
import { getJSON, postJSON } from "../api.js";
import { showError, showInfo } from "../notices.js";

export function mount(root) {
  const el = h("section", { class: "card settings", id: "erp" }, h("h2", {}, t("erp.title")),
    h("p", { class: "muted" }, t("loading")));
  root.append(el);

  function render(record) {
    const inputs = {
      Url: h("input", { name: "Url", type: "url", value: record.Url || "", placeholder: "http://erp.example/ws/measure" }),
      User: h("input", { name: "User", value: record.User || "", autocomplete: "off" }),
      Pass: h("input", { name: "Pass", type: "password", value: record.Pass || "", autocomplete: "new-password" }),
      Devurl: h("input", { name: "Devurl", type: "url", value: record.Devurl || "" }),
    };
    const save = h("button", { type: "submit", class: "primary" }, t("action.save"));
    const form = h("form", { novalidate: true },
      field(t("erp.url"), inputs.Url, t("erp.urlHint")), field(t("erp.user"), inputs.User),
      field(t("erp.pass"), inputs.Pass), field(t("erp.devurl"), inputs.Devurl, t("erp.devurlHint")),
      h("p", { class: "muted" }, t("erp.emptyHint")), h("div", { class: "buttons" }, save));
    form.onsubmit = (event) => {
      event.preventDefault();
      const body = Object.fromEntries(Object.entries(inputs).map(([key, input]) => [key, input.value.trim()]));
      busy(save, t("action.saving"), async () => {
        try {
          render(await postJSON("/api/integration/", body));
          showInfo(t("erp.saved"));
        } catch (error) {
          showError(t("erp.saveFailed"), error);
        }
      });
    };
    el.replaceChildren(h("h2", {}, t("erp.title")), form);
  }

  getJSON("/api/integration/").then(render, (error) => {
    el.replaceChildren(h("h2", {}, t("erp.title")), h("p", { class: "muted" }, t("erp.unavailable")));
    showError(t("erp.loadFailed"), error);
  });
}
