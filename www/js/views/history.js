// The stored measurements, a page at a time from the station: find by barcode
// or date, see which reached the ERP and send again those that did not,
// correct, delete, export.
import { h, field, busy } from "../dom.js";
import { t } from "../i18n.js";
import { request, requestJSON } from "../api.js";
import { onMessage } from "../notifier.js";
import { showError, showInfo, confirmAction } from "../notices.js";
import { showProblems, markReply } from "../forms.js";
import { photoURL } from "../measurement.js";
import {
  number, weightText, volumeText, weightValue, lengthValue,
  parseWeight, parseLength, weightUnit, lengthUnit,
} from "../units.js";

const pageSize = 25;

// The list request for a filter: what the station's paging and search take.
export function listQuery(filter, offset, limit = pageSize) {
  const q = new URLSearchParams({ limit: String(limit), offset: String(offset), sort: filter.sort, order: filter.order });
  if (filter.barcode) q.set("barcode", filter.barcode);
  if (filter.from) q.set("from", filter.from);
  if (filter.to) q.set("to", filter.to);
  if (filter.delivered) q.set("delivered", filter.delivered);
  return q;
}

async function fetchPage(query) {
  const reply = await fetch(`/api/mesure?${query}`, { cache: "no-store" });
  const text = await reply.text();
  if (!reply.ok) throw new Error(text);
  return { records: JSON.parse(text), total: Number(reply.headers.get("X-Total-Count") || 0) };
}

const sorts = { newest: ["id", "desc"], oldest: ["id", "asc"], barcode: ["barcode", "asc"], heaviest: ["weight", "desc"] };

function download(url, name) {
  const link = h("a", { href: url, download: name, hidden: true });
  document.body.append(link);
  link.click();
  link.remove();
}

