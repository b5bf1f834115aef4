// The ERP connection: where measurements are posted and as whom, and a test
// of the connection that posts nothing.
import { h, field, busy } from "../dom.js";
import { t } from "../i18n.js";
import { getJSON, postJSON } from "../api.js";
import { showError, showInfo } from "../notices.js";
import { showProblems, markReply, isHttpURL } from "../forms.js";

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
    const test = h("button", { type: "button", id: "erp-test" }, t("erp.test"));
    const result = h("p", { id: "erp-test-result", class: "result", "aria-live": "polite" });
    const form = h("form", { novalidate: true },
      field(t("erp.url"), inputs.Url, t("erp.urlHint")), field(t("erp.user"), inputs.User),
      field(t("erp.pass"), inputs.Pass), field(t("erp.devurl"), inputs.Devurl, t("erp.devurlHint")),
      h("p", { class: "muted" }, t("erp.emptyHint")), h("div", { class: "buttons" }, save, test), result);
    const values = () => Object.fromEntries(Object.entries(inputs).map(([key, input]) => [key, input.value.trim()]));
    // The namespace may be any URI (urn: included); only the service address is posted to.
    const problems = () => ["Url"]
      .filter((key) => inputs[key].value.trim() !== "" && !isHttpURL(inputs[key].value.trim()))
      .map((key) => ({ input: inputs[key], message: t("fix.tag.http_url") }));

    form.onsubmit = (event) => {
      event.preventDefault();
      if (!showProblems(form, problems())) return;
      busy(save, t("action.saving"), async () => {
        try {
          render(await postJSON("/api/integration/", values()));
          showInfo(t("erp.saved"));
        } catch (error) {
          const rest = markReply(form, error);
          showError(t("erp.saveFailed"), rest.length ? rest.join(" ") : t("fix.seeFields"));
        }
      });
    };
    test.addEventListener("click", () => {
      if (!showProblems(form, problems())) return;
      busy(test, t("erp.testing"), async () => {
        result.textContent = "";
        try {
          const probe = await postJSON("/api/integration/test", values());
          const parts = [];
          if (probe.reachable) parts.push(t("erp.reachable", { status: probe.status, ms: probe.millis }));
          else parts.push(t("erp.unreachable", { error: probe.error || "?" }));
          if (probe.certificate === "trusted") parts.push(t("erp.certTrusted"));
          else if (probe.certificate) parts.push(t("erp.certBad", { error: probe.certificate }));
          if (probe.status === 401 || probe.status === 403) parts.push(t("erp.credentials"));
          result.className = `result ${probe.reachable && probe.status < 400 ? "ok" : "bad"}`;
          result.textContent = parts.join(" ");
        } catch (error) {
          result.className = "result bad";
          result.textContent = "";
          showError(t("erp.testFailed"), error);
        }
      });
    });
    el.replaceChildren(h("h2", {}, t("erp.title")), form);
  }

  getJSON("/api/integration/").then(render, (error) => {
    el.replaceChildren(h("h2", {}, t("erp.title")), h("p", { class: "muted" }, t("erp.unavailable")));
    showError(t("erp.loadFailed"), error);
  });
}
