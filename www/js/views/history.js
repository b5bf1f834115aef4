// The stored measurements, newest first: look, correct, delete, export.
import { h, busy } from "../dom.js";
import { t } from "../i18n.js";
import { getJSON, request, requestJSON } from "../api.js";
import { onMessage } from "../notifier.js";
import { showError, showInfo, confirmAction } from "../notices.js";
import { photoURL } from "../measurement.js";
import {
  number, weightText, lengthText, volumeText, weightValue, lengthValue,
  parseWeight, parseLength, weightUnit, lengthUnit,
} from "../units.js";

const pageSize = 50;

export function mount(root) {
  const count = h("span", { class: "muted", id: "history-count" });
  const exportButton = h("button", { type: "button", id: "export-csv" }, t("history.export"));
  const refreshButton = h("button", { type: "button", id: "refresh" }, t("history.refresh"));
  const body = h("tbody", { id: "history-rows" });
  const more = h("button", { type: "button", class: "more", hidden: true }, t("history.more"));
  const table = h("table", { class: "history" },
    h("thead", {}, h("tr", {},
      [t("m.photo"), t("m.id"), t("m.barcode"), t("m.time"), `${t("m.weight")}`, t("m.long"), t("m.width"),
        t("m.height"), t("m.volume"), ""].map((text) => h("th", {}, text)))),
    body);
  const viewer = h("dialog", { class: "viewer", onclick: () => viewer.close() }, h("img", { alt: "" }));
  root.append(
    h("div", { class: "toolbar" }, h("h1", {}, t("history.title")), count, refreshButton, exportButton),
    h("div", { class: "table-wrap" }, table), more, viewer);

  let records = [];
  let shown = pageSize;
  let known = new Set();
  // A reload while a row is being edited would throw the typing away, so a
  // new measurement waits until the edit is saved or cancelled.
  let editing = 0;
  let reloadWaiting = false;

  async function reload() {
    try {
      const list = await getJSON("/api/mesure");
      records = Array.isArray(list) ? list.slice().reverse() : [];
    } catch (error) {
      showError(t("history.loadFailed"), error);
      return;
    }
    known = new Set(records.map((r) => r.id));
    editing = 0;
    render();
  }

  function render() {
    count.textContent = t("history.count", { n: records.length });
    body.replaceChildren(...records.slice(0, shown).map(row));
    if (records.length === 0) body.append(h("tr", {}, h("td", { colspan: 10, class: "muted" }, t("history.empty"))));
    more.hidden = records.length <= shown;
  }

  function thumbnail(record) {
    const url = photoURL(record.photo);
    if (!url) return h("span", { class: "muted" }, "—");
    const src = `${url}?v=${record.id}`;
    return h("img", {
      class: "thumb", src, loading: "lazy", alt: t("m.photo"),
      onclick: () => {
        viewer.querySelector("img").src = src;
        viewer.showModal();
      },
    });
  }

  function row(record) {
    const long = number(record.long);
    const width = number(record.width);
    const height = number(record.height);
    const tr = h("tr", { dataset: { id: record.id } },
      h("td", {}, thumbnail(record)),
      h("td", {}, String(record.id)),
      h("td", { class: "barcode" }, record.barcode || "—"),
      h("td", {}, record.mesuretime || "—"),
      h("td", { dataset: { field: "weight" } }, weightText(number(record.weight))),
      h("td", { dataset: { field: "long" } }, lengthText(long)),
      h("td", { dataset: { field: "width" } }, lengthText(width)),
      h("td", { dataset: { field: "height" } }, lengthText(height)),
      h("td", { dataset: { field: "volume" } }, volumeText(long, width, height)),
      h("td", { class: "row-actions" },
        h("button", { type: "button", class: "edit", onclick: () => {
          editing += 1;
          tr.replaceWith(editRow(record));
        } }, t("action.edit")),
        h("button", { type: "button", class: "delete danger", onclick: () => remove(record) }, t("action.delete"))));
    return tr;
  }

  function editRow(record) {
    const input = (name, value, label) => h("input", { name, value, "aria-label": label, inputmode: "decimal", size: 7 });
    const barcode = h("input", { name: "barcode", value: record.barcode || "", "aria-label": t("m.barcode"), size: 14 });
    const weight = input("weight", weightValue(number(record.weight)), `${t("m.weight")}, ${weightUnit()}`);
    const long = input("long", lengthValue(number(record.long)), `${t("m.long")}, ${lengthUnit()}`);
    const width = input("width", lengthValue(number(record.width)), `${t("m.width")}, ${lengthUnit()}`);
    const height = input("height", lengthValue(number(record.height)), `${t("m.height")}, ${lengthUnit()}`);
    const save = h("button", { type: "button", class: "primary save" }, t("action.save"));
    const cancel = h("button", { type: "button", class: "cancel" }, t("action.cancel"));
    const tr = h("tr", { class: "editing", dataset: { id: record.id } },
      h("td", {}, thumbnail(record)), h("td", {}, String(record.id)), h("td", {}, barcode),
      h("td", {}, record.mesuretime || "—"),
      h("td", {}, weight, " ", weightUnit()), h("td", {}, long, " ", lengthUnit()),
      h("td", {}, width, " ", lengthUnit()), h("td", {}, height, " ", lengthUnit()),
      h("td", {}, ""), h("td", { class: "row-actions" }, save, cancel));
    const done = () => {
      editing = Math.max(0, editing - 1);
      if (editing === 0 && reloadWaiting) {
        reloadWaiting = false;
        reload();
      }
    };
    cancel.addEventListener("click", () => {
      tr.replaceWith(row(record));
      done();
    });
    save.addEventListener("click", () => busy(save, t("action.saving"), async () => {
      // Only what was changed is sent: the station keeps a stored value when
      // it is sent 0 or empty, so such input would look saved and not be.
      const body = { id: record.id };
      if (barcode.value.trim() !== (record.barcode || "")) body.barcode = barcode.value.trim();
      const numbers = [[weight, parseWeight], [long, parseLength], [width, parseLength], [height, parseLength]];
      for (const [input, parse] of numbers) {
        if (input.value === input.defaultValue) continue;
        const value = parse(input.value);
        if (!Number.isFinite(value) || value <= 0) {
          showError(t("history.invalid"), input.getAttribute("aria-label"));
          return;
        }
        body[input.name] = String(value);
      }
      if (body.barcode === "") {
        showError(t("history.invalid"), t("m.barcode"));
        return;
      }
      if (Object.keys(body).length === 1) {
        tr.replaceWith(row(record));
        done();
        return;
      }
      try {
        await requestJSON("PUT", `/api/mesure/${encodeURIComponent(record.id)}`, body);
      } catch (error) {
        showError(t("history.saveFailed", { id: record.id }), error);
        return;
      }
      showInfo(t("history.saved", { id: record.id }));
      editing = Math.max(0, editing - 1);
      reloadWaiting = false;
      await reload();
    }));
    return tr;
  }

  async function remove(record) {
    const question = t("history.confirmDelete", { id: record.id, barcode: record.barcode || "—" });
    if (!(await confirmAction(question, t("action.delete")))) return;
    try {
      await request("DELETE", `/api/mesure/${encodeURIComponent(record.id)}`);
    } catch (error) {
      showError(t("history.deleteFailed", { id: record.id }), error);
      return;
    }
    showInfo(t("history.deleted", { id: record.id }));
    await reload();
  }

  exportButton.addEventListener("click", () => busy(exportButton, t("history.exporting"), async () => {
    let text;
    try {
      text = await request("GET", "/api/mesurecsv");
    } catch (error) {
      showError(t("history.exportFailed"), error);
      return;
    }
    const url = URL.createObjectURL(new Blob([text], { type: "text/csv" }));
    const stamp = new Date().toISOString().slice(0, 19).replace(/[-:T]/g, "");
    const link = h("a", { href: url, download: `measurements-${stamp}.csv`, hidden: true });
    document.body.append(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(url), 10000);
  }));
  refreshButton.addEventListener("click", () => busy(refreshButton, t("history.loading"), reload));
  more.addEventListener("click", () => {
    shown += pageSize;
    render();
  });

  // A measurement the list does not hold yet means the history has grown.
  const offMessage = onMessage((message) => {
    if (message.state === "measure" && message.id && !known.has(message.id)) {
      known.add(message.id);
      if (editing) reloadWaiting = true;
      else reload();
    }
  });

  reload();
  return offMessage;
}