export function mount(root) {
  const filter = { barcode: "", from: "", to: "", delivered: "", sort: "id", order: "desc" };
  let offset = 0;
  let total = 0;
  let records = [];

  const count = h("span", { class: "muted", id: "history-count" });
  const search = h("input", { type: "search", name: "barcode", id: "search-barcode", placeholder: t("history.search"),
    "aria-label": t("history.search"), autocomplete: "off" });
  const from = h("input", { type: "date", name: "from", id: "filter-from", "aria-label": t("history.from") });
  const to = h("input", { type: "date", name: "to", id: "filter-to", "aria-label": t("history.to") });
  const delivered = h("select", { name: "delivered", id: "filter-delivered", "aria-label": t("history.erpFilter") },
    h("option", { value: "" }, t("history.all")), h("option", { value: "ERR,none" }, t("history.notDelivered")),
    h("option", { value: "OK" }, t("erp.ok")));
  const sort = h("select", { name: "sort", id: "sort", "aria-label": t("history.sort") },
    Object.keys(sorts).map((key) => h("option", { value: key }, t(`history.sort.${key}`))));
  const pending = h("button", { type: "button", id: "not-delivered", class: "chip", hidden: true });
  const resendAll = h("button", { type: "button", id: "resend-all", hidden: true }, t("history.resendAll"));
  const exportButton = h("button", { type: "button", id: "export-csv" }, t("history.export"));
  const excelButton = h("button", { type: "button", id: "export-excel" }, t("history.exportExcel"));
  const refreshButton = h("button", { type: "button", id: "refresh" }, t("history.refresh"));
  const body = h("tbody", { id: "history-rows" });
  const prev = h("button", { type: "button", id: "page-prev" }, t("history.prev"));
  const next = h("button", { type: "button", id: "page-next" }, t("history.next"));
  const pageText = h("span", { class: "muted", id: "page-text" });
  const heads = [["photo", t("m.photo")], ["id", t("m.id")], ["barcode", t("m.barcode")], ["time", t("m.time")],
    ["weight", t("m.weight")], ["sizes", t("m.sizes")], ["volume", t("m.volume")], ["erp", t("m.erp")], ["actions", ""]];
  const table = h("table", { class: "history" },
    h("thead", {}, h("tr", {}, heads.map(([key, text]) => h("th", { dataset: { col: key } }, text)))), body);
  const viewerImg = h("img", { alt: t("m.photo") });
  const viewer = h("dialog", { class: "viewer", id: "viewer" },
    h("button", { type: "button", class: "close viewer-close", "aria-label": t("action.close"),
      onclick: () => viewer.close() }, "×"), viewerImg);
  viewer.addEventListener("click", (event) => { if (event.target === viewer) viewer.close(); });
  const editor = h("dialog", { id: "edit-dialog", class: "editor" });

  root.append(
    h("div", { class: "toolbar" }, h("h1", {}, t("history.title")), count, pending, refreshButton),
    h("div", { class: "filters" }, search, field(t("history.from"), from), field(t("history.to"), to), delivered, sort),
    h("div", { class: "toolbar" }, exportButton, excelButton, resendAll),
    h("div", { class: "table-wrap", tabindex: "0", "aria-label": t("history.title") }, table),
    h("div", { class: "pager" }, prev, pageText, next), viewer, editor);

  let known = new Set();
  let loading = 0;

  async function reload() {
    const mine = ++loading;
    let page;
    try {
      page = await fetchPage(listQuery(filter, offset));
    } catch (error) {
      if (mine === loading) showError(t("history.loadFailed"), error);
      return;
    }
    if (mine !== loading) return;
    // Past the end after deletes: back to the last page that has records.
    if (page.records.length === 0 && offset > 0 && page.total > 0) {
      offset = Math.max(0, Math.floor((page.total - 1) / pageSize) * pageSize);
      return reload();
    }
    records = page.records;
    total = page.total;
    for (const r of records) known.add(r.id);
    render();
    refreshPending();
  }

  async function refreshPending() {
    try {
      const { total: n } = await fetchPage(listQuery({ ...filter, barcode: "", from: "", to: "", delivered: "ERR,none" }, 0, 0));
      pending.hidden = n === 0;
      pending.textContent = t("history.notDeliveredCount", { n });
      resendAll.hidden = !(filter.delivered === "ERR,none" && records.length > 0);
    } catch {
      pending.hidden = true;
    }
  }

  function render() {
    count.textContent = t("history.count", { n: total });
    body.replaceChildren(...records.map(row));
    if (records.length === 0) body.append(h("tr", {}, h("td", { colspan: heads.length, class: "muted" }, t("history.empty"))));
    const first = total === 0 ? 0 : offset + 1;
    pageText.textContent = t("history.page", { from: first, to: offset + records.length, total });
    prev.disabled = offset === 0;
    next.disabled = offset + records.length >= total;
  }

  function thumbnail(record) {
    const url = photoURL(record.photo);
    if (!url) return h("span", { class: "muted" }, "—");
    const full = `${url}?v=${record.id}`;
    const small = `${url.replace(/\.png$/, ".thumb.png")}?v=${record.id}`;
    const img = h("img", { class: "thumb", src: small, loading: "lazy", alt: "", width: 64, height: 48 });
    // A photo filed before thumbnails were made has none: the photo itself stands in.
    img.addEventListener("error", () => { if (img.src.includes(".thumb.png")) img.src = full; }, { once: true });
    return h("button", { type: "button", class: "thumb-button", "aria-label": t("history.openPhoto", { id: record.id }),
      onclick: () => {
        viewerImg.src = full;
        viewer.showModal();
      } }, img);
  }

  function erpCell(record) {
    const value = record.deliveredto1c;
    const cls = value === "OK" ? "badge ok" : value === "ERR" ? "badge bad" : "badge none";
    return h("span", { class: cls }, value === "OK" ? t("erp.ok") : value === "ERR" ? t("erp.err") : t("erp.notYet"));
  }

  function row(record) {
    const long = number(record.long);
    const width = number(record.width);
    const height = number(record.height);
    const cell = (key, content, cls) => h("td", { dataset: { field: key, label: t(`m.${key}`, null, "") }, class: cls }, content);
    const sizes = `${lengthValue(long)} × ${lengthValue(width)} × ${lengthValue(height)} ${lengthUnit()}`;
    const actions = [
      h("button", { type: "button", class: "edit", onclick: () => edit(record) }, t("action.edit")),
      h("button", { type: "button", class: "delete danger", onclick: () => remove(record) }, t("action.delete")),
    ];
    let resend = null;
    if (record.deliveredto1c !== "OK" && record.barcode) {
      resend = h("button", { type: "button", class: "resend" }, t("history.resend"));
      resend.addEventListener("click", () => busy(resend, t("history.resending"), () => resendOne(record, true)));
    }
    return h("tr", { dataset: { id: record.id } },
      h("td", { class: "photo-cell" }, thumbnail(record)),
      cell("id", String(record.id)),
      cell("barcode", record.barcode || "—", "barcode"),
      cell("time", record.mesuretime || "—"),
      cell("weight", weightText(number(record.weight))),
      // One column for the three sizes keeps the table within the station's screen.
      cell("sizes", sizes),
      cell("volume", volumeText(long, width, height)),
      cell("erp", [erpCell(record), resend]),
      h("td", { class: "row-actions" }, h("div", { class: "actions-box" }, actions)));
  }

  // A dialog rather than a widened row: it fits the panel and a phone alike.
  function edit(record) {
    const input = (name, value, label) =>
      h("input", { name, value, inputmode: "decimal", "aria-label": label, autocomplete: "off" });
    const barcode = h("input", { name: "barcode", value: record.barcode || "", autocomplete: "off" });
    const weight = input("weight", weightValue(number(record.weight)), `${t("m.weight")}, ${weightUnit()}`);
    const long = input("long", lengthValue(number(record.long)), `${t("m.long")}, ${lengthUnit()}`);
    const width = input("width", lengthValue(number(record.width)), `${t("m.width")}, ${lengthUnit()}`);
    const height = input("height", lengthValue(number(record.height)), `${t("m.height")}, ${lengthUnit()}`);
    const save = h("button", { type: "submit", class: "primary save" }, t("action.save"));
    const cancel = h("button", { type: "button", class: "cancel", onclick: () => editor.close() }, t("action.cancel"));
    const form = h("form", { novalidate: true, dataset: { id: record.id } },
      h("h2", {}, t("history.editTitle", { id: record.id })),
      field(t("m.barcode"), barcode),
      h("div", { class: "grid" }, field(`${t("m.weight")}, ${weightUnit()}`, weight),
        field(`${t("m.long")}, ${lengthUnit()}`, long), field(`${t("m.width")}, ${lengthUnit()}`, width),
        field(`${t("m.height")}, ${lengthUnit()}`, height)),
      h("div", { class: "buttons" }, save, cancel));
    form.onsubmit = (event) => {
      event.preventDefault();
      // Only what was changed is sent: the station keeps a stored value when
      // it is sent 0 or empty, so such input would look saved and not be.
      const change = { id: record.id };
      const wrong = [];
      if (barcode.value.trim() === "") wrong.push({ input: barcode, message: t("fix.required") });
      else if (barcode.value.trim() !== (record.barcode || "")) change.barcode = barcode.value.trim();
      for (const [el, parse] of [[weight, parseWeight], [long, parseLength], [width, parseLength], [height, parseLength]]) {
        if (el.value === el.defaultValue) continue;
        const value = parse(el.value);
        if (!Number.isFinite(value) || value <= 0) wrong.push({ input: el, message: t("fix.positive") });
        else change[el.name] = String(value);
      }
      if (!showProblems(form, wrong)) return;
      if (Object.keys(change).length === 1) return editor.close();
      busy(save, t("action.saving"), async () => {
        try {
          await requestJSON("PUT", `/api/mesure/${encodeURIComponent(record.id)}`, change);
        } catch (error) {
          const rest = markReply(form, error);
          if (rest.length) showError(t("history.saveFailed", { id: record.id }), rest.join(" "));
          return;
        }
        editor.close();
        showInfo(t("history.saved", { id: record.id }));
        await reload();
      });
    };
    editor.replaceChildren(form);
    editor.showModal();
    barcode.focus();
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

  async function resendOne(record, reloadAfter) {
    let ok = false;
    try {
      const reply = await requestJSON("POST", `/api/mesure/${encodeURIComponent(record.id)}/resend`);
      ok = !reply.deliveredto1c || reply.deliveredto1c === "OK";
      if (ok) showInfo(t("history.resent", { id: record.id }));
      else showError(t("history.resendFailed", { id: record.id }), t("erp.err"));
    } catch (error) {
      showError(t("history.resendFailed", { id: record.id }), error.status === 404 ? t("history.resendMissing") : error);
    }
    if (reloadAfter) await reload();
    return ok;
  }

  resendAll.addEventListener("click", () => busy(resendAll, t("history.resending"), async () => {
    for (const record of records.filter((r) => r.deliveredto1c !== "OK" && r.barcode)) {
      if (!(await resendOne(record, false))) break;
    }
    await reload();
  }));

  function exportURL(excel) {
    const q = listQuery(filter, 0, "");
    q.delete("limit");
    q.delete("offset");
    if (excel) q.set("excel", "1");
    // No filter at all: the plain export, as every other client gets it.
    const plain = !excel && !filter.barcode && !filter.from && !filter.to && !filter.delivered;
    return plain ? "/api/mesurecsv" : `/api/mesurecsv?${q}`;
  }

  const stamp = () => new Date().toISOString().slice(0, 19).replace(/[-:T]/g, "");
  exportButton.addEventListener("click", () => busy(exportButton, t("history.exporting"), async () => {
    let text;
    try {
      text = await request("GET", exportURL(false));
    } catch (error) {
      showError(t("history.exportFailed"), error);
      return;
    }
    const url = URL.createObjectURL(new Blob([text], { type: "text/csv" }));
    download(url, `measurements-${stamp()}.csv`);
    setTimeout(() => URL.revokeObjectURL(url), 10000);
  }));
  excelButton.addEventListener("click", () => download(exportURL(true), `measurements-${stamp()}-sheet.csv`));
  refreshButton.addEventListener("click", () => busy(refreshButton, t("history.loading"), reload));
  prev.addEventListener("click", () => { offset = Math.max(0, offset - pageSize); reload(); });
  next.addEventListener("click", () => { offset += pageSize; reload(); });

  const applyFilter = () => {
    filter.barcode = search.value.trim();
    filter.from = from.value;
    filter.to = to.value;
    filter.delivered = delivered.value;
    [filter.sort, filter.order] = sorts[sort.value];
    offset = 0;
    reload();
  };
  let typing = null;
  search.addEventListener("input", () => {
    clearTimeout(typing);
    typing = setTimeout(applyFilter, 300);
  });
  for (const el of [from, to, delivered, sort]) el.addEventListener("change", applyFilter);
  pending.addEventListener("click", () => {
    delivered.value = "ERR,none";
    applyFilter();
  });

  // A measurement the page has not seen means the history has grown; the
  // first page follows it, unless a record is being edited.
  const offMessage = onMessage((message) => {
    if (message.state === "measure" && message.id && !known.has(message.id)) {
      known.add(message.id);
      if (!editor.open && offset === 0) reload();
    }
  });

  // Opened from elsewhere with a filter, such as the ERP banner's link.
  if (location.hash.includes("notdelivered")) delivered.value = "ERR,none";
  applyFilter();
  return offMessage;
}
